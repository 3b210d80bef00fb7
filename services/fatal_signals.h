// The one place that decides what SIGINT, SIGTERM, SIGHUP and SIGQUIT do to
// the program: the terminal goes back to the settings it had, the files
// registered here are removed, and the program ends by the signal, as its
// default action would end it.  While a command runs, the signal goes on to
// the command's process group instead, and the program ends once the
// command has (see run_command).  A signal the program was started to
// ignore stays ignored.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

inline constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// When a registered path is removed.
enum class RemoveIf {
  always,  // whatever it is (a file of the caller's own making)
  ours,    // only a regular file of this user with a single link: a name
           // another user may have taken is left alone
};

// Removes `path` (at most PATH_MAX - 1 bytes; a relative name is taken in
// the current directory) when a fatal signal ends the program.  Gives a
// slot for forget_on_fatal_signal, or -1 when the path is too long or the
// four slots are taken.
int remove_on_fatal_signal(const char* path, RemoveIf when = RemoveIf::always);

// Removes directory `path` with everything in it (remove_tree.h) when a
// fatal signal ends the program: for a directory of the program's own
// making.  Takes a slot as remove_on_fatal_signal does.
int remove_tree_on_fatal_signal(const char* path);

// The path of `slot` is no longer removed; -1 is passed over.
void forget_on_fatal_signal(int slot);

// Puts terminal `fd` back to `settings` when a fatal signal ends the
// program, until forget_terminal_on_fatal_signal.
void restore_terminal_on_fatal_signal(int fd, const struct termios& settings);
void forget_terminal_on_fatal_signal();

// From now on a fatal signal is sent on to process group `group` and noted,
// instead of ending the program.  Up to kForwardedGroups groups are sent
// the signal at once, for commands run side by side; one added after a
// signal arrived, while others still are, is sent that signal at once.
// False, and nothing changed, when that many are already, or when `group`
// is not above 1 (a group of 0 or 1 is never signalled).
bool forward_fatal_signals_to(pid_t group);
inline constexpr int kForwardedGroups = 8;

// Ends the forwarding to `group`.  Gives the first signal that arrived
// since the forwarding to a group last began with none forwarded to, or 0:
// while any group is forwarded to, a signal does not end the program, and
// the caller ends it by the signal once its commands have ended.
int stop_forwarding_fatal_signals_to(pid_t group);

// Does what a fatal signal `sig` does: restores the terminal, removes the
// registered paths, and ends the program by `sig`.
[[noreturn]] void end_by_signal(int sig);

// True when a fatal signal is waiting behind a hold (FatalSignalsHeld).
bool fatal_signal_pending();

// Takes a fatal signal waiting behind a hold, so that the hold's end does
// not deliver it: its number, or 0 when none waits.  The caller then ends
// the program by it (end_by_signal) when it has said what it must.
int take_pending_fatal_signal();

// From now on the fatal signals are held until the program ends, whatever
// holds end meanwhile: for a program past the point where its work is
// done and on disk (pkzip's commit point), which then ends with the status
// of what it did, never by a signal.  A signal held back is dropped when
// the program exits.
void hold_fatal_signals_until_exit();

// Holds the fatal signals back for its lifetime; one that arrives meanwhile
// takes effect when the hold ends.
class FatalSignalsHeld {
 public:
  FatalSignalsHeld();
  ~FatalSignalsHeld();
  FatalSignalsHeld(const FatalSignalsHeld&) = delete;
  FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;
  // The signal mask that was in force before the hold.
  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_;
};
