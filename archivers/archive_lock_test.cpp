// One writer at a time: a second holder waits, and follows the name.
#include "archivers/archive_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// A writer replaces the file and lets it go between a reader's open and its
// lock (the reader is traced and held at its flock): though it did not
// wait, the reader must then hold the file that stands at the name, which
// no writer replaces while it is held; one that only reads
// (NameCheck::kAfterAWait) holds the old file, whole.
class SharedLockTakenAtOnce : public testing::TestWithParam<NameCheck> {};

TEST_P(SharedLockTakenAtOnce, HoldsTheFileAtTheNameUnlessItOnlyReads) {
  const bool at_the_name = GetParam() == NameCheck::kAlways;
  TempDir dir;
  const std::string path = dir / "A.ZIP";
  write_file(path, "old");
  harness::Child reader([&] {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0) _exit(1);
    UniqueFd fd = open_locked(path, O_RDONLY, false, {}, nullptr, GetParam());
    struct stat held, named;
    char text[4] = {};
    if (!fd.valid() || fstat(fd.get(), &held) != 0 || stat(path.c_str(), &named) != 0 ||
        pread(fd.get(), text, 3, 0) != 3)
      _exit(1);
    const bool same = held.st_ino == named.st_ino && held.st_dev == named.st_dev;
    _exit(same == at_the_name && std::string(text) == (at_the_name ? "new" : "old") ? 0 : 2);
  });
  const pid_t pid = reader.pid();
  ASSERT_GT(pid, 0);
  // The next stop of the child, not reaped should it have ended.
  const auto next_stop = [pid](int& status) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) return false;
    if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return false;
    return waitpid(pid, &status, 0) == pid && WIFSTOPPED(status);
  };
  int status = 0;
  ASSERT_TRUE(next_stop(status));
  ASSERT_EQ(WSTOPSIG(status), SIGSTOP);
  ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
  bool replaced = false;
  for (int sig = 0; !replaced;) {
    ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, nullptr, sig), 0);
    ASSERT_TRUE(next_stop(status));
    sig = 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      sig = WSTOPSIG(status);  // a signal of its own, passed on
      continue;
    }
    __ptrace_syscall_info call{};
    ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call), 0);
    if (call.op != PTRACE_SYSCALL_INFO_ENTRY || call.entry.nr != SYS_flock) continue;
    // The reader has opened the old file and is about to lock it.
    {
      UniqueFd writer = open_locked(path, O_RDWR, true);
      ASSERT_TRUE(writer.valid());
      write_file(path + ".new", "new");
      ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    }
    replaced = true;
  }
  ASSERT_EQ(ptrace(PTRACE_DETACH, pid, nullptr, 0), 0);
  EXPECT_EQ(reader.finish(30), 0);
}

INSTANTIATE_TEST_SUITE_P(ArchiveLock, SharedLockTakenAtOnce,
                         testing::Values(NameCheck::kAlways, NameCheck::kAfterAWait));

}  // namespace
