// The tests' child processes: a pid above 0 or none, so that no kill or
// wait of a test reaches pid 0 or -1.
#include "tests/harness.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using harness::Child;

TEST(HarnessChild, GivesHowItEndedAndLetsItsPidGoOnceWaitedFor) {
  Child child([] { _exit(3); });
  EXPECT_GT(child.pid(), 0);
  int status = 0;
  ASSERT_TRUE(child.wait(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_EQ(child.pid(), 0);
  EXPECT_FALSE(child.kill(SIGKILL)) << "nothing to signal once waited for";
  EXPECT_TRUE(child.ended());
  EXPECT_EQ(child.finish(), 3) << "the status kept";
}

TEST(HarnessChild, IsKilledPastItsTimeAndIsSignalledWhileItRuns) {
  Child sleeper([] {
    pause();
    _exit(0);
  });
  EXPECT_FALSE(sleeper.ended());
  EXPECT_EQ(sleeper.finish(1), -2) << "timed out";
  EXPECT_EQ(sleeper.pid(), 0);

  Child waiter([] {
    pause();
    _exit(0);
  });
  EXPECT_TRUE(waiter.kill(SIGTERM));
  EXPECT_EQ(waiter.finish(), 128 + SIGTERM);
}

TEST(HarnessChild, EndsWith127WhenWhatItRunsReturnsOrThrows) {
  Child returns([] {});
  EXPECT_EQ(returns.finish(), 127);
  Child throws([] { throw std::runtime_error("thrown in the child"); });
  EXPECT_EQ(throws.finish(), 127);
}

TEST(HarnessChild, OneMovedFromOrOutOfScopeHoldsNoProcess) {
  pid_t pid = 0;
  {
    Child first([] {
      pause();
      _exit(0);
    });
    pid = first.pid();
    Child second(std::move(first));
    EXPECT_EQ(first.pid(), 0);
    EXPECT_FALSE(first.kill(SIGKILL));
    EXPECT_EQ(second.pid(), pid);
  }
  // Killed and waited for at the end of its scope: no child of ours now.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(HarnessChild, AForkThatFailsThrowsWithTheReason) {
  // In a child of its own: a user allowed no more processes, whose every
  // fork fails (root's limit would not hold, so root becomes nobody).
  Child limited([] {
    if (geteuid() == 0 && (setgid(harness::nobody()) != 0 || setuid(harness::nobody()) != 0))
      _exit(2);
    const struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(3);
    try {
      Child never([] { _exit(0); });
      _exit(4);
    } catch (const std::runtime_error& e) {
      _exit(std::string(e.what()) == "fork failed: " + std::string(std::strerror(EAGAIN)) ? 0 : 5);
    }
  });
  int status = 0;
  ASSERT_TRUE(limited.wait(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
