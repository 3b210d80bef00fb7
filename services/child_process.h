// The one keeper of the program's child processes, for the command runners
// (command.h, parallel_commands.h): how a child's end is seen, waited for
// and read, and how its process group is sent a signal.  Kept in one place
// so that a status is read one way and no pid or group of 0 or less (this
// program's group, or every process it may signal) is ever signalled.
#pragma once

#include <signal.h>
#include <sys/types.h>

// Sends `sig` to process group `group`; false, and nothing sent, when the
// group is not above 1 (0 is this program's own group, 1 init's) or the
// system refuses.  Async-signal-safe, as the fatal-signal handler needs:
// killpg is a check and a kill(2).
bool signal_group(pid_t group, int sig);

// A child process the program started, from its start until it is reaped,
// and how it ended.
class ChildProcess {
 public:
  // None.
  ChildProcess() = default;
  // The child `pid`; a pid of 0 or less (a start that failed) makes none.
  explicit ChildProcess(pid_t pid) : pid_(pid > 0 ? pid : 0) {}

  // Its pid, also once it is reaped (the forwarding of signals is keyed by
  // it); 0 when there is none.
  pid_t pid() const { return pid_; }
  // True from its start until it is reaped.
  bool running() const { return pid_ > 0 && !reaped_; }

  // Reaps it once it has ended.  With `block` waits for that (a signal's
  // interruption retried); without, looks once and gives false while it
  // runs or the look was interrupted.  True once it is reaped, or when it
  // cannot be waited for (its status is then -1).
  bool reap(bool block);

  // How it ended, as run_command gives it: its exit status, or 128 + the
  // signal that ended it; -1 while it runs or when it could not be waited
  // for.
  int status() const;
  // The signal that ended it, or 0.
  int ending_signal() const;

 private:
  pid_t pid_ = 0;
  bool reaped_ = false;
  bool status_known_ = false;
  int wait_status_ = 0;  // as waitpid gave it, when known
};

// SIGCHLD at its default for the life of the object, so that a child's end
// leaves a status to wait for: a program started with SIGCHLD ignored would
// have its children reaped unseen, and their waits fail.  With `blocked`,
// SIGCHLD is blocked too, so that sigtimedwait sees each end.  The action
// and the mask as they were come back after.
class ChildEndsKept {
 public:
  explicit ChildEndsKept(bool blocked);
  ~ChildEndsKept();
  ChildEndsKept(const ChildEndsKept&) = delete;
  ChildEndsKept& operator=(const ChildEndsKept&) = delete;
  // SIGCHLD alone.
  const sigset_t& set() const { return set_; }
  // The signal mask before, which the commands are given.
  const sigset_t& before() const { return before_; }

 private:
  bool blocked_;
  sigset_t set_;
  sigset_t before_;
  struct sigaction action_before_;
};
