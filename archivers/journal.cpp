#include "archivers/journal.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archivers/temp_file.h"

namespace {

constexpr char kMagic[8] = {'P', 'K', 'Z', 'J', 'R', 'N', 'L', '2'};
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kCrcSize = 4;

void put_le(char* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
std::uint64_t get_le(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

std::uint32_t crc_of(std::uint32_t crc, const char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

StepFailure failed(std::string what) { return {std::move(what), errno ? errno : EIO}; }

// Writes the journal's `length` saved bytes (from `from` in `journal`) into
// `archive` at `to`, chunk by chunk, where the archive does not hold them
// already: a rollback then writes only what the update changed, which also
// keeps it within a file size limit that stopped the update.
bool put_saved_bytes(FileOps& ops, int journal, std::uint64_t from, int archive, std::uint64_t to,
                     std::uint64_t length) {
  std::vector<char> saved(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk)));
  std::vector<char> there(saved.size());
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(saved.size(), length - done));
    const ssize_t got = read_at(ops, journal, saved.data(), want, from + done);
    if (got != static_cast<ssize_t>(want)) {
      if (got >= 0) errno = EIO;
      return false;
    }
    const ssize_t have = read_at(ops, archive, there.data(), want, to + done);
    if (have < 0) return false;
    if ((have != static_cast<ssize_t>(want) || std::memcmp(saved.data(), there.data(), want) != 0) &&
        !write_at(ops, archive, saved.data(), want, to + done))
      return false;
    done += want;
  }
  return true;
}

// True when bytes [at, at + length) of `a` equal those of `b` from `b_at`.
bool same_bytes(FileOps& ops, int a, std::uint64_t at, int b, std::uint64_t b_at,
                std::uint64_t length) {
  std::vector<char> x(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk)));
  std::vector<char> y(x.size());
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(x.size(), length - done));
    if (read_at(ops, a, x.data(), want, at + done) != static_cast<ssize_t>(want) ||
        read_at(ops, b, y.data(), want, b_at + done) != static_cast<ssize_t>(want) ||
        std::memcmp(x.data(), y.data(), want) != 0)
      return false;
    done += want;
  }
  return true;
}

// True when the user `uid` may write a file with the owner, group and mode
// of `st`.
bool user_may_write(uid_t uid, const struct stat& st) {
  if (uid == 0) return true;
  if (uid == st.st_uid) return st.st_mode & S_IWUSR;
  if (st.st_mode & S_IWOTH) return true;
  if (!(st.st_mode & S_IWGRP)) return false;
  const struct passwd* user = getpwuid(uid);
  if (!user) return false;
  if (user->pw_gid == st.st_gid) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
}

// Removes `path` and syncs its directory.
bool remove_and_sync(FileOps& ops, const std::string& path, StepFailure& failure, bool& removed) {
  removed = false;
  if (ops.unlink(path) != 0 && errno != ENOENT) {
    failure = failed("cannot remove the journal " + path);
    return false;
  }
  removed = true;
  if (!sync_directory(ops, path)) {
    failure = failed("cannot sync the directory of " + path);
    return false;
  }
  return true;
}

// The journal's path that the mark on `archive` names, or "".
std::string marked_journal(FileOps& ops, int archive) {
  char value[4096];
  const ssize_t n = ops.fgetxattr(archive, kJournalMark, value, sizeof value);
  return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

void encode_journal_header(const JournalHeader& h, char* out) {
  std::memset(out, 0, kJournalHeaderSize);
  std::memcpy(out, kMagic, sizeof kMagic);
  put_le(out + 8, h.device, 8);
  put_le(out + 16, h.inode, 8);
  put_le(out + 24, h.old_size, 8);
  put_le(out + 32, h.rewrite_offset, 8);
  put_le(out + 40, h.new_size, 8);
  put_le(out + 48, h.fingerprint_offset, 8);
  put_le(out + 56, h.fingerprint, 4);
  put_le(out + 60, h.marked ? 1 : 0, 4);
  put_le(out + 64, h.old_size - h.rewrite_offset, 8);
  put_le(out + 72, h.fingerprint_length, 8);
}

bool decode_journal_header(const char* data, JournalHeader& h) {
  if (std::memcmp(data, kMagic, sizeof kMagic) != 0) return false;
  h.device = get_le(data + 8, 8);
  h.inode = get_le(data + 16, 8);
  h.old_size = get_le(data + 24, 8);
  h.rewrite_offset = get_le(data + 32, 8);
  h.new_size = get_le(data + 40, 8);
  h.fingerprint_offset = get_le(data + 48, 8);
  h.fingerprint = static_cast<std::uint32_t>(get_le(data + 56, 4));
  const std::uint64_t flags = get_le(data + 60, 4);
  h.marked = flags & 1;
  h.fingerprint_length = get_le(data + 72, 8);
  return h.rewrite_offset <= h.old_size && h.fingerprint_offset <= h.rewrite_offset &&
         h.fingerprint_length <= h.rewrite_offset - h.fingerprint_offset &&
         h.rewrite_offset <= h.new_size && (flags & ~std::uint64_t{1}) == 0 &&
         get_le(data + 64, 8) == h.old_size - h.rewrite_offset;
}

std::string journal_path(const std::string& archive_path) {
  const std::size_t slash = archive_path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return archive_path.substr(0, base) + "." + archive_path.substr(base) + ".pkzip-journal";
}

bool fingerprint_of(FileOps& ops, int archive, std::uint64_t from, std::uint64_t length,
                    std::uint32_t& crc) {
  crc = 0;
  const std::uint64_t to = from + length;
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kChunk)));
  for (std::uint64_t at = from; at < to;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
    if (read_at(ops, archive, buffer.data(), want, at) != static_cast<ssize_t>(want)) return false;
    crc = crc_of(crc, buffer.data(), want);
    at += want;
  }
  return true;
}

bool Journal::create(const std::string& path, int archive, const JournalHeader& header,
                     StepFailure& failure) {
  OpsFd fd(*ops_, ops_->open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!fd) {
    failure = failed("cannot create the journal " + path);
    return false;
  }
  auto give_up = [&](const std::string& what) {
    failure = failed(what);
    fd.reset();
    ops_->unlink(path);
    return false;
  };
  // A umask could have taken bits away; a journal is always 0600.
  if (ops_->fchmod(fd.get(), 0600) != 0) return give_up("cannot set the mode of the journal " + path);
  char head[kJournalHeaderSize];
  encode_journal_header(header, head);
  std::uint32_t crc = crc_of(0, head, sizeof head);
  if (!write_at(*ops_, fd.get(), head, sizeof head, 0))
    return give_up("cannot write the journal " + path);
  const std::uint64_t length = header.old_size - header.rewrite_offset;
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk)));
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    const ssize_t got = read_at(*ops_, archive, buffer.data(), want, header.rewrite_offset + done);
    if (got != static_cast<ssize_t>(want)) {
      if (got >= 0) errno = EIO;
      return give_up("cannot read the archive");
    }
    crc = crc_of(crc, buffer.data(), want);
    if (!write_at(*ops_, fd.get(), buffer.data(), want, kJournalHeaderSize + done))
      return give_up("cannot write the journal " + path);
    done += want;
  }
  char tail[kCrcSize];
  put_le(tail, crc, kCrcSize);
  if (!write_at(*ops_, fd.get(), tail, kCrcSize, kJournalHeaderSize + length))
    return give_up("cannot write the journal " + path);
  if (ops_->fsync(fd.get()) != 0) return give_up("cannot sync the journal " + path);
  if (!sync_directory(*ops_, path)) return give_up("cannot sync the directory of the journal " + path);
  path_ = path;
  fd_ = std::move(fd);
  header_ = header;
  return true;
}

ssize_t Journal::read_original(std::uint64_t at, char* data, std::size_t length) {
  if (at < header_.rewrite_offset) {
    errno = EINVAL;
    return -1;
  }
  if (at >= header_.old_size) return 0;
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, header_.old_size - at));
  return read_at(*ops_, fd_.get(), data, length, kJournalHeaderSize + (at - header_.rewrite_offset));
}

bool Journal::put_back(int archive, StepFailure& failure) {
  const std::uint64_t k = header_.rewrite_offset;
  if (!put_saved_bytes(*ops_, fd_.get(), kJournalHeaderSize, archive, k, header_.old_size - k)) {
    failure = failed("cannot write the old end back");
    return false;
  }
  if (ops_->ftruncate(archive, header_.old_size) != 0) {
    failure = failed("cannot give the archive its old length back");
    return false;
  }
  if (ops_->fsync(archive) != 0) {
    failure = failed("cannot sync the archive");
    return false;
  }
  return true;
}

bool Journal::remove(StepFailure& failure, bool& removed) {
  removed = false;
  if (!active()) return true;
  if (ops_->unlink(path_) != 0 && errno != ENOENT) {
    failure = failed("cannot remove the journal " + path_);
    return false;  // still open, for a rollback
  }
  removed = true;
  fd_.reset();
  if (!sync_directory(*ops_, path_)) {
    failure = failed("cannot sync the directory of the journal " + path_);
    return false;
  }
  return true;
}

bool journal_pending(FileOps& ops, const std::string& archive_path, int archive) {
  OpsFd fd(ops, ops.open(journal_path(archive_path), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (fd || errno != ENOENT) return true;
  // A mark counts only while the journal it names is there.
  const std::string marked = marked_journal(ops, archive);
  if (marked.empty()) return false;
  OpsFd other(ops, ops.open(marked, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  return other || errno != ENOENT;
}

RecoveryReport recover_journal(FileOps& ops, const std::string& archive_path, int archive) {
  RecoveryReport report;
  // 1. The journal beside the archive, else the one its mark names.
  std::string path = journal_path(archive_path);
  OpsFd fd(ops, ops.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  int open_error = errno;
  const std::string marked = marked_journal(ops, archive);
  if (!fd && open_error == ENOENT && !marked.empty()) {
    path = marked;
    fd = OpsFd(ops, ops.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    open_error = errno;
  }
  errno = open_error;
  report.journal = path;
  auto fail_with = [&](const StepFailure& f) {
    report.result = Recovery::kFailed;
    report.reason = f.what;
    report.error = f.error;
    return report;
  };
  auto clear_mark = [&] {
    // A mark whose journal is gone only points at nothing; it is removed
    // when it can be, and harmless when it cannot.
    if (!marked.empty() && ops.fremovexattr(archive, kJournalMark) == 0) ops.fsync(archive);
  };
  if (!fd) {
    if (errno != ENOENT) {
      if (errno == ELOOP) {
        report.result = Recovery::kUntrusted;
        report.reason = "it is a symbolic link";
        return report;
      }
      return fail_with(failed("cannot open the journal " + path));
    }
    clear_mark();
    return report;  // kNone
  }

  // 2. Trusted only as pkzip makes it.
  struct stat journal, target;
  if (ops.fstat(fd.get(), &journal) != 0) return fail_with(failed("cannot read the journal " + path));
  if (ops.fstat(archive, &target) != 0) return fail_with(failed("cannot read the archive"));
  report.result = Recovery::kUntrusted;
  if (!S_ISREG(journal.st_mode)) {
    report.reason = "it is not a regular file";
    return report;
  }
  if (journal.st_nlink != 1) {
    report.reason = "it has other links";
    return report;
  }
  if ((journal.st_mode & 07777) != 0600) {
    report.reason = "its mode is not 0600";
    return report;
  }
  if (journal.st_uid != ops.user() && !user_may_write(journal.st_uid, target)) {
    report.reason = "its owner may not write the archive";
    return report;
  }

  // 3. Whole, by its own CRC?
  const std::uint64_t journal_size = static_cast<std::uint64_t>(journal.st_size);
  char head[kJournalHeaderSize];
  JournalHeader header;
  bool whole = journal_size >= kJournalHeaderSize + kCrcSize &&
               read_at(ops, fd.get(), head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
               decode_journal_header(head, header) &&
               header.old_size - header.rewrite_offset == journal_size - kJournalHeaderSize - kCrcSize;
  if (whole) {
    std::uint32_t crc = crc_of(0, head, sizeof head);
    const std::uint64_t length = header.old_size - header.rewrite_offset;
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length)));
    for (std::uint64_t done = 0; whole && done < length;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
      whole = read_at(ops, fd.get(), buffer.data(), want, kJournalHeaderSize + done) ==
              static_cast<ssize_t>(want);
      crc = crc_of(crc, buffer.data(), want);
      done += want;
    }
    char tail[kCrcSize];
    whole = whole && read_at(ops, fd.get(), tail, kCrcSize, kJournalHeaderSize + length) ==
                         static_cast<ssize_t>(kCrcSize) &&
            crc == get_le(tail, kCrcSize);
  }
  StepFailure failure;
  bool removed = false;
  if (!whole) {
    fd.reset();
    if (!remove_and_sync(ops, path, failure, removed)) return fail_with(failure);
    clear_mark();
    report.result = Recovery::kRemoved;
    return report;
  }
  if (header.marked && marked != path) {
    // Its update stopped before it marked the archive, so before it wrote
    // anything; the mark may name another journal, which is dealt with next.
    fd.reset();
    if (!remove_and_sync(ops, path, failure, removed)) return fail_with(failure);
    if (marked.empty()) {
      report.result = Recovery::kRemoved;
      return report;
    }
    RecoveryReport next = recover_journal(ops, archive_path, archive);
    if (next.result == Recovery::kNone) next.result = Recovery::kRemoved;
    return next;
  }

  // 4. Made for this archive, in a state its update could have left?
  const std::uint64_t size = static_cast<std::uint64_t>(target.st_size);
  std::uint32_t fingerprint = 0;
  std::string mismatch;
  if (header.inode != static_cast<std::uint64_t>(target.st_ino))
    mismatch = "it was made for another file";
  else if (size < header.rewrite_offset || size > std::max(header.old_size, header.new_size))
    mismatch = "the archive's length is not one its update could have left";
  else if (!fingerprint_of(ops, archive, header.fingerprint_offset, header.fingerprint_length,
                           fingerprint))
    return fail_with(failed("cannot read the archive"));
  else if (fingerprint != header.fingerprint)
    mismatch = "the archive's bytes before the update's rewrite point are not the ones it kept";
  if (!mismatch.empty()) {
    fd.reset();
    for (int n = 1; n < 100; ++n) {
      const std::string aside = path + ".unmatched" + (n == 1 ? "" : "-" + std::to_string(n));
      if (ops.rename(path, aside, false) == 0) {
        sync_directory(ops, aside);
        report.result = Recovery::kSetAside;
        report.set_aside = aside;
        report.reason = mismatch;
        return report;
      }
      if (errno != EEXIST) break;
    }
    return fail_with(failed("cannot set aside the journal " + path + " (" + mismatch + ")"));
  }

  // 5. Put back what is not already there.
  const std::uint64_t k = header.rewrite_offset;
  report.result = Recovery::kRemoved;
  if (size != header.old_size ||
      !same_bytes(ops, archive, k, fd.get(), kJournalHeaderSize, header.old_size - k)) {
    if (!put_saved_bytes(ops, fd.get(), kJournalHeaderSize, archive, k, header.old_size - k))
      return fail_with(failed("cannot write the old end back"));
    if (ops.ftruncate(archive, header.old_size) != 0)
      return fail_with(failed("cannot give the archive its old length back"));
    if (ops.fsync(archive) != 0) return fail_with(failed("cannot sync the archive"));
    report.result = Recovery::kRestored;
  } else if (ops.fsync(archive) != 0) {
    // The old bytes may stand only in memory, after a rollback that failed
    // to sync them: on disk before the journal goes.
    return fail_with(failed("cannot sync the archive"));
  }
  // 6. Only now the journal goes.
  fd.reset();
  if (!remove_and_sync(ops, path, failure, removed)) return fail_with(failure);
  clear_mark();
  return report;
}
