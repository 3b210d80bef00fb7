#include "services/command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "services/child_process.h"
#include "services/console.h"
#include "services/fatal_signals.h"
#include "services/unique_fd.h"

extern char** environ;

namespace {

bool is_plain_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("._-/+,:@%", c) != nullptr;
}

}  // namespace

std::string shell_word(std::string_view name) {
  std::string word;
  if (!name.empty() && name[0] == '-') word = "./";
  word += name;
  bool plain = !word.empty();
  for (char c : word) plain = plain && is_plain_name_char(c);
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string posix_command_line(std::string_view line) {
  static constexpr std::string_view kNul = ">nul";
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (!quoted && c == '\\' && i + 1 < line.size()) {  // an escaped character
      out += c;
      out += line[++i];
      continue;
    }
    if (c == '\'') quoted = !quoted;
    const bool word_start = i == 0 || line[i - 1] == ' ';
    const std::size_t after = i + kNul.size();
    if (!quoted && word_start && line.substr(i, kNul.size()) == kNul &&
        (after == line.size() || line[after] == ' ')) {
      out += ">/dev/null";
      i = after - 1;
      continue;
    }
    out += c;
  }
  return out;
}

std::optional<std::string> comspec(char* const* env) {
  static constexpr std::string_view kName = "COMSPEC=";
  for (char* const* e = env; e && *e; ++e)
    if (std::string_view(*e).substr(0, kName.size()) == kName) return *e + kName.size();
  return std::nullopt;
}

std::string command_interpreter(char* const* env) { return comspec(env).value_or("/bin/sh"); }

namespace {

constexpr std::size_t kMaxErrorsKept = 4096;

// Keeps the last kMaxErrorsKept bytes read from `fd` until its end.
void collect_errors(int fd, std::string& errors) {
  char block[1024];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;  // a signal, passed on: read on
    if (n <= 0) return;
    errors.append(block, static_cast<std::size_t>(n));
    if (errors.size() > kMaxErrorsKept) errors.erase(0, errors.size() - kMaxErrorsKept);
  }
}

// Waits for `child`, then for every process it left behind (the program is
// their reaper, see run_command).  Those are left alone when the child
// itself could not be waited for.
void wait_for_all(ChildProcess& child) {
  child.reap(true);
  if (child.status() < 0) return;
  int other;
  while (waitpid(-1, &other, 0) > 0 || errno == EINTR) {
  }
}

}  // namespace

int run_command(std::string_view command_line) { return run_command(command_line, nullptr); }

pid_t start_command(std::string_view command_line, const char* directory, int errors_fd,
                    const sigset_t* mask, Runs runs) {
  if (command_line.empty() || command_line.size() > kMaxCommandLine) {
    errno = command_line.empty() ? EINVAL : E2BIG;
    return -1;
  }
  const std::optional<std::string> named = comspec(environ);
  const std::string interpreter = named.value_or("/bin/sh");
  std::string line = posix_command_line(command_line);
  // dash forks for a line's last command as for any other: "exec" saves
  // that process, a fork, a wait and an exit, about 0.3 ms here.
  if (runs == Runs::in_interpreters_place && !named) line.insert(0, "exec ");
  char dash_c[] = "-c";
  char* argv[] = {const_cast<char*>(interpreter.c_str()), dash_c, line.data(), nullptr};

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (errors_fd >= 0) posix_spawn_file_actions_adddup2(&files, errors_fd, STDERR_FILENO);
  if (directory) posix_spawn_file_actions_addchdir_np(&files, directory);

  pid_t child = -1;
  int why_not = 0;  // the system's reason when nothing started
  {
    // The command gets a process group of its own, so that a signal sent
    // on reaches the archiver under the interpreter too.  The fatal
    // signals wait until the forwarding is in place; the command starts
    // with them at their defaults, unless they were ignored.
    FatalSignalsHeld held;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : kFatalSignals) {
      struct sigaction now;
      sigaction(sig, nullptr, &now);
      if (now.sa_handler != SIG_IGN) sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, mask ? mask : &held.before());
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    if (const int error = posix_spawn(&child, interpreter.c_str(), &files, &attributes, argv,
                                      environ);
        error != 0) {
      child = -1;
      why_not = error;
    }
    posix_spawnattr_destroy(&attributes);
    if (child > 0 && !forward_fatal_signals_to(child)) {
      // No signal could reach it: it does not run unwatched.
      signal_group(child, SIGKILL);
      ChildProcess(child).reap(true);
      child = -1;
      why_not = EAGAIN;
    }
  }
  posix_spawn_file_actions_destroy(&files);
  if (child < 0) errno = why_not;
  return child;
}

int run_command(std::string_view command_line, std::string* errors, Runs runs) {
  if (command_line.empty() || command_line.size() > kMaxCommandLine) {
    errno = command_line.empty() ? EINVAL : E2BIG;
    return -1;
  }
  flush_output();

  // The command's standard error, when the caller keeps it, comes through
  // a pipe.
  UniqueFd errors_in, errors_out;
  if (errors) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    errors_in = UniqueFd(fds[0]);
    errors_out = UniqueFd(fds[1]);
  }

#ifdef __linux__
  // What the interpreter leaves running when it ends (an archiver whose
  // shell a signal ended) comes back to this program, which waits for it:
  // no archiver outlives the call to write into the directory afterwards.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif

  const ChildEndsKept child_ends(false);
  const pid_t child =
      start_command(command_line, nullptr, errors ? errors_out.get() : -1, nullptr, runs);
  const int why_not = errno;
  errors_out.reset();
  if (child < 0) {
    errno = why_not;
    return -1;
  }

  if (errors) collect_errors(errors_in.get(), *errors);
  ChildProcess command(child);
  wait_for_all(command);
  const int arrived = stop_forwarding_fatal_signals_to(child);
  // A signal sent to the program ends it now that the command has ended;
  // so does a command that Ctrl-C or Ctrl-\ ended, as a shell ends then.
  if (arrived != 0) end_by_signal(arrived);
  if (command.status() < 0) {
    errno = ECHILD;
    return -1;
  }
  if (const int sig = command.ending_signal(); sig == SIGINT || sig == SIGQUIT) end_by_signal(sig);
  return command.status();
}
