/*
 * Checks in_own_namespace from both sides of the fork: lambdas run as the work in the child, while
 * the calling process looks at the outcome, `why` and the failures recorded in it. All three tests
 * skip unless run by root, since mounting wants privilege; the first also skips when root itself
 * is refused. The last gives up root inside a further child, because setuid by root cannot be
 * undone in the same process.
 */
#include "tests/own_mounts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::TempDir;

// Whether the mount table of process `pid` ("self": this one's) has a
// mount on `path`.
bool mounted_for(const std::string& pid, const std::string& path) {
  // The spaces make the match a whole field: /tmp/a/mnt is not found in a line for /tmp/a/mnt2.
  return harness::read_file("/proc/" + pid + "/mountinfo").find(" " + path + " ") != std::string::npos;
}

TEST(OwnMounts, AMountIsSeenByTheWorkAndItsProgramsAndNeverOutside) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  TempDir dir;
  const std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0755);
  const auto work = [&] {
    struct stat top, below;
    ASSERT_EQ(stat(dir.path().c_str(), &top), 0);
    ASSERT_EQ(stat(mnt.c_str(), &below), 0);
    // A mounted filesystem has a device number of its own; a plain directory would share its
    // parent's.
    EXPECT_NE(top.st_dev, below.st_dev) << "the tmpfs is there";
    EXPECT_TRUE(mounted_for("self", mnt));
    // The test's own process, the child's parent, is not in the namespace.
    EXPECT_FALSE(mounted_for(std::to_string(getppid()), mnt)) << "seen outside";
    harness::write_file(mnt + "/f", "inside");
    const harness::Result r = harness::shell(dir.path(), "cat mnt/f");
    EXPECT_EQ(r.out, "inside") << "a program run from the work sees the mount";
  };
  std::string why;
  if (own_mounts::in_own_namespace({own_mounts::tmpfs_on(mnt, "size=64k")}, work, why) ==
      own_mounts::Outcome::not_allowed)
    GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << why << ")";
  EXPECT_FALSE(mounted_for("self", mnt));
  EXPECT_EQ(harness::list_dir(mnt), std::vector<std::string>{}) << "the tmpfs gone with the child";
}

TEST(OwnMounts, WhatTheWorkRecordsIsRecordedInTheTest) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting is not allowed here";
  std::string why;
  EXPECT_NONFATAL_FAILURE(own_mounts::in_own_namespace(
                              {}, [] { ADD_FAILURE() << "recorded in the child"; }, why),
                          "recorded in the child");
  EXPECT_NONFATAL_FAILURE(own_mounts::in_own_namespace(
                              {}, [] { throw std::runtime_error("thrown in the child"); }, why),
                          "the work threw: thrown in the child");
  // _exit(3) ends the child before it writes its report, so only the wait status is left to tell
  // of it.
  EXPECT_NONFATAL_FAILURE(own_mounts::in_own_namespace({}, [] { _exit(3); }, why),
                          "ended with status 3");
}

TEST(OwnMounts, AUserWhoMayNotMountIsToldWhyAndTheWorkIsNotDone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become a user who may not mount";
  TempDir dir;
  // Open to all, so that the mark's absence means the work did not run, not that nobody could not
  // write here.
  chmod(dir.path().c_str(), 0777);
  const std::string mark = dir / "done";
  // In a child of its own, as nobody: the work, had it run, leaves a mark.
  harness::Child nobody([&] {
    // The group goes first: after setuid there is no privilege left to change it.
    if (setgid(harness::nobody()) != 0 || setuid(harness::nobody()) != 0) _exit(2);
    std::string why;
    const own_mounts::Outcome outcome = own_mounts::in_own_namespace(
        {}, [&] { harness::write_file(mark, "done"); }, why);
    _exit(outcome == own_mounts::Outcome::not_allowed && why.find("unshare") == 0 ? 0 : 3);
  });
  EXPECT_EQ(nobody.finish(), 0) << "not told that it may not mount";
  EXPECT_FALSE(harness::exists(mark)) << "the work was done";
}

}  // namespace
