#include "services/parallel_commands.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "services/command.h"

extern char** environ;

namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A wait status as run_command reports it.
int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// The fatal signals blocked (and SIGCHLD, so that sigwaitinfo sees each
// end), for the life of the object; the mask as it was comes back after.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigemptyset(&set_);
    for (int sig : kFatalSignals) sigaddset(&set_, sig);
    sigaddset(&set_, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set_, &before_);
    // Children are waited for here; an inherited SIG_IGN would reap them.
    struct sigaction child_default {};
    child_default.sa_handler = SIG_DFL;
    sigemptyset(&child_default.sa_mask);
    sigaction(SIGCHLD, &child_default, &child_before_);
  }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;
  ~BlockedSignals() {
    sigaction(SIGCHLD, &child_before_, nullptr);
    sigprocmask(SIG_SETMASK, &before_, nullptr);
  }
  const sigset_t& set() const { return set_; }
  const sigset_t& before() const { return before_; }

 private:
  sigset_t set_;
  sigset_t before_;
  struct sigaction child_before_;
};

// Starts `line` through the interpreter in `directory`, in a process group
// of its own, with the signal mask and dispositions the program was given.
// The child's pid, or -1 when it did not start.
pid_t start(const std::string& interpreter, const std::string& line, const std::string& directory,
            const sigset_t& mask) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : kFatalSignals) {
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    if (now.sa_handler != SIG_IGN) sigaddset(&defaults, sig);  // ignored stays ignored
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  std::string command = posix_command_line(line);
  char dash_c[] = "-c";
  char* argv[] = {const_cast<char*>(interpreter.c_str()), dash_c, command.data(), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, interpreter.c_str(), &actions, &attributes, argv, environ) != 0)
    child = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return child;
}

}  // namespace

int run_commands_in_parallel(std::size_t count, std::size_t width,
                             const std::function<std::string(std::size_t)>& command_for,
                             const std::function<std::string(std::size_t)>& directory_for,
                             const std::function<void(std::size_t, std::size_t, int)>& finished) {
  if (width == 0) width = 1;
  const std::string interpreter = command_interpreter(environ);
  std::fflush(nullptr);  // what was written before comes before the commands' output
  BlockedSignals blocked;

  struct Place {
    pid_t pid = -1;
    std::size_t index = 0;
  };
  std::vector<Place> places(width);
  std::size_t next = 0;
  std::size_t running = 0;

  for (;;) {
    for (std::size_t p = 0; p < width; ++p) {
      while (places[p].pid <= 0 && next < count) {
        const std::size_t index = next++;
        const std::string line = command_for(index);
        const pid_t pid = line.empty() || line.size() > kMaxCommandLine
                              ? -1
                              : start(interpreter, line, directory_for(p), blocked.before());
        if (pid < 0) {
          finished(index, p, -1);
          continue;
        }
        places[p] = {pid, index};
        ++running;
      }
    }
    if (running == 0) return 0;

    // Each end is seen by SIGCHLD, and by a look every 100 ms besides in
    // case the program was started with SIGCHLD in an odd state.
    siginfo_t info;
    const struct timespec look_again = {0, 100'000'000};
    const int sig = sigtimedwait(&blocked.set(), &info, &look_again);
    if (sig > 0 && sig != SIGCHLD) {
      for (Place& place : places)
        if (place.pid > 0) kill(-place.pid, SIGTERM);
      for (Place& place : places) {
        if (place.pid <= 0) continue;
        int ws;
        while (waitpid(place.pid, &ws, 0) < 0 && errno == EINTR) {
        }
        place.pid = -1;
      }
      return sig;
    }
    for (std::size_t p = 0; p < width; ++p) {
      if (places[p].pid <= 0) continue;
      int ws;
      const pid_t done = waitpid(places[p].pid, &ws, WNOHANG);
      if (done == 0) continue;
      const int status = done < 0 ? -1 : status_of(ws);
      places[p].pid = -1;
      --running;
      finished(places[p].index, p, status);
    }
  }
}

void end_by_signal(int sig) {
  std::fflush(nullptr);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(sig);
  std::_Exit(128 + sig);
}
