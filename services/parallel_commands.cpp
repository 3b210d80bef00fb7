#include "services/parallel_commands.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "services/command.h"
#include "services/fatal_signals.h"

namespace {

// A wait status as run_command reports it.
int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// SIGCHLD blocked and at its default, for the life of the object, so that
// sigtimedwait sees each command end (an inherited SIG_IGN would reap
// them); the mask and the action as they were come back after.
class ChildEndsAwaited {
 public:
  ChildEndsAwaited() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set_, &before_);
    struct sigaction child_default {};
    child_default.sa_handler = SIG_DFL;
    sigemptyset(&child_default.sa_mask);
    sigaction(SIGCHLD, &child_default, &child_before_);
  }
  ChildEndsAwaited(const ChildEndsAwaited&) = delete;
  ChildEndsAwaited& operator=(const ChildEndsAwaited&) = delete;
  ~ChildEndsAwaited() {
    sigaction(SIGCHLD, &child_before_, nullptr);
    sigprocmask(SIG_SETMASK, &before_, nullptr);
  }
  const sigset_t& set() const { return set_; }
  // The signal mask before, which the commands are given.
  const sigset_t& before() const { return before_; }

 private:
  sigset_t set_;
  sigset_t before_;
  struct sigaction child_before_;
};

}  // namespace

int run_commands_in_parallel(std::size_t count, std::size_t width,
                             const std::function<std::string(std::size_t, std::size_t)>& command_for,
                             const std::function<std::string(std::size_t)>& directory_for,
                             const std::function<void(std::size_t, std::size_t, int)>& finished,
                             OnFatalSignal on_signal) {
  width = std::clamp<std::size_t>(width, 1, kForwardedGroups);
  std::fflush(nullptr);  // what was written before comes before the commands' output
  const bool let_finish = on_signal == OnFatalSignal::let_finish;
  std::optional<FatalSignalsHeld> held;
  if (let_finish) held.emplace();
  ChildEndsAwaited child_ends;
  // The commands get the fatal signals whatever this program holds.
  sigset_t child_mask = child_ends.before();
  for (int sig : kFatalSignals) sigdelset(&child_mask, sig);

  struct Place {
    pid_t pid = -1;
    std::size_t index = 0;
  };
  std::vector<Place> places(width);
  std::size_t next = 0;
  std::size_t running = 0;
  int arrived = 0;  // a fatal signal, sent on to the commands

  for (;;) {
    for (std::size_t p = 0; p < width && arrived == 0; ++p) {
      while (places[p].pid <= 0 && next < count) {
        const std::size_t index = next++;
        const std::string directory = directory_for(p);
        const std::string line = command_for(index, p);
        const pid_t pid = start_command(line, directory.c_str(), -1, &child_mask);
        if (pid < 0) {
          finished(index, p, -1);
          continue;
        }
        places[p] = {pid, index};
        ++running;
      }
    }
    if (let_finish && arrived == 0) arrived = take_pending_fatal_signal();
    if (running == 0) break;

    // Each end is seen by SIGCHLD, and by a look every 100 ms besides in
    // case the program was started with SIGCHLD in an odd state.  A fatal
    // signal's handler cuts the wait short.
    siginfo_t info;
    const struct timespec look_again = {0, 100'000'000};
    sigtimedwait(&child_ends.set(), &info, &look_again);
    for (std::size_t p = 0; p < width; ++p) {
      if (places[p].pid <= 0) continue;
      int ws;
      const pid_t done = waitpid(places[p].pid, &ws, WNOHANG);
      if (done == 0 || (done < 0 && errno == EINTR)) continue;
      if (const int sig = stop_forwarding_fatal_signals_to(places[p].pid); sig != 0) arrived = sig;
      places[p].pid = -1;
      --running;
      if (arrived == 0 || let_finish) finished(places[p].index, p, done < 0 ? -1 : status_of(ws));
    }
  }
  if (let_finish) {
    if (arrived == 0) arrived = take_pending_fatal_signal();
    return arrived;
  }
  if (arrived != 0) end_by_signal(arrived);
  return 0;
}
