#include "archivers/shared_syncs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

bool syncs_of_file_system_suffice(int fd) {
  // Their magic numbers (statfs(2)).
  static constexpr unsigned long kKnown[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // XFS
      0x9123683E,  // Btrfs
      0xF2F52010,  // F2FS
      0x01021994,  // tmpfs
  };
  struct statfs fs {};
  if (fd < 0 || fstatfs(fd, &fs) != 0) return false;
  const unsigned long type = static_cast<unsigned long>(fs.f_type);
  return std::find(std::begin(kKnown), std::end(kKnown), type) != std::end(kKnown);
}

SharedSyncs::SharedSyncs(FileOps& disk, int anchor) : disk_(disk), anchor_(anchor) {
  struct stat st {};
  if (anchor < 0 || disk_.fstat(anchor, &st) != 0) failed_ = true;
  device_ = st.st_dev;
}

int SharedSyncs::sync(int fd, dev_t device, bool whole, bool& everything) {
  std::unique_lock lock(mutex_);
  // The file's own sync: on another file system, or since a round failed.
  // It stands for nothing else this thread changed, even as a syncfs: that
  // of another file system, or one whose descriptor was opened too late to
  // be told of every failed write.
  const auto own = [&] {
    ++own_syncs_;
    lock.unlock();
    everything = false;
    return whole ? disk_.syncfs(fd) : disk_.fsync(fd);
  };
  if (device != device_ || failed_) return own();
  const std::uint64_t mine = ++asked_;
  while (done_ < mine && !failed_) {
    if (syncing_) {
      round_ended_.wait(lock);
      continue;
    }
    // This thread makes the next round, for every sync asked for so far.
    syncing_ = true;
    const std::uint64_t covered = asked_;
    lock.unlock();
    const bool synced = disk_.syncfs(anchor_) == 0;
    lock.lock();
    syncing_ = false;
    ++rounds_;
    if (synced) done_ = covered;
    else failed_ = true;
    round_ended_.notify_all();
  }
  if (done_ < mine) return own();  // a round failed before this one was done
  everything = true;
  return 0;
}

std::uint64_t SharedSyncs::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::uint64_t SharedSyncs::rounds() const {
  std::lock_guard lock(mutex_);
  return rounds_;
}

std::uint64_t SharedSyncs::own_syncs() const {
  std::lock_guard lock(mutex_);
  return own_syncs_;
}

bool syncfs_tells_of_failed_writes(const char* release) {
  unsigned major = 0, minor = 0;
  if (std::sscanf(release, "%u.%u", &major, &minor) != 2) return false;
  return major > 5 || (major == 5 && minor >= 17);
}

bool syncs_may_be_shared(int anchor) {
  struct utsname system {};
  return syncs_of_file_system_suffice(anchor) && uname(&system) == 0 &&
         syncfs_tells_of_failed_writes(system.release);
}

namespace {

// The device of `fd`, or -1 when it cannot be told (then the file's own
// sync).
dev_t device_of(FileOps& disk, int fd) {
  struct stat st {};
  return disk.fstat(fd, &st) == 0 ? st.st_dev : static_cast<dev_t>(-1);
}

}  // namespace

int SharedSyncOps::open(const std::string& path, int flags, mode_t mode) {
  if (flags & (O_CREAT | O_TRUNC)) changed_ = true;
  return disk_.open(path, flags, mode);
}

ssize_t SharedSyncOps::pwrite(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  changed_ = true;
  return disk_.pwrite(fd, data, size, offset);
}

ssize_t SharedSyncOps::pwritev(int fd, const struct iovec* iov, int count, std::uint64_t offset) {
  changed_ = true;
  return disk_.pwritev(fd, iov, count, offset);
}

int SharedSyncOps::fsync(int fd) { return sync(fd, false); }

int SharedSyncOps::syncfs(int fd) { return sync(fd, true); }

int SharedSyncOps::sync(int fd, bool whole) {
  const dev_t device = device_of(disk_, fd);
  // Nothing changed since this update's last round, which began after
  // every change it made: all of them on the anchor's file system are
  // already on disk (a round syncs no other).
  if (!whole && !changed_ && shared_.anchored_on(device)) return 0;
  bool everything = false;
  const int result = shared_.sync(fd, device, whole, everything);
  if (result == 0 && everything) changed_ = false;
  return result;
}

int SharedSyncOps::ftruncate(int fd, std::uint64_t length) {
  changed_ = true;
  return disk_.ftruncate(fd, length);
}

int SharedSyncOps::futimens(int fd, const struct timespec times[2]) {
  changed_ = true;
  return disk_.futimens(fd, times);
}

int SharedSyncOps::fchown(int fd, uid_t uid, gid_t gid) {
  changed_ = true;
  return disk_.fchown(fd, uid, gid);
}

int SharedSyncOps::fchmod(int fd, mode_t mode) {
  changed_ = true;
  return disk_.fchmod(fd, mode);
}

int SharedSyncOps::unlink(const std::string& path) {
  changed_ = true;
  return disk_.unlink(path);
}

int SharedSyncOps::rename(const std::string& from, const std::string& to, bool replace) {
  changed_ = true;
  return disk_.rename(from, to, replace);
}

int SharedSyncOps::fsetxattr(int fd, const char* name, const void* value, std::size_t size) {
  changed_ = true;
  return disk_.fsetxattr(fd, name, value, size);
}

int SharedSyncOps::fremovexattr(int fd, const char* name) {
  changed_ = true;
  return disk_.fremovexattr(fd, name);
}

int SharedSyncOps::copy_range(int in, int out, std::uint64_t offset, std::uint64_t length) {
  changed_ = true;
  return disk_.copy_range(in, out, offset, length);
}

bool SharedSyncOps::copy_xattrs(int in, int out, const char* except) {
  changed_ = true;
  return disk_.copy_xattrs(in, out, except);
}
