/*
 * Wraps waitpid, killpg and the SIGCHLD settings: reap() stores the raw wait status that status()
 * and ending_signal() decode, and a ChildEndsKept made before the child starts keeps that status
 * collectable.
 */
#include "services/child_process.h"

#include <sys/wait.h>

#include <cerrno>

bool signal_group(pid_t group, int sig) { return group > 1 && killpg(group, sig) == 0; }

bool ChildProcess::reap(bool block) {
  if (!running()) return true;
  int ws = 0;
  pid_t done;
  while ((done = waitpid(pid_, &ws, block ? 0 : WNOHANG)) < 0 && errno == EINTR && block) {
  }
  // An error other than EINTR, such as ECHILD, falls through and counts as reaped with its status
  // unknown, so no later call waits again.
  if (done == 0 || (done < 0 && errno == EINTR)) return false;
  reaped_ = true;
  status_known_ = done == pid_;
  wait_status_ = ws;
  return true;
}

int ChildProcess::status() const {
  if (!reaped_ || !status_known_) return -1;
  if (WIFEXITED(wait_status_)) return WEXITSTATUS(wait_status_);
  if (WIFSIGNALED(wait_status_)) return 128 + WTERMSIG(wait_status_);
  return -1;
}

int ChildProcess::ending_signal() const {
  return reaped_ && status_known_ && WIFSIGNALED(wait_status_) ? WTERMSIG(wait_status_) : 0;
}

ChildEndsKept::ChildEndsKept(bool blocked) : blocked_(blocked) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGCHLD);
  // With a null set the first argument is ignored and the mask is only read.
  sigprocmask(blocked ? SIG_BLOCK : SIG_SETMASK, blocked ? &set_ : nullptr, &before_);
  struct sigaction child_default {};
  child_default.sa_handler = SIG_DFL;
  sigemptyset(&child_default.sa_mask);
  sigaction(SIGCHLD, &child_default, &action_before_);
}

ChildEndsKept::~ChildEndsKept() {
  sigaction(SIGCHLD, &action_before_, nullptr);
  if (blocked_) sigprocmask(SIG_SETMASK, &before_, nullptr);
}
