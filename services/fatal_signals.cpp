#include "services/fatal_signals.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "services/child_process.h"
#include "services/remove_tree.h"

namespace {

constexpr int kSlots = 4;

// What the handler acts on.  Written only with the fatal signals held, so
// the handler never sees a half-written entry.
// A slot is taken by one thread at a time (compare_exchange), and the
// atomic, lock-free, may be read in the handler.
struct PathToRemove {
  std::atomic<int> in_use = 0;  // 0 free, 1 being written, 2 in use
  RemoveIf when = RemoveIf::always;
  bool tree = false;  // a directory, removed with what it holds
  char path[PATH_MAX] = {};
};
PathToRemove g_paths[kSlots];

volatile sig_atomic_t g_terminal_fd = -1;
struct termios g_terminal_settings;

// The process groups a signal is sent on to (0: a free entry), and the
// first signal sent on since the first of them was added.
volatile sig_atomic_t g_forward_groups[kForwardedGroups] = {};
volatile sig_atomic_t g_arrived = 0;

// Set once the fatal signals are held until the program ends; threads
// that update archives side by side may set it.
std::atomic<bool> g_held_until_exit = false;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

bool is_ours(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
         st.st_nlink == 1;
}

extern "C" void on_fatal_signal(int sig) {
  const int saved_errno = errno;
  bool forwarded = false;
  for (const volatile sig_atomic_t& group : g_forward_groups) {
    if (group <= 0) continue;
    signal_group(static_cast<pid_t>(group), sig);
    forwarded = true;
  }
  if (!forwarded) end_by_signal(sig);
  if (g_arrived == 0) g_arrived = sig;
  errno = saved_errno;
}

// Takes the fatal signals, once, leaving those that were ignored ignored.
void install_handler() {
  static std::atomic<bool> installed = false;
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kFatalSignals) {
    struct sigaction old;
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
  }
}

}  // namespace

FatalSignalsHeld::FatalSignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kFatalSignals) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &before_);  // this thread's: others keep theirs
}

FatalSignalsHeld::~FatalSignalsHeld() {
  if (!g_held_until_exit) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void hold_fatal_signals_until_exit() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kFatalSignals) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  g_held_until_exit = true;
}

bool fatal_signal_pending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int sig : kFatalSignals)
    if (sigismember(&pending, sig) == 1) return true;
  return false;
}

int take_pending_fatal_signal() {
  if (!fatal_signal_pending()) return 0;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kFatalSignals) sigaddset(&set, sig);
  const struct timespec now = {0, 0};
  const int sig = sigtimedwait(&set, nullptr, &now);
  return sig > 0 ? sig : 0;
}

namespace {

// Takes a free slot for `path`; -1 when there is none or it is too long.
int register_path(const char* path, RemoveIf when, bool tree) {
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return -1;
  FatalSignalsHeld held;
  install_handler();
  for (int slot = 0; slot < kSlots; ++slot) {
    int free = 0;
    if (!g_paths[slot].in_use.compare_exchange_strong(free, 1)) continue;
    std::memcpy(g_paths[slot].path, path, length + 1);
    g_paths[slot].when = when;
    g_paths[slot].tree = tree;
    g_paths[slot].in_use = 2;
    return slot;
  }
  return -1;
}

}  // namespace

int remove_on_fatal_signal(const char* path, RemoveIf when) {
  return register_path(path, when, false);
}

int remove_tree_on_fatal_signal(const char* path) {
  return register_path(path, RemoveIf::always, true);
}

void forget_on_fatal_signal(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  FatalSignalsHeld held;
  g_paths[slot].in_use = 0;
}

void restore_terminal_on_fatal_signal(int fd, const struct termios& settings) {
  FatalSignalsHeld held;
  install_handler();
  g_terminal_settings = settings;
  g_terminal_fd = fd;
}

void forget_terminal_on_fatal_signal() { g_terminal_fd = -1; }

bool forward_fatal_signals_to(pid_t group) {
  if (group <= 1) return false;  // no group of its own: never this program's, nor init's
  FatalSignalsHeld held;
  install_handler();
  bool none = true;
  for (const volatile sig_atomic_t& entry : g_forward_groups) none = none && entry <= 0;
  if (none) g_arrived = 0;
  for (volatile sig_atomic_t& entry : g_forward_groups) {
    if (entry > 0) continue;
    entry = group;
    // A group added while others are being sent a signal gets it too.
    if (g_arrived != 0) signal_group(group, g_arrived);
    return true;
  }
  return false;
}

int stop_forwarding_fatal_signals_to(pid_t group) {
  FatalSignalsHeld held;
  for (volatile sig_atomic_t& entry : g_forward_groups)
    if (entry == group) entry = 0;
  return g_arrived;
}

void end_by_signal(int sig) {
  // Async-signal-safe throughout: it runs in the handler too.
  sigset_t fatal;
  sigemptyset(&fatal);
  for (int s : kFatalSignals) sigaddset(&fatal, s);
  sigprocmask(SIG_BLOCK, &fatal, nullptr);
  if (g_terminal_fd >= 0) tcsetattr(g_terminal_fd, TCSANOW, &g_terminal_settings);
  for (PathToRemove& entry : g_paths) {
    if (entry.in_use != 2) continue;
    if (entry.tree) remove_tree(entry.path);
    else if (entry.when == RemoveIf::always || is_ours(entry.path)) unlink(entry.path);
  }
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  sigaction(sig, &by_default, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(sig);
  _exit(128 + sig);  // a signal that does not end a process by default
}
