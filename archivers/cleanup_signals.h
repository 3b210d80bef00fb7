// The signals after which an update cleans up before the program ends:
// SIGINT, SIGTERM, SIGHUP and SIGQUIT.
#pragma once

#include <signal.h>

inline constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Blocks the cleanup signals for its lifetime.  One that arrives meanwhile
// waits, and takes its usual effect when the block ends.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld();
  ~CleanupSignalsHeld();
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// True when a cleanup signal is waiting behind a block.
bool cleanup_signal_pending();
