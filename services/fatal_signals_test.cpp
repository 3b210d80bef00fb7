/*
 * Checks what a fatal signal does to the program: which registered paths go, which process groups
 * receive it, and how the program ends. Each scenario runs in a child process, because the signal
 * is meant to end it and because the slots, group entries and handler are state of the whole
 * process. A child reports a failed step through its own exit status, and the parent tells that
 * from death by the signal with the wait macros. The parent then looks at the files left behind.
 */
#include "services/fatal_signals.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/harness.h"

namespace {

using harness::exists;
using harness::TempDir;
using harness::write_file;

TEST(FatalSignals, RemoveWhatIsRegisteredAndOnlyFilesOfOursWhenAskedSo) {
  TempDir dir;
  write_file(dir / "always", "x");
  write_file(dir / "ours", "x");
  write_file(dir / "forgotten", "x");
  write_file(dir / "linked", "x");
  // The second name raises the link count to 2, which RemoveIf::ours refuses.
  ASSERT_EQ(link((dir / "linked").c_str(), (dir / "second-link").c_str()), 0);
  write_file(dir / "target", "x");
  ASSERT_EQ(symlink("target", (dir / "symlink").c_str()), 0);
  // Giving a file to another user takes root, so the last part of this test runs only then.
  const bool root = geteuid() == 0;
  if (root) {
    write_file(dir / "theirs", "x");
    ASSERT_EQ(chown((dir / "theirs").c_str(), harness::nobody(), harness::nobody()), 0);
  }
  harness::Child child([&] {
    remove_on_fatal_signal((dir / "always").c_str());
    remove_on_fatal_signal((dir / "ours").c_str(), RemoveIf::ours);
    forget_on_fatal_signal(remove_on_fatal_signal((dir / "forgotten").c_str()));
    remove_on_fatal_signal((dir / "linked").c_str(), RemoveIf::ours);
    // Four slots, one freed above: this one and no more.
    remove_on_fatal_signal((dir / "symlink").c_str(), RemoveIf::ours);
    // The slots now hold always, ours, linked and symlink, so a fifth path must get -1 and its
    // file must survive.
    if (remove_on_fatal_signal((dir / "target").c_str()) != -1) _exit(2);
    raise(SIGTERM);
    // Reached only if raise returns; the parent would then see an exit status instead of the
    // signal.
    _exit(1);
  });
  int status = 0;
  ASSERT_TRUE(child.wait(status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(exists(dir / "always"));
  EXPECT_FALSE(exists(dir / "ours"));
  EXPECT_TRUE(exists(dir / "forgotten"));
  EXPECT_TRUE(exists(dir / "linked")) << "a second link: not only ours";
  EXPECT_TRUE(exists(dir / "symlink")) << "a link is not a file of ours";
  EXPECT_TRUE(exists(dir / "target"));

  if (!root) return;
  // A new child starts with free slots, as the first child's registrations were made in its own
  // memory.
  harness::Child other([&] {
    remove_on_fatal_signal((dir / "theirs").c_str(), RemoveIf::ours);
    raise(SIGHUP);
    _exit(1);
  });
  ASSERT_TRUE(other.wait(status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
  EXPECT_TRUE(exists(dir / "theirs")) << "another user's file stays";
}

TEST(FatalSignals, RemoveARegisteredDirectoryWithWhatItHolds) {
  TempDir dir;
  mkdir((dir / "scratch").c_str(), 0700);
  mkdir((dir / "scratch/0").c_str(), 0700);
  write_file(dir / "scratch/0/desc.sdi", "x");
  mkdir((dir / "kept").c_str(), 0700);
  write_file(dir / "kept/file", "x");
  harness::Child child([&] {
    remove_tree_on_fatal_signal((dir / "scratch").c_str());
    // Registering and then forgetting shows that a freed slot spares the whole directory.
    forget_on_fatal_signal(remove_tree_on_fatal_signal((dir / "kept").c_str()));
    raise(SIGINT);
    _exit(1);
  });
  int status = 0;
  ASSERT_TRUE(child.wait(status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_FALSE(exists(dir / "scratch"));
  EXPECT_TRUE(exists(dir / "kept/file"));
}

// A child in a process group of its own that waits for a signal, with the
// fatal signals at their defaults.  Started by a child of the test, which a
// fork that fails ends (status 9, the reason on standard error).
pid_t start_group_member() {
  // Held across the fork, so that a signal arriving early waits in the new process until the
  // inherited handler has been replaced by the default action.
  FatalSignalsHeld held;
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "fork failed: %s\n", std::strerror(errno));
    _exit(9);
  }
  if (pid == 0) {
    setpgid(0, 0);
    for (int sig : kFatalSignals) signal(sig, SIG_DFL);
    // The mask from before the hold, since the child inherited the blocked one and would otherwise
    // never be ended by the signal.
    sigprocmask(SIG_SETMASK, &held.before(), nullptr);
    pause();
    _exit(0);
  }
  // Set by the parent as well as the child: whichever runs first, the group exists before its
  // number is returned and a signal is sent to it.
  setpgid(pid, pid);
  return pid;
}

TEST(FatalSignals, ASignalGoesOnToEveryGroupAndToOneAddedWhileItIsHandled) {
  TempDir dir;
  write_file(dir / "removed", "x");
  harness::Child program([&] {
    remove_on_fatal_signal((dir / "removed").c_str());
    const pid_t first = start_group_member();
    const pid_t second = start_group_member();
    if (!forward_fatal_signals_to(first) || !forward_fatal_signals_to(second)) _exit(2);
    // The handler runs before raise returns, and finding two groups it passes the signal on and
    // notes it without removing any path.
    raise(SIGTERM);  // sent on, not the end of the program
    if (!exists(dir / "removed")) _exit(3);
    int ws = 0;
    if (waitpid(first, &ws, 0) != first || !WIFSIGNALED(ws) || WTERMSIG(ws) != SIGTERM) _exit(4);
    if (stop_forwarding_fatal_signals_to(first) != SIGTERM) _exit(5);
    // Still forwarding to the second: a group added now gets the signal.
    const pid_t third = start_group_member();
    // The second group's entry is still taken, so the noted SIGTERM is not cleared, and adding the
    // third sends it at once.
    forward_fatal_signals_to(third);
    if (waitpid(third, &ws, 0) != third || !WIFSIGNALED(ws) || WTERMSIG(ws) != SIGTERM) _exit(6);
    stop_forwarding_fatal_signals_to(third);
    waitpid(second, &ws, 0);
    // The first signal stays noted until a group is added while no other is forwarded to, so the
    // last stop still gives SIGTERM.
    const int arrived = stop_forwarding_fatal_signals_to(second);
    if (arrived != SIGTERM) _exit(7);
    raise(SIGHUP);  // nothing forwarded to any more: the end of the program
    _exit(8);
  });
  int status = 0;
  ASSERT_TRUE(program.wait(status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
  EXPECT_FALSE(exists(dir / "removed"));
}

TEST(FatalSignals, NoMoreGroupsThanTheirEntries) {
  harness::Child program([&] {
    // The numbers are merely stored: no signal arrives in this child, so nothing is sent to those
    // groups. Entries 100000 to 100007 fill the table, 200000 is refused, and it fits once 100000
    // is dropped.
    for (int i = 0; i < kForwardedGroups; ++i)
      if (!forward_fatal_signals_to(100000 + i)) _exit(2);
    if (forward_fatal_signals_to(200000)) _exit(3);
    stop_forwarding_fatal_signals_to(100000);
    if (!forward_fatal_signals_to(200000)) _exit(4);
    _exit(0);
  });
  int status = 0;
  ASSERT_TRUE(program.wait(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FatalSignals, NoGroupOfOneOrLessIsForwardedTo) {
  // In a child, so that a group wrongly taken is never sent a signal.
  harness::Child program([] {
    // Passed to kill, such numbers would not mean one command's group: 0 is the caller's own
    // group, and -1 reaches every process it may signal.
    for (pid_t group : {-1, 0, 1})
      if (forward_fatal_signals_to(group)) _exit(2);
    _exit(0);
  });
  int status = 0;
  ASSERT_TRUE(program.wait(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FatalSignals, AnIgnoredSignalStaysIgnored) {
  TempDir dir;
  write_file(dir / "kept", "x");
  harness::Child child([&] {
    // Must come before the registration, which installs the handler and looks at each signal's
    // disposition just that once.
    signal(SIGHUP, SIG_IGN);
    remove_on_fatal_signal((dir / "kept").c_str());
    raise(SIGHUP);
    // Status 7 proves that raise returned, so the signal was ignored rather than handled.
    _exit(7);
  });
  int status = 0;
  ASSERT_TRUE(child.wait(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
  EXPECT_TRUE(exists(dir / "kept"));
}

}  // namespace
