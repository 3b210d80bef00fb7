// The keeper of the command runners' children: a status read one way, and
// no process group of 0 or 1 ever signalled.
#include "services/child_process.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "services/command.h"
#include "services/fatal_signals.h"

namespace {

// Whether SIGCHLD is blocked now.
bool child_ends_blocked() {
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGCHLD) == 1;
}

TEST(SignalGroup, NeverSignalsAGroupOfOneOrLess) {
  // The null signal: a group that would be signalled is only looked up, so
  // a mistake here harms nothing and still shows.
  for (pid_t group : {-1, 0, 1}) EXPECT_FALSE(signal_group(group, 0)) << group;
}

TEST(ChildProcess, ReadsHowACommandEnded) {
  struct Case {
    const char* line;
    int status;
    int signal;
  };
  const Case cases[] = {{"exit 3", 3, 0}, {"kill -TERM $$", 128 + SIGTERM, SIGTERM}};
  const ChildEndsKept child_ends(false);
  for (const Case& c : cases) {
    const pid_t pid = start_command(c.line, nullptr, -1);
    ASSERT_GT(pid, 0) << c.line;
    ChildProcess child(pid);
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(child.reap(true));
    stop_forwarding_fatal_signals_to(pid);
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.pid(), pid) << "kept, for the forwarding";
    EXPECT_EQ(child.status(), c.status) << c.line;
    EXPECT_EQ(child.ending_signal(), c.signal) << c.line;
  }
}

TEST(ChildProcess, LooksWithoutWaitingAndItsGroupIsSignalled) {
  const ChildEndsKept child_ends(false);
  const pid_t pid = start_command("sleep 5", nullptr, -1);
  ASSERT_GT(pid, 0);
  ChildProcess child(pid);
  EXPECT_FALSE(child.reap(false));
  EXPECT_TRUE(child.running());
  EXPECT_EQ(child.status(), -1) << "while it runs";
  EXPECT_TRUE(signal_group(child.pid(), SIGKILL));
  EXPECT_TRUE(child.reap(true));
  stop_forwarding_fatal_signals_to(pid);
  EXPECT_EQ(child.status(), 128 + SIGKILL);
  EXPECT_EQ(child.ending_signal(), SIGKILL);
}

TEST(ChildProcess, AStartThatFailedHoldsNone) {
  for (pid_t pid : {-1, 0}) {
    ChildProcess none(pid);
    EXPECT_EQ(none.pid(), 0);
    EXPECT_FALSE(none.running());
    EXPECT_TRUE(none.reap(true)) << "nothing to wait for";
    EXPECT_EQ(none.status(), -1);
  }
}

TEST(ChildEndsKept, BlocksSigchldWhenAskedAndPutsTheMaskBack) {
  ASSERT_FALSE(child_ends_blocked());
  {
    const ChildEndsKept looked_at(false);
    EXPECT_FALSE(child_ends_blocked());
  }
  {
    const ChildEndsKept awaited(true);
    EXPECT_TRUE(child_ends_blocked());
    EXPECT_FALSE(sigismember(&awaited.before(), SIGCHLD));
  }
  EXPECT_FALSE(child_ends_blocked());
}

}  // namespace
