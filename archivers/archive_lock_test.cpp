// One writer at a time: a second holder waits, and follows the name.
#include "archivers/archive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/harness.h"

namespace {

using harness::TempDir;
using harness::write_file;

// Forks a child that holds an exclusive lock on `path` for 300 ms, then
// runs `before_release` and ends; gives it once the lock is held.
harness::Child hold_lock(const std::string& path, void (*before_release)(const std::string&)) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  harness::Child child([&] {
    const int fd = open(path.c_str(), O_RDWR);
    flock(fd, LOCK_EX);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    usleep(300 * 1000);
    if (before_release) before_release(path);
    _exit(0);
  });
  char x;
  EXPECT_EQ(read(ready[0], &x, 1), 1);
  close(ready[0]);
  close(ready[1]);
  return child;
}

TEST(ArchiveLock, ASecondHolderWaitsAndSaysSoOnce) {
  TempDir dir;
  const std::string path = dir / "A.ZIP";
  write_file(path, "archive");
  harness::Child holder = hold_lock(path, nullptr);
  int told = 0;
  const auto start = std::chrono::steady_clock::now();
  UniqueFd fd = open_locked(path, O_RDWR, true, [&] { ++told; });
  EXPECT_TRUE(fd.valid());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(told, 1);
  int status;
  holder.wait(status);
}

TEST(ArchiveLock, SharedHoldersDoNotWaitForEachOther) {
  TempDir dir;
  const std::string path = dir / "A.ZIP";
  write_file(path, "archive");
  UniqueFd first = open_locked(path, O_RDONLY, false);
  int told = 0;
  UniqueFd second = open_locked(path, O_RDONLY, false, [&] { ++told; });
  EXPECT_TRUE(first.valid() && second.valid());
  EXPECT_EQ(told, 0);
}

TEST(ArchiveLock, AWaiterFollowsTheNameToTheFileThatReplacedIt) {
  for (const bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TempDir dir;
    const std::string path = dir / "A.ZIP";
    write_file(path, "old");
    harness::Child holder = hold_lock(path, [](const std::string& p) {
      write_file(p + ".new", "new");
      rename((p + ".new").c_str(), p.c_str());
    });
    int told = 0;
    UniqueFd fd = open_locked(path, O_RDONLY, exclusive, [&] { ++told; });
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(told, 1);
    char text[4] = {};
    EXPECT_EQ(pread(fd.get(), text, 3, 0), 3);
    EXPECT_STREQ(text, "new");
    int status;
    holder.wait(status);
  }
}

}  // namespace
