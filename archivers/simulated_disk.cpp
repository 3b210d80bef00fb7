/*
 * Keeps a small file system in memory in two states: the live one that calls see, and the synced
 * one that a power loss falls back on. Operations that alter bytes or extended attributes go
 * through change(), which updates the live inode and queues the change; fsync and syncfs copy live
 * to synced and empty the queue. power_loss() replays a chosen part of the queue on the synced
 * state, which then becomes the live one. The file operations here first pass call(), whose count
 * decides where a planned failure, crash or cut strikes, so plans must be set beforehand.
 */
#include "archivers/simulated_disk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "services/paths.h"

const char* loss_name(Loss loss) {
  switch (loss) {
    case Loss::kEverything: return "every unsynced change lost";
    case Loss::kNothing: return "nothing lost";
    case Loss::kFirstHalf: return "the first half of each file's changes kept";
    case Loss::kEveryOther: return "every other change kept, names as synced";
    case Loss::kTornSectors: return "every write torn at its sectors";
  }
  return "?";
}

SimulatedDisk::SimulatedDisk() { directories_.insert("/"); }

void SimulatedDisk::add_directory(const std::string& path) { directories_.insert(path); }

// Sets up a file as if it had long been on disk: bytes and name go into both states with nothing
// queued, so any power loss leaves it as put. It does not pass call(), so it does not shift the
// numbers of planned failures.
void SimulatedDisk::put(const std::string& path, const std::string& bytes, mode_t mode, uid_t uid) {
  const long id = next_inode_++;
  Inode& inode = inodes_[id];
  inode.data = inode.synced_data = bytes;
  inode.mode = mode;
  inode.uid = uid;
  inode.mtime.tv_sec = 1000000000;
  names_[path] = synced_names_[path] = id;
}

// A hard link: both names lead to one inode, so a write through either shows in both. `from` must
// exist, as at() throws otherwise.
void SimulatedDisk::link(const std::string& from, const std::string& to) {
  names_[to] = synced_names_[to] = names_.at(from);
}

void SimulatedDisk::set_owner(const std::string& path, uid_t uid, mode_t mode) {
  Inode& inode = inodes_.at(names_.at(path));
  inode.uid = uid;
  inode.mode = mode;
}

void SimulatedDisk::put_special(const std::string& path, mode_t type) { specials_[path] = type; }

long SimulatedDisk::opens_of(const std::string& path) const {
  const auto found = opens_.find(path);
  return found == opens_.end() ? 0 : found->second;
}

bool SimulatedDisk::exists(const std::string& path) const { return names_.count(path) > 0; }

// A missing file gives the same empty string as an empty one; exists() tells them apart.
std::string SimulatedDisk::contents(const std::string& path) const {
  const auto found = names_.find(path);
  return found == names_.end() ? std::string() : inodes_.at(found->second).data;
}

std::vector<std::string> SimulatedDisk::names_in(const std::string& directory) const {
  std::vector<std::string> names;
  for (const auto& [path, id] : names_)
    if (directory_of(path) == directory) names.push_back(path.substr(path.rfind('/') + 1));
  return names;
}

// `n` counts from the present, and 1 means the very next call: with calls_ at 5, fail_call(1) sets
// 6, which call() reaches on its next increment. Only that one call fails; the calls after it go
// on as usual.
void SimulatedDisk::fail_call(long n, int error) {
  fail_at_ = calls_ + n;
  fail_error_ = error;
}

void SimulatedDisk::crash_at(long n) { crash_at_ = calls_ + n; }

// Takes effect only if the `n`th call from now is a pwrite or pwritev, as these alone ask
// cut_short(). A write no longer than `bytes` stays whole.
void SimulatedDisk::cut_write(long n, std::size_t bytes) {
  cut_at_ = calls_ + n;
  cut_bytes_ = bytes;
}

void SimulatedDisk::cut_short(std::string& bytes) const {
  if (calls_ == cut_at_ && bytes.size() > cut_bytes_) bytes.resize(cut_bytes_);
}

// Counts the call and says whether it may go on; on false, errno is set and the caller must return
// its failure before touching any state. A crash comes before a planned failure when both fall on
// the same call.
bool SimulatedDisk::call() {
  ++calls_;
  // With >=, and crashed_ staying set, every later call fails too until power_loss() starts the
  // disk again.
  if (crash_at_ != 0 && calls_ >= crash_at_) crashed_ = true;
  if (crashed_) {
    errno = EIO;
    return false;
  }
  if (calls_ == fail_at_) {
    errno = fail_error_;
    return false;
  }
  return true;
}

// Carries out one change on the live or the synced copy. The two can differ in length, since a
// replay may have left out earlier changes, so nothing here relies on the size the file had when
// the change was made.
void SimulatedDisk::apply(Inode& inode, const Change& c, bool to_synced) {
  std::string& data = to_synced ? inode.synced_data : inode.data;
  auto& xattrs = to_synced ? inode.synced_xattrs : inode.xattrs;
  switch (c.kind) {
    case Change::kWrite:
      // A write past the end fills the gap with zeros: two bytes at offset 5 of a 3-byte file make
      // it 7 long, with bytes 3 and 4 zero.
      if (data.size() < c.offset + c.bytes.size()) data.resize(c.offset + c.bytes.size(), '\0');
      std::memcpy(data.data() + c.offset, c.bytes.data(), c.bytes.size());
      break;
    case Change::kTruncate:
      // For a truncation, offset holds the new length; a longer one extends the file with zeros.
      data.resize(c.offset, '\0');
      break;
    case Change::kSetXattr:
      xattrs[c.name] = c.bytes;
      break;
    case Change::kRemoveXattr:
      xattrs.erase(c.name);
      break;
  }
}

void SimulatedDisk::change(Inode& inode, Change c) {
  apply(inode, c, false);
  inode.changes.push_back(std::move(c));
}

// Replays a write on the synced bytes as if power failed midway. Sectors are numbered from the
// start of the file, not of the write: those with remainder 0 by 3 become zeros, 1 get the new
// bytes, 2 keep what was there. So 1000 bytes at offset 300 zero 300 to 511, put new bytes at 512
// to 1023, and leave 1024 to 1299 alone.
void SimulatedDisk::apply_torn(Inode& inode, const Change& c) {
  constexpr std::uint64_t kSector = 512;
  std::string& data = inode.synced_data;
  const std::uint64_t end = c.offset + c.bytes.size();
  for (std::uint64_t at = c.offset; at < end;) {
    const std::uint64_t sector = at / kSector;
    const std::uint64_t to = std::min(end, (sector + 1) * kSector);
    const std::size_t n = static_cast<std::size_t>(to - at);
    // A sector left alone does not lengthen the file either, so a write that extends it may end
    // short.
    if (sector % 3 != 2) {
      if (data.size() < to) data.resize(static_cast<std::size_t>(to), '\0');
      if (sector % 3 == 0) std::memset(data.data() + at, 0, n);
      else std::memcpy(data.data() + at, c.bytes.data() + (at - c.offset), n);
    }
    at = to;
  }
}

// Ends the run and starts the disk again with what survived. Queued changes are replayed in the
// order they were made, so a later one kept still overwrites an earlier one.
void SimulatedDisk::power_loss(Loss loss) {
  for (auto& [id, inode] : inodes_) {
    for (std::size_t i = 0; i < inode.changes.size(); ++i) {
      if (loss == Loss::kTornSectors) {
        if (inode.changes[i].kind == Change::kWrite) apply_torn(inode, inode.changes[i]);
        else apply(inode, inode.changes[i], true);
        continue;
      }
      // Of three queued changes, the first half keeps numbers 0 and 1, as (3 + 1) / 2 is 2, and
      // every other keeps 0 and 2. A lone change survives both. When everything is lost, none is
      // kept.
      const bool kept = loss == Loss::kNothing ||
                        (loss == Loss::kFirstHalf && i < (inode.changes.size() + 1) / 2) ||
                        (loss == Loss::kEveryOther && i % 2 == 0);
      if (kept) apply(inode, inode.changes[i], true);
    }
    inode.changes.clear();
    inode.data = inode.synced_data;
    inode.xattrs = inode.synced_xattrs;
  }
  // In these cases unsynced creations, renames and unlinks survive even where the file's bytes did
  // not, so a new name may lead to half-written contents. Otherwise names go back to the last sync
  // of their directory or of the file system.
  if (loss == Loss::kNothing || loss == Loss::kFirstHalf || loss == Loss::kTornSectors)
    synced_names_ = names_;
  names_ = synced_names_;
  // Inodes without a name can go only now: until here a synced name could still have brought an
  // unlinked file back, or an open descriptor used it.
  std::set<long> named;
  for (const auto& [path, id] : names_) named.insert(id);
  for (auto it = inodes_.begin(); it != inodes_.end();)
    it = named.count(it->first) ? std::next(it) : inodes_.erase(it);
  fds_.clear();
  crashed_ = false;
  // calls_ runs on, so plans made after this still count from the present.
  crash_at_ = fail_at_ = cut_at_ = 0;
}

// The inode behind a descriptor, or nullptr with errno set: EBADF when it is not open, EISDIR when
// it stands for a directory, which is stored with inode -1.
SimulatedDisk::Inode* SimulatedDisk::inode_of(int fd) {
  const auto found = fds_.find(fd);
  if (found == fds_.end() || found->second.inode < 0) {
    errno = found == fds_.end() ? EBADF : EISDIR;
    return nullptr;
  }
  return &inodes_.at(found->second.inode);
}

int SimulatedDisk::open(const std::string& path, int flags, mode_t mode) {
  if (!call()) return -1;
  // Counted before any check, so opens_of() includes attempts that fail below, but not those
  // call() refused.
  ++opens_[path];
  // Special paths never open. Creating exclusively finds the name taken; a symbolic link with
  // O_NOFOLLOW gives ELOOP, and the rest ENXIO.
  if (const auto special = specials_.find(path); special != specials_.end()) {
    if ((flags & O_CREAT) && (flags & O_EXCL))
      errno = EEXIST;
    else
      errno = S_ISLNK(special->second) && (flags & O_NOFOLLOW) ? ELOOP : ENXIO;
    return -1;
  }
  if (flags & O_DIRECTORY) {
    if (!directories_.count(path)) {
      errno = ENOENT;
      return -1;
    }
    fds_[next_fd_] = Descriptor{-1, path};
    return next_fd_++;
  }
  if (directories_.count(path)) {
    errno = EISDIR;
    return -1;
  }
  if (!directories_.count(directory_of(path))) {
    errno = ENOENT;
    return -1;
  }
  auto found = names_.find(path);
  if (found != names_.end() && (flags & O_CREAT) && (flags & O_EXCL)) {
    errno = EEXIST;
    return -1;
  }
  if (found == names_.end()) {
    if (!(flags & O_CREAT)) {
      errno = ENOENT;
      return -1;
    }
    // The new name enters the live names alone: until its directory or the file system is synced,
    // a power loss may take the file away, even if its own bytes were synced.
    const long id = next_inode_++;
    Inode& inode = inodes_[id];
    inode.mode = mode & 07777;
    inode.uid = caller_;
    found = names_.emplace(path, id).first;
  }
  // Truncation on open is queued like ftruncate, so a power loss can undo it and bring the old
  // bytes back.
  if (flags & O_TRUNC) change(inodes_.at(found->second), {Change::kTruncate, 0, "", ""});
  fds_[next_fd_] = Descriptor{found->second, ""};
  return next_fd_++;
}

int SimulatedDisk::close(int fd) {
  if (!call()) {
    fds_.erase(fd);  // closed all the same, as close() does
    return -1;
  }
  if (!fds_.erase(fd)) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

ssize_t SimulatedDisk::pread(int fd, void* data, std::size_t size, std::uint64_t offset) {
  if (!call()) return -1;
  Inode* inode = inode_of(fd);
  if (!inode) return -1;
  if (offset >= inode->data.size()) return 0;
  const std::size_t n = std::min<std::size_t>(size, inode->data.size() - offset);
  std::memcpy(data, inode->data.data() + offset, n);
  bytes_read_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t SimulatedDisk::pwrite(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  if (!call()) return -1;
  Inode* inode = inode_of(fd);
  if (!inode) return -1;
  std::string bytes(static_cast<const char*>(data), size);
  // The size asked for, under this call's number, noted before cut_short() can lessen it.
  writes_[calls_] = size;
  cut_short(bytes);
  const std::size_t written = bytes.size();
  change(*inode, {Change::kWrite, offset, std::move(bytes), ""});
  // A cut write succeeds with a short count, and the caller has to write the rest itself.
  return static_cast<ssize_t>(written);
}

ssize_t SimulatedDisk::pwritev(int fd, const struct iovec* iov, int count, std::uint64_t offset) {
  if (!call()) return -1;
  Inode* inode = inode_of(fd);
  if (!inode) return -1;
  // One change, as one call: a crash keeps all of it or none (or tears it
  // at its sectors).
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
  writes_[calls_] = bytes.size();
  cut_short(bytes);
  const std::size_t size = bytes.size();
  change(*inode, {Change::kWrite, offset, std::move(bytes), ""});
  return static_cast<ssize_t>(size);
}

// On a file, syncs its bytes and attributes but not its name; on a directory, the names directly
// in it but no file's contents. A new file needs both to outlast the loss of every unsynced
// change.
int SimulatedDisk::fsync(int fd) {
  if (!call()) return -1;
  const auto found = fds_.find(fd);
  if (found == fds_.end()) {
    errno = EBADF;
    return -1;
  }
  if (found->second.inode < 0) {
    const std::string& dir = found->second.directory;
    // Old synced names go first, so that unlinks and renames away from the directory are synced
    // too. After a rename from /a/f to /b/f with only /b synced, losing everything unsynced leaves
    // the file under both names.
    for (auto it = synced_names_.begin(); it != synced_names_.end();)
      it = directory_of(it->first) == dir ? synced_names_.erase(it) : std::next(it);
    for (const auto& [path, id] : names_)
      if (directory_of(path) == dir) synced_names_[path] = id;
    return 0;
  }
  Inode& inode = inodes_.at(found->second.inode);
  inode.synced_data = inode.data;
  inode.synced_xattrs = inode.xattrs;
  inode.changes.clear();
  return 0;
}

// Any open descriptor will do, a directory's included, since the sync covers every name and every
// inode.
int SimulatedDisk::syncfs(int fd) {
  if (!call()) return -1;
  if (!fds_.count(fd)) {
    errno = EBADF;
    return -1;
  }
  synced_names_ = names_;
  for (auto& [id, inode] : inodes_) {
    inode.synced_data = inode.data;
    inode.synced_xattrs = inode.xattrs;
    inode.changes.clear();
  }
  return 0;
}

int SimulatedDisk::ftruncate(int fd, std::uint64_t length) {
  if (!call()) return -1;
  Inode* inode = inode_of(fd);
  if (!inode) return -1;
  change(*inode, {Change::kTruncate, length, "", ""});
  return 0;
}

void SimulatedDisk::stat_of(long id, struct stat* st) const {
  std::memset(st, 0, sizeof *st);
  // One device for everything, so SharedSyncs finds each file here on its anchor's file system.
  st->st_dev = 42;
  if (id < 0) {
    st->st_mode = S_IFDIR | 0755;
    return;
  }
  const Inode& inode = inodes_.at(id);
  st->st_ino = static_cast<ino_t>(id);
  st->st_mode = S_IFREG | inode.mode;
  st->st_uid = inode.uid;
  st->st_gid = inode.gid;
  st->st_size = static_cast<off_t>(inode.data.size());
  st->st_mtim = st->st_atim = inode.mtime;
  // Links are counted from the live names, so a file that is open but unlinked reports 0.
  st->st_nlink = 0;
  for (const auto& [path, named] : names_)
    if (named == id) ++st->st_nlink;
}

int SimulatedDisk::fstat(int fd, struct stat* st) {
  if (!call()) return -1;
  const auto found = fds_.find(fd);
  if (found == fds_.end()) {
    errno = EBADF;
    return -1;
  }
  stat_of(found->second.inode, st);
  return 0;
}

int SimulatedDisk::lstat(const std::string& path, struct stat* st) {
  if (!call()) return -1;
  if (const auto special = specials_.find(path); special != specials_.end()) {
    stat_of(-1, st);
    st->st_mode = special->second | 0777;
    st->st_ino = 7;
    return 0;
  }
  if (directories_.count(path)) {
    stat_of(-1, st);
    return 0;
  }
  const auto found = names_.find(path);
  if (found == names_.end()) {
    errno = ENOENT;
    return -1;
  }
  stat_of(found->second, st);
  return 0;
}

int SimulatedDisk::futimens(int fd, const struct timespec times[2]) {
  if (!call()) return -1;
  Inode* inode = inode_of(fd);
  if (!inode) return -1;
  if (caller_ != 0 && caller_ != inode->uid) {
    errno = EPERM;
    return -1;
  }
  // Times, owner and mode are set directly and not queued, so they outlast any power loss as long
  // as the file does. Only the modification time is kept; stat_of() reports it as the access time
  // too.
  inode->mtime = times[1];
  return 0;
}

int SimulatedDisk::fchown(int fd, uid_t uid, gid_t gid) {
  if (!call()) return -1;
  Inode* inode = inode_of(fd);
  if (!inode) return -1;
  // A caller other than user 0 cannot give a file away, but may pass -1 or the present owner.
  if (caller_ != 0 && uid != static_cast<uid_t>(-1) && uid != inode->uid) {
    errno = EPERM;
    return -1;
  }
  if (uid != static_cast<uid_t>(-1)) inode->uid = uid;
  if (gid != static_cast<gid_t>(-1)) inode->gid = gid;
  return 0;
}

int SimulatedDisk::fchmod(int fd, mode_t mode) {
  if (!call()) return -1;
  Inode* inode = inode_of(fd);
  if (!inode) return -1;
  inode->mode = mode & 07777;
  return 0;
}

// Removes only the live name. The inode stays, so open descriptors go on working and a power loss
// can restore the file.
int SimulatedDisk::unlink(const std::string& path) {
  if (!call()) return -1;
  if (!names_.erase(path)) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

int SimulatedDisk::rename(const std::string& from, const std::string& to, bool replace) {
  if (!call()) return -1;
  const auto found = names_.find(from);
  if (found == names_.end()) {
    errno = ENOENT;
    return -1;
  }
  if (!replace && names_.count(to)) {
    errno = EEXIST;
    return -1;
  }
  // The number is copied out first because erasing the name invalidates `found`. A file replaced
  // at `to` loses that name but keeps its inode until a power loss.
  const long id = found->second;
  names_.erase(found);
  names_[to] = id;
  return 0;
}

ssize_t SimulatedDisk::fgetxattr(int fd, const char* name, void* value, std::size_t size) {
  if (!call()) return -1;
  Inode* inode = inode_of(fd);
  if (!inode) return -1;
  const auto found = inode->xattrs.find(name);
  if (found == inode->xattrs.end()) {
    errno = ENODATA;
    return -1;
  }
  // Size 0 asks only for the value's length, as fgetxattr(2) has it, and `value` is not touched.
  if (size == 0) return static_cast<ssize_t>(found->second.size());
  if (size < found->second.size()) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(value, found->second.data(), found->second.size());
  return static_cast<ssize_t>(found->second.size());
}

int SimulatedDisk::fsetxattr(int fd, const char* name, const void* value, std::size_t size) {
  if (!call()) return -1;
  Inode* inode = inode_of(fd);
  if (!inode) return -1;
  change(*inode, {Change::kSetXattr, 0, std::string(static_cast<const char*>(value), size), name});
  return 0;
}

int SimulatedDisk::fremovexattr(int fd, const char* name) {
  if (!call()) return -1;
  Inode* inode = inode_of(fd);
  if (!inode) return -1;
  if (!inode->xattrs.count(name)) {
    errno = ENODATA;
    return -1;
  }
  change(*inode, {Change::kRemoveXattr, 0, "", name});
  return 0;
}

// Copies to the same offset in `out`, queued as a single write, so a power loss treats it like a
// pwrite. A range reaching past the end of `in` fails with EIO and copies nothing.
int SimulatedDisk::copy_range(int in, int out, std::uint64_t offset, std::uint64_t length) {
  if (!call()) return -1;
  Inode* from = inode_of(in);
  Inode* to = inode_of(out);
  if (!from || !to) return -1;
  if (offset + length > from->data.size()) {
    errno = EIO;
    return -1;
  }
  change(*to, {Change::kWrite, offset, from->data.substr(offset, length), ""});
  return 0;
}

// One call, but one queued change for each attribute, so a power loss may keep some and lose
// others. Attributes that `out` already has under other names stay.
bool SimulatedDisk::copy_xattrs(int in, int out, const char* except) {
  if (!call()) return false;
  Inode* from = inode_of(in);
  Inode* to = inode_of(out);
  if (!from || !to) return false;
  for (const auto& [name, value] : from->xattrs)
    if (name != except) change(*to, {Change::kSetXattr, 0, value, name});
  return true;
}
