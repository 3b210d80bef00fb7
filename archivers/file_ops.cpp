/*
 * Makes the real system calls behind FileOps, and builds on that interface the loops that turn
 * partial transfers into whole ones. SystemFileOps repeats an open, read or write that a signal
 * interrupted, but hands a short count back; read_at, write_at and write_all_at go on from where
 * it stopped. These helpers reach the disk through the ops they are given, so they run the same on
 * a simulated one.
 */
#include "archivers/file_ops.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "services/paths.h"

namespace {

constexpr std::size_t kCopyBuffer = 1 << 20;

class SystemFileOps final : public FileOps {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    int fd;
    while ((fd = ::open(path.c_str(), flags | O_CLOEXEC, mode)) < 0 && errno == EINTR) {
    }
    return fd;
  }
  // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
  // one that another thread has just opened.
  int close(int fd) override { return ::close(fd); }
  ssize_t pread(int fd, void* data, std::size_t size, std::uint64_t offset) override {
    ssize_t n;
    while ((n = ::pread(fd, data, size, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
    }
    return n;
  }
  ssize_t pwrite(int fd, const void* data, std::size_t size, std::uint64_t offset) override {
    ssize_t n;
    while ((n = ::pwrite(fd, data, size, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
    }
    return n;
  }
  ssize_t pwritev(int fd, const struct iovec* iov, int count, std::uint64_t offset) override {
    ssize_t n;
    while ((n = ::pwritev(fd, iov, count, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
    }
    return n;
  }
  int fsync(int fd) override { return ::fsync(fd); }
  int syncfs(int fd) override { return ::syncfs(fd); }
  int ftruncate(int fd, std::uint64_t length) override {
    return ::ftruncate(fd, static_cast<off_t>(length));
  }
  int fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int lstat(const std::string& path, struct stat* st) override { return ::lstat(path.c_str(), st); }
  int futimens(int fd, const struct timespec times[2]) override { return ::futimens(fd, times); }
  int fchown(int fd, uid_t uid, gid_t gid) override { return ::fchown(fd, uid, gid); }
  int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int unlink(const std::string& path) override { return ::unlink(path.c_str()); }
  int rename(const std::string& from, const std::string& to, bool replace) override {
    // With RENAME_NOREPLACE the kernel checks and renames in one step: an existing `to` gives
    // EEXIST, and no file can slip in between.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), replace ? 0 : RENAME_NOREPLACE);
  }
  ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) override {
    return ::fgetxattr(fd, name, value, size);
  }
  int fsetxattr(int fd, const char* name, const void* value, std::size_t size) override {
    return ::fsetxattr(fd, name, value, size, 0);
  }
  int fremovexattr(int fd, const char* name) override { return ::fremovexattr(fd, name); }

  // Both offsets start equal and advance by the same counts, so bytes land in `out` where they
  // stood in `in`. The kernel may copy less than asked; the loop then asks for the rest.
  int copy_range(int in, int out, std::uint64_t offset, std::uint64_t length) override {
    off_t in_offset = static_cast<off_t>(offset), out_offset = static_cast<off_t>(offset);
    const off_t end = static_cast<off_t>(offset + length);
    while (in_offset < end) {
      const ssize_t n =
          copy_file_range(in, &in_offset, out, &out_offset, static_cast<std::size_t>(end - in_offset), 0);
      if (n > 0) continue;
      if (n == 0) {
        errno = EIO;  // the file is shorter than it was
        return -1;
      }
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return -1;
      // No copy in the kernel between these two files: through a buffer.
      std::vector<char> buffer(kCopyBuffer);
      // Takes over at the offsets the kernel copy reached and runs to the end, so the kernel is
      // not asked again. With 2.5 MiB left, it moves 1 MiB, 1 MiB and 512 KiB.
      while (in_offset < end) {
        const std::size_t want =
            std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(end - in_offset));
        const ssize_t got = read_at(*this, in, buffer.data(), want, static_cast<std::uint64_t>(in_offset));
        if (got < 0) return -1;
        if (got == 0) {
          errno = EIO;
          return -1;
        }
        if (!write_at(*this, out, buffer.data(), static_cast<std::size_t>(got),
                      static_cast<std::uint64_t>(out_offset)))
          return -1;
        in_offset += got;
        out_offset += got;
      }
    }
    return 0;
  }

  uid_t user() override { return geteuid(); }

  bool copy_xattrs(int in, int out, const char* except) override {
    ssize_t size = ::flistxattr(in, nullptr, 0);
    // A file system without extended attributes leaves nothing to copy, which counts as success.
    if (size == 0 || (size < 0 && errno == ENOTSUP)) return true;
    if (size < 0) return false;
    std::vector<char> names(static_cast<std::size_t>(size));
    // The list may have changed since it was measured: a longer one fails with ERANGE, a shorter
    // one ends the walk below at the new size.
    size = ::flistxattr(in, names.data(), names.size());
    if (size < 0) return false;
    bool all = true;
    std::vector<char> value;
    // Names lie end to end, each with its closing null. One that fails makes the result false, but
    // the rest are still tried.
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
      if (std::strcmp(name, except) == 0) continue;
      const ssize_t length = ::fgetxattr(in, name, nullptr, 0);
      value.resize(static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
      // A value whose length changed between the two reads counts as failed and is not set.
      if (length < 0 || ::fgetxattr(in, name, value.data(), value.size()) != length ||
          ::fsetxattr(out, name, value.data(), value.size(), 0) != 0)
        all = false;
    }
    return all;
  }
};

}  // namespace

FileOps& system_file_ops() {
  static SystemFileOps ops;  // stateless: one is enough
  return ops;
}

ssize_t read_at(FileOps& ops, int fd, char* data, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ops.pread(fd, data + done, size - done, offset + done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool write_at(FileOps& ops, int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ops.pwrite(fd, data, size, offset);
    if (n < 0) return false;
    // Nothing written and no error: without this the loop could repeat the same call for ever.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Leading empty pieces are dropped first: a call with only those would return 0, which the loop
// takes for a failure.
bool write_all_at(FileOps& ops, int fd, struct iovec* iov, int count, std::uint64_t offset) {
  while (count > 0 && iov->iov_len == 0) ++iov, --count;
  while (count > 0) {
    // The kernel refuses more than IOV_MAX pieces in a call, so a longer list goes out in several.
    const ssize_t n = ops.pwritev(fd, iov, std::min(count, IOV_MAX), offset);
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    offset += static_cast<std::uint64_t>(n);
    std::size_t left = static_cast<std::size_t>(n);
    // Steps past the pieces written whole, and empty ones after them, then trims the one cut
    // short. For pieces of 10 and 20 bytes and n = 15, the first is passed with 5 left over, and
    // the second goes on at its byte 5 with 15 to write.
    for (; count > 0 && left >= iov->iov_len; ++iov, --count) left -= iov->iov_len;
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

std::uint64_t file_size_limit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool sync_directory(FileOps& ops, const std::string& path) {
  OpsFd dir(ops, ops.open(directory_of(path), O_RDONLY | O_DIRECTORY));
  if (!dir) return false;
  if (ops.fsync(dir.get()) != 0) return false;
  return dir.reset() == 0;
}
