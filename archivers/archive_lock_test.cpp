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
#include <cstdio>
#include <functional>
#include <string>

#include "archivers/member_start.h"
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

// Traces `reader`, a child that be_traced stopped at its start, and runs
// `at_flock(n)` at the entry of its nth flock, for n from 1 to `flocks`;
// then lets it run on, for the caller to finish.
void trace_at_flocks(harness::Child& reader, int flocks, const std::function<void(int)>& at_flock) {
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
  for (int sig = 0, seen = 0; seen < flocks;) {
    ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, nullptr, sig), 0);
    ASSERT_TRUE(next_stop(status)) << "the child ended after " << seen << " flocks";
    sig = 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      sig = WSTOPSIG(status);  // a signal of its own, passed on
      continue;
    }
    __ptrace_syscall_info call{};
    ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call), 0);
    if (call.op != PTRACE_SYSCALL_INFO_ENTRY || call.entry.nr != SYS_flock) continue;
    at_flock(++seen);
  }
  ASSERT_EQ(ptrace(PTRACE_DETACH, pid, nullptr, 0), 0);
}

// A child that traces itself from its start, for trace_at_flocks.
[[noreturn]] void be_traced(const std::function<int()>& reader) {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0) _exit(1);
  _exit(reader());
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
    be_traced([&] {
      UniqueFd fd = open_locked(path, O_RDONLY, false, {}, nullptr, GetParam());
      struct stat held, named;
      char text[4] = {};
      if (!fd.valid() || fstat(fd.get(), &held) != 0 || stat(path.c_str(), &named) != 0 ||
          pread(fd.get(), text, 3, 0) != 3)
        return 1;
      const bool same = held.st_ino == named.st_ino && held.st_dev == named.st_dev;
      return same == at_the_name && std::string(text) == (at_the_name ? "new" : "old") ? 0 : 2;
    });
  });
  trace_at_flocks(reader, 1, [&](int) {
    // The reader has opened the old file and is about to lock it.
    UniqueFd writer = open_locked(path, O_RDWR, true);
    ASSERT_TRUE(writer.valid());
    write_file(path + ".new", "new");
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  });
  EXPECT_EQ(reader.finish(30), 0);
}

// The list reader, its lock had at once on a file that a new copy has just
// replaced, finds a journal beside it, which is the new file's (an update
// of it that ends meanwhile): it reads the new file, not "half-updated".
TEST(ArchiveLock, TheListReaderTakesAJournalBesideItForTheFileAtTheName) {
  TempDir dir;
  harness::make_zip(dir.path(), "A.ZIP", {{"desc.sdi", "old"}});
  harness::make_zip(dir.path(), "NEW.ZIP", {{"desc.sdi", "new"}});
  const std::string path = dir / "A.ZIP", journal = dir / ".A.ZIP.pkzip-journal";
  harness::Child reader([&] {
    be_traced([&] {
      const ArchiveStarts starts = read_archive_starts(path, {"desc.sdi"}, 1024);
      if (!starts.why.empty()) {
        std::fprintf(stderr, "%s\n", starts.why.c_str());
        return 2;
      }
      return starts.members[0].bytes == "new" ? 0 : 3;
    });
  });
  trace_at_flocks(reader, 2, [&](int n) {
    if (n == 1) {
      // Replaced, and the new file's update begun, beside it.
      ASSERT_EQ(rename((dir / "NEW.ZIP").c_str(), path.c_str()), 0);
      const int made = open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(made, 0);
      close(made);
    } else {
      ASSERT_EQ(unlink(journal.c_str()), 0);  // that update ended
    }
  });
  EXPECT_EQ(reader.finish(30), 0);
}

INSTANTIATE_TEST_SUITE_P(ArchiveLock, SharedLockTakenAtOnce,
                         testing::Values(NameCheck::kAlways, NameCheck::kAfterAWait));

}  // namespace
