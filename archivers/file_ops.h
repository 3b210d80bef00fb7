// The file operations that an update and its recovery make, behind one
// small interface: the journal, the in-place writer, the copy beside the
// archive and the recovery of a crashed update call nothing else that
// changes a file.  system_file_ops() makes the real system calls; the tests
// put a simulated disk behind it that fails, or stops the machine, at any
// call.
//
// Each function returns what its system call of the same name returns and
// sets errno as it does.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "services/unique_fd.h"

class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open(const std::string& path, int flags, mode_t mode = 0) = 0;
  virtual int close(int fd) = 0;
  virtual ssize_t pread(int fd, void* data, std::size_t size, std::uint64_t offset) = 0;
  virtual ssize_t pwrite(int fd, const void* data, std::size_t size, std::uint64_t offset) = 0;
  // One write of the pieces `iov`, in order: each page of the file that it
  // writes is written whole before writeback may take it.
  virtual ssize_t pwritev(int fd, const struct iovec* iov, int count, std::uint64_t offset) = 0;
  virtual int fsync(int fd) = 0;
  // Puts every change to every file and directory of the file system that
  // holds `fd` on disk (Linux's syncfs).
  virtual int syncfs(int fd) = 0;
  virtual int ftruncate(int fd, std::uint64_t length) = 0;
  virtual int fstat(int fd, struct stat* st) = 0;
  virtual int lstat(const std::string& path, struct stat* st) = 0;
  virtual int futimens(int fd, const struct timespec times[2]) = 0;
  virtual int fchown(int fd, uid_t uid, gid_t gid) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual int unlink(const std::string& path) = 0;
  // rename() that never replaces `to` when `replace` is false.
  virtual int rename(const std::string& from, const std::string& to, bool replace) = 0;
  virtual ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) = 0;
  virtual int fsetxattr(int fd, const char* name, const void* value, std::size_t size) = 0;
  virtual int fremovexattr(int fd, const char* name) = 0;
  // Copies `length` bytes from `in` to `out` at the same offsets: in the
  // kernel where it can.  0, or -1 with errno.
  virtual int copy_range(int in, int out, std::uint64_t offset, std::uint64_t length) = 0;
  // Gives `out` the extended attributes of `in` (ACLs among them) but
  // `except`; false when one could not be read or set.
  virtual bool copy_xattrs(int in, int out, const char* except) = 0;
  // The user the calls are made as (geteuid()).
  virtual uid_t user() = 0;
};

// The real file system.
FileOps& system_file_ops();

// Closes a descriptor through `ops`, so that a simulated disk sees (and
// may fail) each close.
class OpsClose {
 public:
  OpsClose() = default;
  // Implicit, so that a descriptor of `ops` reads OpsFd(ops, fd).
  OpsClose(FileOps& ops) : ops_(&ops) {}
  int operator()(int fd) const { return ops_->close(fd); }

 private:
  FileOps* ops_ = nullptr;
};

// A descriptor of `ops`, closed through it at the end of scope.
using OpsFd = FdOwner<OpsClose>;

// Reads `size` bytes at `offset`, resuming after short reads; the count
// (fewer only at the end of the file), or -1.
ssize_t read_at(FileOps& ops, int fd, char* data, std::size_t size, std::uint64_t offset);
// Writes all `size` bytes at `offset`; false with errno when it cannot.
bool write_at(FileOps& ops, int fd, const char* data, std::size_t size, std::uint64_t offset);
// Writes all the pieces of `iov` at `offset`, in as few pwritev calls as
// the kernel allows (it may change `iov`); false with errno when it cannot.
bool write_all_at(FileOps& ops, int fd, struct iovec* iov, int count, std::uint64_t offset);
// The file size limit of this process (RLIMIT_FSIZE) in bytes, or
// UINT64_MAX.  A write it cuts short may end anywhere: the update and the
// rollback check it before they write.
std::uint64_t file_size_limit();
// Syncs the directory holding `path`, so that a name made or removed in
// it is on disk.
bool sync_directory(FileOps& ops, const std::string& path);
