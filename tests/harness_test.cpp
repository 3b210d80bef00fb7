// The tests' child processes: a pid above 0 or none, so that no kill or
// wait of a test reaches pid 0 or -1.  The tests' scratch directories: their
// removal never reaches into another mount.
#include "tests/harness.h"
#include "tests/own_mounts.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using harness::Child;
using harness::TempDir;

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

// The device a path is on.
dev_t device_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

TEST(HarnessTempDir, ItsRemovalLeavesAnotherMountBelowItAndWhatItHolds) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting is not allowed here";
  const struct {
    const char* what;
    bool bind;  // a bind mount of a directory on the same device, else a tmpfs
  } cases[] = {{"a tmpfs", false}, {"a bind mount of a directory on the same device", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir elsewhere;  // what the bind mount shows
    harness::write_file(elsewhere / "kept", "kept");
    const auto work = [&] {
      std::string path;
      {
        TempDir dir;
        path = dir.path();
        const std::string mnt = dir / "sub/mnt";
        ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
        harness::write_file(dir / "sub/plain", "plain");
        if (c.bind) {
          ASSERT_EQ(mount(elsewhere.path().c_str(), mnt.c_str(), nullptr, MS_BIND, nullptr), 0)
              << std::strerror(errno);
          ASSERT_EQ(device_of(mnt), device_of(path)) << "the same device: only the mount tells";
        } else {
          ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
          harness::write_file(mnt + "/kept", "kept");
        }
      }
      EXPECT_EQ(harness::read_file(path + "/sub/mnt/kept"), "kept") << "the other mount's file survives";
      EXPECT_FALSE(harness::exists(path + "/sub/plain")) << "the rest is removed";
      EXPECT_EQ(harness::remove_tree_on_its_mount(path), std::vector<std::string>{path + "/sub/mnt"});
      ASSERT_EQ(umount2((path + "/sub/mnt").c_str(), 0), 0) << std::strerror(errno);
      EXPECT_EQ(harness::remove_tree_on_its_mount(path), std::vector<std::string>{});
      EXPECT_FALSE(harness::exists(path)) << "once unmounted, all of it removed";
    };
    std::string why;
    if (own_mounts::in_own_namespace({}, work, why) == own_mounts::Outcome::not_allowed)
      GTEST_SKIP() << "mounting is not allowed here (" << why << ")";
    EXPECT_EQ(harness::read_file(elsewhere / "kept"), "kept");
  }
}

}  // namespace
