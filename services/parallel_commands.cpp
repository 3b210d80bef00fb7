#include "services/parallel_commands.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "services/child_process.h"
#include "services/command.h"
#include "services/fatal_signals.h"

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
  // Each command's end is seen by SIGCHLD, blocked and at its default.
  const ChildEndsKept child_ends(true);
  // The commands get the fatal signals whatever this program holds.
  sigset_t child_mask = child_ends.before();
  for (int sig : kFatalSignals) sigdelset(&child_mask, sig);

  struct Place {
    ChildProcess command;
    std::size_t index = 0;
  };
  std::vector<Place> places(width);
  std::size_t next = 0;
  std::size_t running = 0;
  int arrived = 0;  // a fatal signal, sent on to the commands

  for (;;) {
    for (std::size_t p = 0; p < width && arrived == 0; ++p) {
      while (!places[p].command.running() && next < count) {
        const std::size_t index = next++;
        const std::string directory = directory_for(p);
        const std::string line = command_for(index, p);
        const pid_t pid = start_command(line, directory.c_str(), -1, &child_mask);
        if (pid < 0) {
          finished(index, p, -1);
          continue;
        }
        places[p] = {ChildProcess(pid), index};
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
      ChildProcess& command = places[p].command;
      if (!command.running() || !command.reap(false)) continue;
      if (const int sig = stop_forwarding_fatal_signals_to(command.pid()); sig != 0) arrived = sig;
      --running;
      if (arrived == 0 || let_finish) finished(places[p].index, p, command.status());
    }
  }
  if (let_finish) {
    if (arrived == 0) arrived = take_pending_fatal_signal();
    return arrived;
  }
  if (arrived != 0) end_by_signal(arrived);
  return 0;
}
