/*
 * Blocks the cleanup signals and later restores the mask saved before, so an inner hold unblocks
 * nothing early, and tells whether one is waiting.
 */
#include "archivers/cleanup_signals.h"

CleanupSignalsHeld::CleanupSignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCleanupSignals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &old_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

bool cleanup_signal_pending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int sig : kCleanupSignals)
    if (sigismember(&pending, sig) == 1) return true;
  return false;
}
