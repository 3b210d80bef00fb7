// A disk in memory behind the file operations, for tests: it fails any one
// call, or stops the machine at any call, and then comes back with the
// writes that were not synced partly lost.
//
// What it keeps: files (inodes with their bytes, mode, owner and extended
// attributes) under full path names, and directories (only those made with
// add_directory).  What a crash keeps of each file: its bytes and
// attributes as of its last fsync, then some of the changes made since (as
// Loss says); of each directory: the names as of its last fsync, or all of
// them.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "archivers/file_ops.h"

// Which of the changes since the last sync survive a crash.
enum class Loss {
  kEverything,  // no change since the last sync of the file or directory
  kNothing,     // every change
  kFirstHalf,   // the first half of each file's changes; every name
  kEveryOther,  // every other change of each file; the names as last synced
  kTornSectors,  // every write torn at 512-byte sectors: of each three sectors of
                 // the file, the first zero, the second new, the third as before;
                 // every name
};
inline constexpr Loss kLosses[] = {Loss::kEverything, Loss::kNothing, Loss::kFirstHalf,
                                   Loss::kEveryOther, Loss::kTornSectors};
const char* loss_name(Loss loss);

class SimulatedDisk final : public FileOps {
 public:
  SimulatedDisk();

  // Setting up, outside the count of calls; everything made here is on disk.
  void add_directory(const std::string& path);
  void put(const std::string& path, const std::string& bytes, mode_t mode = 0644, uid_t uid = 1000);
  void link(const std::string& from, const std::string& to);
  void set_owner(const std::string& path, uid_t uid, mode_t mode);
  // A name that is neither file nor directory (S_IFIFO, S_IFLNK, S_IFCHR):
  // lstat says so; open fails with ENXIO, or ELOOP with O_NOFOLLOW.
  void put_special(const std::string& path, mode_t type);
  // The user the calls are made as (for futimens, which only the owner may
  // make with explicit times, or root).
  void act_as(uid_t uid) { caller_ = uid; }

  // Looking, outside the count of calls.
  bool exists(const std::string& path) const;
  std::string contents(const std::string& path) const;
  std::vector<std::string> names_in(const std::string& directory) const;

  // Faults.  `n` counts from 1, over the calls made from now on.
  void fail_call(long n, int error);
  void crash_at(long n);
  // Call n, if it is a write, writes only its first `bytes` bytes and
  // says so, as a file system may.
  void cut_write(long n, std::size_t bytes);
  long calls() const { return calls_; }
  // The writes made so far: the number of each call, and its length.
  const std::map<long, std::size_t>& writes() const { return writes_; }
  // How many bytes pread has given so far.
  std::uint64_t bytes_read() const { return bytes_read_; }
  // How many times open was called on `path`.
  long opens_of(const std::string& path) const;
  bool crashed() const { return crashed_; }
  // The machine comes back: every descriptor closed, unsynced changes kept
  // as `loss` says, files without a name gone.
  void power_loss(Loss loss);

  int open(const std::string& path, int flags, mode_t mode = 0) override;
  int close(int fd) override;
  ssize_t pread(int fd, void* data, std::size_t size, std::uint64_t offset) override;
  ssize_t pwrite(int fd, const void* data, std::size_t size, std::uint64_t offset) override;
  ssize_t pwritev(int fd, const struct iovec* iov, int count, std::uint64_t offset) override;
  int fsync(int fd) override;
  int syncfs(int fd) override;
  int ftruncate(int fd, std::uint64_t length) override;
  int fstat(int fd, struct stat* st) override;
  int lstat(const std::string& path, struct stat* st) override;
  int futimens(int fd, const struct timespec times[2]) override;
  int fchown(int fd, uid_t uid, gid_t gid) override;
  int fchmod(int fd, mode_t mode) override;
  int unlink(const std::string& path) override;
  int rename(const std::string& from, const std::string& to, bool replace) override;
  ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) override;
  int fsetxattr(int fd, const char* name, const void* value, std::size_t size) override;
  int fremovexattr(int fd, const char* name) override;
  int copy_range(int in, int out, std::uint64_t offset, std::uint64_t length) override;
  bool copy_xattrs(int in, int out, const char* except) override;
  uid_t user() override { return caller_; }

 private:
  // A change to a file since its last sync.
  struct Change {
    enum Kind { kWrite, kTruncate, kSetXattr, kRemoveXattr } kind;
    std::uint64_t offset = 0;  // kWrite; the length for kTruncate
    std::string bytes;         // kWrite: the bytes; xattrs: the value
    std::string name;          // xattrs
  };
  struct Inode {
    std::string data, synced_data;
    std::map<std::string, std::string> xattrs, synced_xattrs;
    std::vector<Change> changes;
    mode_t mode = 0644;
    uid_t uid = 0;
    gid_t gid = 0;
    struct timespec mtime {};
  };
  struct Descriptor {
    long inode = -1;        // -1 for a directory
    std::string directory;  // for a directory
  };

  // Counts a call; false (errno set) when it is to fail.
  bool call();
  // The bytes a write that call() just counted writes of its `bytes`.
  void cut_short(std::string& bytes) const;
  Inode* inode_of(int fd);
  // Fills `st` for the inode `id` (-1: a directory).
  void stat_of(long id, struct stat* st) const;
  void apply(Inode& inode, const Change& change, bool to_synced);
  // A write that reached the disk sector by sector (Loss::kTornSectors).
  void apply_torn(Inode& inode, const Change& change);
  void change(Inode& inode, Change c);

  std::map<long, Inode> inodes_;
  std::map<std::string, long> names_, synced_names_;
  std::set<std::string> directories_;
  std::map<std::string, mode_t> specials_;
  std::map<std::string, long> opens_;
  std::map<int, Descriptor> fds_;
  int next_fd_ = 3;
  long next_inode_ = 100;
  uid_t caller_ = 1000;
  long calls_ = 0;
  std::uint64_t bytes_read_ = 0;
  long fail_at_ = 0;
  int fail_error_ = 0;
  long crash_at_ = 0;
  long cut_at_ = 0;
  std::map<long, std::size_t> writes_;
  std::size_t cut_bytes_ = 0;
  bool crashed_ = false;
};
