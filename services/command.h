// The command runner: one command line through the command interpreter,
// which is $COMSPEC when the environment holds it and /bin/sh otherwise.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// The longest command line the runner takes.
constexpr std::size_t kMaxCommandLine = 255;

// How the interpreter runs a line: as it is written, or, for a line that
// names one program and nothing after it, in the interpreter's place
// ("exec" in front), so that no interpreter waits beside the program.  An
// interpreter that COMSPEC names is always handed the line as written.
enum class Runs { as_written, in_interpreters_place };

// Runs `command_line` with the interpreter, in the current directory and
// with the program's environment, after writing out pending output, and
// waits for it and for every process it leaves running.  Gives -1, with
// errno set, when nothing ran (line too long, the interpreter would not
// start), otherwise the command's exit status (128 + the signal when a
// signal ended the command or the interpreter; 127, or 126, when the
// interpreter could not find, or not execute, the program the line names).
//
// The command runs in a process group of its own.  A fatal signal that
// arrives meanwhile (fatal_signals.h) is sent on to that group; once the
// command has ended the program ends by that signal.  A command that
// SIGINT or SIGQUIT ended (Ctrl-C or Ctrl-\ typed) ends the program by the
// same signal, as a shell does.
int run_command(std::string_view command_line);

// The same, with the command's standard error kept in `errors` (its last
// 4096 bytes) instead of written out, and the line run as `runs` says.
int run_command(std::string_view command_line, std::string* errors,
                Runs runs = Runs::as_written);

// Starts `command_line` with the interpreter as run_command starts it, and
// returns at once: in a process group of its own, with the program's
// environment and the fatal signals at their defaults (unless ignored),
// its signal mask `mask` (the program's own when null).  It runs in
// `directory` (null: the current directory), its standard error going to
// `errors_fd` unless that is -1.  From its start a fatal signal is sent on
// to its group (fatal_signals.h); once it has ended the caller gives
// stop_forwarding_fatal_signals_to its pid and ends the program by a signal
// that arrived.  The child's pid, or -1 with errno set when nothing
// started (line empty or too long, the interpreter would not start, too
// many groups forwarded to).
pid_t start_command(std::string_view command_line, const char* directory, int errors_fd,
                    const sigset_t* mask = nullptr, Runs runs = Runs::as_written);

// `name` as one word for the POSIX shell: as it stands when it is made only
// of letters, digits and . _ - / + , : @ %, else in single quotes.  A name
// beginning with "-" gets "./" in front, so no program takes it for an
// option.
std::string shell_word(std::string_view name);

// The line as the POSIX shell is to run it: a ">nul" redirection (outside
// quotes) names the system's null device instead.
std::string posix_command_line(std::string_view command_line);

// The value of COMSPEC (that exact name) in `env`, if it is there.
std::optional<std::string> comspec(char* const* env);

// The interpreter: COMSPEC's value, or /bin/sh.
std::string command_interpreter(char* const* env);
