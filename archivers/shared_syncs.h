// Syncs shared by updates side by side: while one sync of the file system
// is on its way, the updates that come to a sync wait for the next one,
// which then stands for them all.  Many archives updated at once so make
// a few syncs of their file system instead of one sync per file at each
// step of each update.
//
// The rule that keeps every update's steps in order: a sync returns only
// once a sync of the whole file system that began after it was asked for
// has ended, so everything the update changed before it is on disk.  An
// update that changed nothing since its last such sync has nothing to wait
// for.
//
// What the file system's sync cannot tell: which file a write that never
// reached the disk belonged to.  So once one fails, every update that
// waited on it, and every sync from then on, is the file's own fsync,
// which still says whether that file's writes reached the disk.  The same
// for a file on another file system than the anchor's.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "archivers/file_ops.h"

// True when the file system holding `fd` is one whose sync (syncfs) is
// known to put on disk everything that an fsync of each of its files
// would: ext2 to ext4, XFS, Btrfs, F2FS (and tmpfs, where neither keeps
// anything).  Elsewhere it need not: a FUSE or network file system may
// pass its files' fsyncs on to where they are kept, but not a sync of it.
bool syncs_of_file_system_suffice(int fd);

// The syncs of one run, shared by all its updates.
class SharedSyncs {
 public:
  // `anchor`: a descriptor on the file system of the archives, opened
  // before any of them was changed, so that the file system's syncs tell
  // of every write that failed since (Linux gives each descriptor the
  // errors it has not yet seen).  `disk`'s syncs go through it.
  SharedSyncs(FileOps& disk, int anchor);
  SharedSyncs(const SharedSyncs&) = delete;
  SharedSyncs& operator=(const SharedSyncs&) = delete;

  // What fsync(fd) is for (syncfs(fd) with `whole`): what this thread
  // changed of the file `fd`, on device `device`, on disk.  0, or -1 with
  // errno.  `everything` says whether all it changed of any file is on
  // disk too, on the anchor's file system: a round was made for it.
  int sync(int fd, dev_t device, bool whole, bool& everything);
  // True when `device` is the anchor's, the one file system a round syncs.
  bool anchored_on(dev_t device) const { return device == device_; }
  // How many syncs were asked for (but those of files elsewhere or after a
  // failure), how many syncs of the file system were made for them, and
  // how many fsyncs of single files.
  std::uint64_t asked() const;
  std::uint64_t rounds() const;
  std::uint64_t own_syncs() const;

  FileOps& disk() { return disk_; }

 private:
  FileOps& disk_;
  const int anchor_;
  dev_t device_ = 0;  // the anchor's

  mutable std::mutex mutex_;
  std::condition_variable round_ended_;
  std::uint64_t asked_ = 0;   // syncs asked for so far, each one's number
  std::uint64_t done_ = 0;    // every sync up to this number is on disk
  bool syncing_ = false;      // a sync of the file system is on its way
  bool failed_ = false;       // one failed (or the anchor is not known):
                              // from then on, each file's own
  std::uint64_t rounds_ = 0, own_syncs_ = 0;
};

// True when the syncfs(2) of the kernel whose release uname gives as
// `release` tells of every write to any file that failed since the
// descriptor it is given was opened, and of a failure of the file
// system's own sync (its journal's commit): Linux 5.17 and later.  From
// 5.8 it tells of the first only; before, of neither, and only each
// file's own fsync says that its writes were lost.
bool syncfs_tells_of_failed_writes(const char* release);

// True when updates of archives beside the directory open as `anchor` may
// share their syncs: its file system's sync suffices, and this kernel's
// syncfs tells of failed writes (the two above).
bool syncs_may_be_shared(int anchor);

// The file operations of one update, on `shared`'s disk, whose syncs are
// shared with the other updates of the run.  One object a thread.
class SharedSyncOps final : public FileOps {
 public:
  explicit SharedSyncOps(SharedSyncs& shared) : shared_(shared), disk_(shared.disk()) {}

  int open(const std::string& path, int flags, mode_t mode = 0) override;
  int close(int fd) override { return disk_.close(fd); }
  ssize_t pread(int fd, void* data, std::size_t size, std::uint64_t offset) override {
    return disk_.pread(fd, data, size, offset);
  }
  ssize_t pwrite(int fd, const void* data, std::size_t size, std::uint64_t offset) override;
  ssize_t pwritev(int fd, const struct iovec* iov, int count, std::uint64_t offset) override;
  int fsync(int fd) override;
  int syncfs(int fd) override;
  int ftruncate(int fd, std::uint64_t length) override;
  int fstat(int fd, struct stat* st) override { return disk_.fstat(fd, st); }
  int lstat(const std::string& path, struct stat* st) override { return disk_.lstat(path, st); }
  int futimens(int fd, const struct timespec times[2]) override;
  int fchown(int fd, uid_t uid, gid_t gid) override;
  int fchmod(int fd, mode_t mode) override;
  int unlink(const std::string& path) override;
  int rename(const std::string& from, const std::string& to, bool replace) override;
  ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) override {
    return disk_.fgetxattr(fd, name, value, size);
  }
  int fsetxattr(int fd, const char* name, const void* value, std::size_t size) override;
  int fremovexattr(int fd, const char* name) override;
  int copy_range(int in, int out, std::uint64_t offset, std::uint64_t length) override;
  bool copy_xattrs(int in, int out, const char* except) override;
  uid_t user() override { return disk_.user(); }

 private:
  // fsync(fd), or syncfs(fd) with `whole`, through the shared syncs.
  int sync(int fd, bool whole);

  SharedSyncs& shared_;
  FileOps& disk_;
  // Something was changed (or may have been) since this update's last
  // round; at first, what came before it is not known.
  bool changed_ = true;
};
