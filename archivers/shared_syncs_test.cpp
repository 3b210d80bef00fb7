// The shared syncs: a sync returns only after a sync of the file system
// that began after it was asked for; an update that changed nothing since
// its last one waits for none; a failed one, or a file elsewhere, gets the
// file's own fsync.
#include "archivers/shared_syncs.h"

#include <fcntl.h>
#include <sys/uio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archivers/simulated_disk.h"

namespace {

constexpr int kAnchor = 3;
constexpr int kElsewhere = 99;  // a file on another file system

// A disk of nothing but syncs, safe to call from several threads: each
// sync of the file system waits until the test lets it end, and says how
// it ended; each fsync is counted and ends as told for its descriptor.
class SyncOnlyDisk final : public FileOps {
 public:
  int open(const std::string&, int, mode_t) override { return 10; }
  int close(int) override { return 0; }
  ssize_t pread(int, void*, std::size_t, std::uint64_t) override { return 0; }
  ssize_t pwrite(int, const void*, std::size_t size, std::uint64_t) override {
    return static_cast<ssize_t>(size);
  }
  ssize_t pwritev(int, const struct iovec*, int, std::uint64_t) override { return 0; }
  int fsync(int fd) override {
    std::lock_guard lock(mutex_);
    ++fsyncs_[fd];
    if (fsync_fails_.count(fd)) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
  int syncfs(int) override {
    std::unique_lock lock(mutex_);
    const int mine = ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return let_end_ >= mine; });
    if (syncfs_fails_) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
  int ftruncate(int, std::uint64_t) override { return 0; }
  int fstat(int fd, struct stat* st) override {
    *st = {};
    st->st_dev = fd == kElsewhere ? 2 : 1;
    return 0;
  }
  int lstat(const std::string&, struct stat* st) override { return fstat(0, st); }
  int futimens(int, const struct timespec[2]) override { return 0; }
  int fchown(int, uid_t, gid_t) override { return 0; }
  int fchmod(int, mode_t) override { return 0; }
  int unlink(const std::string&) override { return 0; }
  int rename(const std::string&, const std::string&, bool) override { return 0; }
  ssize_t fgetxattr(int, const char*, void*, std::size_t) override { return -1; }
  int fsetxattr(int, const char*, const void*, std::size_t) override { return 0; }
  int fremovexattr(int, const char*) override { return 0; }
  int copy_range(int, int, std::uint64_t, std::uint64_t) override { return 0; }
  bool copy_xattrs(int, int, const char*) override { return true; }
  uid_t user() override { return 0; }

  // Every sync of the file system up to the `n`th may end.
  void let_end(int n) {
    std::lock_guard lock(mutex_);
    let_end_ = n;
    changed_.notify_all();
  }
  // Waits for the `n`th sync of the file system to begin: false when it
  // has not within ten seconds, so that a test fails instead of hanging.
  bool wait_for_start(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= n; });
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  long fsyncs(int fd) {
    std::lock_guard lock(mutex_);
    return fsyncs_[fd];
  }
  void fail_syncfs() { syncfs_fails_ = true; }
  void fail_fsync(int fd) { fsync_fails_[fd] = true; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0, let_end_ = 0;
  bool syncfs_fails_ = false;
  std::map<int, bool> fsync_fails_;
  std::map<int, long> fsyncs_;
};

// A thread that writes to `fd` and syncs it through its own update's
// operations; done() once the sync has returned.
class Syncer {
 public:
  Syncer(SharedSyncs& shared, int fd)
      : thread_([this, &shared, fd] {
          SharedSyncOps ops(shared);
          ops.pwrite(fd, "x", 1, 0);
          result_ = ops.fsync(fd);
          done_ = true;
        }) {}
  ~Syncer() { join(); }
  bool done() const { return done_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  int result() const { return result_; }

 private:
  std::atomic<bool> done_{false};
  int result_ = -2;
  std::thread thread_;
};

// Waits until `shared` has been asked for `n` syncs.
void wait_for_asked(const SharedSyncs& shared, std::uint64_t n) {
  while (shared.asked() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(SharedSyncs, ASyncAskedForDuringARoundWaitsForTheNextRound) {
  SyncOnlyDisk disk;
  SharedSyncs shared(disk, kAnchor);
  Syncer first(shared, 5);
  ASSERT_TRUE(disk.wait_for_start(1));  // the first round is on its way
  Syncer second(shared, 6);
  wait_for_asked(shared, 2);
  disk.let_end(1);
  // The first round began before the second sync was asked for: the
  // second makes a round of its own, and returns only once it has ended.
  EXPECT_TRUE(disk.wait_for_start(2)) << "the second sync made no round of its own";
  EXPECT_FALSE(second.done());
  disk.let_end(2);
  second.join();
  first.join();
  EXPECT_EQ(second.result(), 0);
  EXPECT_EQ(first.result(), 0);
  EXPECT_EQ(disk.started(), 2);
  EXPECT_EQ(disk.fsyncs(5) + disk.fsyncs(6), 0);
}

TEST(SharedSyncs, SyncsAskedForDuringOneRoundShareTheNext) {
  SyncOnlyDisk disk;
  SharedSyncs shared(disk, kAnchor);
  Syncer first(shared, 5);
  ASSERT_TRUE(disk.wait_for_start(1));
  std::vector<std::unique_ptr<Syncer>> waiting;
  for (int fd = 6; fd < 16; ++fd) waiting.push_back(std::make_unique<Syncer>(shared, fd));
  wait_for_asked(shared, 11);
  disk.let_end(2);
  for (auto& s : waiting) s->join();
  first.join();
  for (auto& s : waiting) EXPECT_EQ(s->result(), 0);
  EXPECT_EQ(disk.started(), 2) << "ten syncs asked for during the first round, one round for them";
  EXPECT_EQ(shared.rounds(), 2u);
}

TEST(SharedSyncs, AfterAFailedRoundEverySyncIsTheFilesOwn) {
  SyncOnlyDisk disk;
  disk.fail_syncfs();
  disk.fail_fsync(6);
  disk.let_end(100);
  SharedSyncs shared(disk, kAnchor);
  SharedSyncOps ops(shared);
  ops.pwrite(5, "x", 1, 0);
  // The round fails: the file's own fsync says how its writes fared.
  EXPECT_EQ(ops.fsync(5), 0);
  EXPECT_EQ(disk.fsyncs(5), 1);
  // From then on no round; and a file's own fsync stands for nothing
  // else, so the next sync, even with nothing changed, is made.
  EXPECT_EQ(ops.fsync(6), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(ops.fsync(5), 0);
  EXPECT_EQ(disk.fsyncs(5), 2);
  EXPECT_EQ(disk.started(), 1);
  EXPECT_EQ(shared.own_syncs(), 3u);
}

TEST(SharedSyncs, AFileOnAnotherFileSystemGetsItsOwnSync) {
  SyncOnlyDisk disk;
  disk.let_end(100);
  SharedSyncs shared(disk, kAnchor);
  SharedSyncOps ops(shared);
  ops.pwrite(kElsewhere, "x", 1, 0);
  EXPECT_EQ(ops.fsync(kElsewhere), 0);
  EXPECT_EQ(disk.fsyncs(kElsewhere), 1);
  EXPECT_EQ(disk.started(), 0);
  // It made nothing on the anchor's file system sure: the next is a round.
  EXPECT_EQ(ops.fsync(5), 0);
  EXPECT_EQ(disk.started(), 1);
}

// A round syncs the anchor's file system alone, and a file's own sync that
// file alone: neither puts a change made on the other on disk.
TEST(SharedSyncs, NoSyncOfOneFileSystemStandsForAChangeOnAnother) {
  {
    SyncOnlyDisk disk;
    disk.let_end(100);
    SharedSyncs shared(disk, kAnchor);
    SharedSyncOps ops(shared);
    ops.pwrite(kElsewhere, "x", 1, 0);
    ops.pwrite(5, "x", 1, 0);
    EXPECT_EQ(ops.fsync(5), 0);
    EXPECT_EQ(disk.started(), 1);
    EXPECT_EQ(ops.fsync(kElsewhere), 0);
    EXPECT_EQ(disk.fsyncs(kElsewhere), 1) << "the round did not sync the other file system";
  }
  {
    SyncOnlyDisk disk;
    disk.let_end(100);
    SharedSyncs shared(disk, kAnchor);
    SharedSyncOps ops(shared);
    ops.pwrite(5, "x", 1, 0);
    EXPECT_EQ(ops.syncfs(kElsewhere), 0);  // the other file system's own sync
    EXPECT_EQ(shared.rounds(), 0u);
    EXPECT_EQ(ops.fsync(5), 0);
    EXPECT_EQ(shared.rounds(), 1u) << "the other file system's sync did not sync the anchor's";
  }
}

TEST(SharedSyncs, WithoutAnAnchorEverySyncIsTheFilesOwn) {
  SyncOnlyDisk disk;
  SharedSyncs shared(disk, -1);
  SharedSyncOps ops(shared);
  EXPECT_EQ(ops.fsync(5), 0);
  EXPECT_EQ(ops.fsync(5), 0);
  EXPECT_EQ(disk.fsyncs(5), 2);
  EXPECT_EQ(disk.started(), 0);
}

// Each call that changes a file or a name makes the next sync a round;
// each that only looks leaves nothing to sync.
TEST(SharedSyncs, OnlyAChangeSinceTheLastRoundMakesTheNextSyncARound) {
  struct Case {
    const char* call;
    bool changes;
    std::function<void(FileOps&, int)> make;
  };
  const struct timespec times[2] = {};
  struct iovec piece {};
  const Case cases[] = {
      {"pwrite", true, [](FileOps& o, int fd) { o.pwrite(fd, "x", 1, 0); }},
      {"pwritev", true, [&](FileOps& o, int fd) { o.pwritev(fd, &piece, 1, 0); }},
      {"ftruncate", true, [](FileOps& o, int fd) { o.ftruncate(fd, 0); }},
      {"futimens", true, [&](FileOps& o, int fd) { o.futimens(fd, times); }},
      {"fchown", true, [](FileOps& o, int fd) { o.fchown(fd, 0, 0); }},
      {"fchmod", true, [](FileOps& o, int fd) { o.fchmod(fd, 0600); }},
      {"unlink", true, [](FileOps& o, int) { o.unlink("/a/f"); }},
      {"rename", true, [](FileOps& o, int) { o.rename("/a/f", "/a/g", false); }},
      {"fsetxattr", true, [](FileOps& o, int fd) { o.fsetxattr(fd, "user.x", "v", 1); }},
      {"fremovexattr", true, [](FileOps& o, int fd) { o.fremovexattr(fd, "user.x"); }},
      {"copy_range", true, [](FileOps& o, int fd) { o.copy_range(fd, fd + 1, 0, 1); }},
      {"copy_xattrs", true, [](FileOps& o, int fd) { o.copy_xattrs(fd, fd + 1, "user.x"); }},
      {"open to create", true, [](FileOps& o, int) { o.open("/a/f", O_RDWR | O_CREAT, 0600); }},
      {"open to truncate", true, [](FileOps& o, int) { o.open("/a/f", O_RDWR | O_TRUNC); }},
      {"open to read", false, [](FileOps& o, int) { o.open("/a/f", O_RDONLY); }},
      {"open to write", false, [](FileOps& o, int) { o.open("/a/f", O_RDWR); }},
      {"close", false, [](FileOps& o, int fd) { o.close(fd); }},
      {"pread", false, [](FileOps& o, int fd) { char c; o.pread(fd, &c, 1, 0); }},
      {"fstat", false, [](FileOps& o, int fd) { struct stat st; o.fstat(fd, &st); }},
      {"lstat", false, [](FileOps& o, int) { struct stat st; o.lstat("/a/f", &st); }},
      {"fgetxattr", false, [](FileOps& o, int fd) { char c; o.fgetxattr(fd, "user.x", &c, 1); }},
  };
  for (const Case& c : cases) {
    SyncOnlyDisk disk;
    disk.let_end(100);
    SharedSyncs shared(disk, kAnchor);
    SharedSyncOps ops(shared);
    EXPECT_EQ(ops.fsync(5), 0) << c.call;  // what came before is not known: a round
    EXPECT_EQ(ops.fsync(5), 0) << c.call;  // nothing since: none
    EXPECT_EQ(disk.started(), 1) << c.call;
    c.make(ops, 5);
    EXPECT_EQ(ops.fsync(7), 0) << c.call;
    EXPECT_EQ(disk.started(), c.changes ? 2 : 1) << c.call;
    EXPECT_EQ(disk.fsyncs(5) + disk.fsyncs(7), 0) << c.call;
  }
}

TEST(SharedSyncs, ARoundPutsEveryChangeOfTheSimulatedDiskOnDisk) {
  SimulatedDisk disk;
  disk.add_directory("/a");
  SharedSyncs shared(disk, disk.open("/a", O_RDONLY | O_DIRECTORY));
  SharedSyncOps ops(shared);
  const int fd = ops.open("/a/f", O_RDWR | O_CREAT | O_EXCL, 0600);
  ops.pwrite(fd, "new", 3, 0);
  ASSERT_EQ(ops.fsync(fd), 0);
  // The name too, with no sync of the directory.
  disk.power_loss(Loss::kNothing);
  EXPECT_EQ(disk.contents("/a/f"), "new");
}

// Only since Linux 5.17 does syncfs tell of the failed writes of every file
// and of the file system's own sync; a release that cannot be read is taken
// as older.
TEST(SharedSyncs, OnlyAKernelWhoseSyncfsTellsOfFailedWritesSharesItsSyncs) {
  const struct {
    const char* release;
    bool tells;
  } cases[] = {
      {"5.17.0", true},          {"5.18.3-arch1", true},    {"6.1.0-13-amd64", true},
      {"10.0", true},            {"5.16.20", false},        {"5.15.0-91-generic", false},
      {"5.10.0-28-amd64", false}, {"5.8.0", false},         {"5.4.0-42-generic", false},
      {"4.18.0-513.el8", false}, {"2.6.39", false},         {"", false},
      {"linux", false},          {"6", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(syncfs_tells_of_failed_writes(c.release), c.tells) << c.release;
}

}  // namespace
