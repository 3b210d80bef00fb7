// The command runner: one command line through the command interpreter,
// which is $COMSPEC when the environment holds it and /bin/sh otherwise.
#pragma once

#include <string>
#include <string_view>

// The longest command line the runner takes.
constexpr std::size_t kMaxCommandLine = 255;

// Runs `command_line` with the interpreter, in the current directory and
// with the program's environment, after writing out pending output, and
// waits for it and for every process it leaves running.  Gives -1 when
// nothing ran (line too long, the interpreter would not start), otherwise
// the command's exit status (128 + the signal when a signal ended it).
//
// The command runs in a process group of its own.  A fatal signal that
// arrives meanwhile (fatal_signals.h) is sent on to that group; once the
// command has ended the program ends by that signal.  A command that
// SIGINT or SIGQUIT ended (Ctrl-C or Ctrl-\ typed) ends the program by the
// same signal, as a shell does.
int run_command(std::string_view command_line);

// The same, with the command's standard error kept in `errors` (its last
// 4096 bytes) instead of written out.
int run_command(std::string_view command_line, std::string* errors);

// `name` as one word for the POSIX shell: as it stands when it is made only
// of letters, digits and . _ - / + , : @ %, else in single quotes.  A name
// beginning with "-" gets "./" in front, so no program takes it for an
// option.
std::string shell_word(std::string_view name);

// The line as the POSIX shell is to run it: a ">nul" redirection (outside
// quotes) names the system's null device instead.
std::string posix_command_line(std::string_view command_line);

// The interpreter: the value of COMSPEC (that exact name) in `env`, or
// /bin/sh.
std::string command_interpreter(char* const* env);
