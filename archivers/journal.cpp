#include "archivers/journal.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archivers/temp_file.h"
#include "archivers/little_endian.h"
#include "archivers/xxh64.h"

namespace {

constexpr char kMagic[8] = {'P', 'K', 'Z', 'J', 'R', 'N', 'L', '4'};
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kCachedPiece = 128 << 10;
constexpr std::size_t kCheckSize = 8;  // the hash at the journal's end
constexpr std::size_t kHashSize = 8;   // of each stretch of the new end
// How a journal, or what a mark names, is opened: no link followed, no
// wait on a FIFO or a device, never the controlling terminal.
constexpr int kJournalOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
// Past any length an archive can have: a header that gives more is
// damaged, and the lengths of one that does not add up without overflow
// to less than a file can hold (2^63).
constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 62;


std::uint32_t crc_of(std::uint32_t crc, const char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

// The end of the stretch of the new end that starts at `at` (K <= at <
// new length): the next multiple of the sector, the new length, or the old
// length, whichever comes first.
std::uint64_t stretch_end(const JournalHeader& h, std::uint64_t at) {
  std::uint64_t end = std::min(h.new_size, (at / kJournalSector + 1) * kJournalSector);
  if (at < h.old_size && h.old_size < end) end = h.old_size;
  return end;
}

// Hashes `length` bytes of `fd` from `from` into `hash`: 1, or 0 when the
// file is shorter, or -1 (errno set) when it cannot be read.
int hash_range(FileOps& ops, int fd, std::uint64_t from, std::uint64_t length, Xxh64& hash) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length)));
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
    const ssize_t n = read_at(ops, fd, buffer.data(), want, from + done);
    if (n < 0) return -1;
    if (n != static_cast<ssize_t>(want)) return 0;
    hash.update(buffer.data(), want);
    done += want;
  }
  return 1;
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
    // Each chunk but the last ends on a page boundary of the archive, so
    // that no stretch of it is put back by two calls (new_end.h).
    const std::uint64_t end = std::min(to + length, (to + done + kChunk) / kPageSize * kPageSize);
    const std::size_t want = static_cast<std::size_t>(
        end > to + done ? end - (to + done) : std::min<std::uint64_t>(kChunk, length - done));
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
    failure = failed("cannot sync the directory of the journal " + path);
    return false;
  }
  return true;
}

// The mark on `archive`: false when it has none, or (with `error` set to
// errno) when it cannot be read.
bool read_mark(FileOps& ops, int archive, std::uint64_t& id, std::string& path, int& error) {
  char value[4096];
  error = 0;
  const ssize_t n = ops.fgetxattr(archive, kJournalMark, value, sizeof value);
  if (n < 0 && errno != ENODATA && errno != ENOTSUP) error = errno;
  return n > 0 && parse_journal_mark(std::string(value, static_cast<std::size_t>(n)), id, path);
}

// Renames the journal at `path` out of the way, keeping it: the first free
// name of ".unmatched", ".unmatched-2" and so on.  "" when that fails.
std::string set_aside(FileOps& ops, const std::string& path) {
  for (int n = 1; n < 100; ++n) {
    std::string aside = path;
    aside += ".unmatched";
    if (n > 1) {
      aside += '-';  // appended apart: GCC 12 warns falsely of "-" + a string
      aside += std::to_string(n);
    }
    if (ops.rename(path, aside, false) == 0) {
      sync_directory(ops, aside);
      return aside;
    }
    if (errno != EEXIST) break;
  }
  return "";
}

// Opens the journal the mark names: at its path, or, when that is gone (the
// directory renamed, or another mount of it), under the same name beside
// the archive.  `path` becomes the one opened.
OpsFd open_marked(FileOps& ops, const std::string& archive_path, std::string& path) {
  OpsFd fd(ops, ops.open(path, kJournalOpen));
  if (fd || errno != ENOENT) return fd;
  const std::string beside = directory_of(archive_path) + "/" + path.substr(path.rfind('/') + 1);
  OpsFd other(ops, ops.open(beside, kJournalOpen));
  if (other || errno != ENOENT) path = beside;
  return other;
}

// The journal's header, when it reads as one (`decoded`).  False (errno
// set) only when it cannot be read.
bool read_header(FileOps& ops, int fd, std::uint64_t journal_size, JournalHeader& header,
                 bool& decoded) {
  char head[kJournalHeaderSize];
  decoded = false;
  if (journal_size < kJournalHeaderSize) return true;
  const ssize_t got = read_at(ops, fd, head, sizeof head, 0);
  if (got < 0) return false;
  decoded = got == static_cast<ssize_t>(sizeof head) && decode_journal_header(head, header);
  return true;
}

// Whether the journal's old end, after a decoded `header`, is whole (by
// its hash).  False (errno set) only when it cannot be read.
bool old_end_whole(FileOps& ops, int fd, std::uint64_t journal_size, const JournalHeader& header,
                   bool& whole) {
  whole = false;
  const std::uint64_t length = header.old_size - header.rewrite_offset;
  if (journal_size < kJournalHeaderSize + length) return true;
  Xxh64 hash;
  const int read = hash_range(ops, fd, kJournalHeaderSize, length, hash);
  if (read < 0) return false;
  whole = read > 0 && hash.digest() == header.old_hash;
  return true;
}

// Whether the journal open as `fd`, with a decoded `header`, is whole: its
// length the one the header gives, its old end's hash and its own right.
// Reads no more than the journal holds.  False (errno set) only when it
// cannot be read.
bool check_whole(FileOps& ops, int fd, std::uint64_t journal_size, const JournalHeader& header,
                 bool& whole) {
  whole = false;
  if (journal_size != whole_journal_length(header)) return true;
  if (!old_end_whole(ops, fd, journal_size, header, whole)) return false;
  if (!whole) return true;
  whole = false;
  Xxh64 hash;
  const std::uint64_t hashes_at = kJournalHeaderSize + (header.old_size - header.rewrite_offset);
  const std::uint64_t check_at = journal_size - kCheckSize;
  int read = hash_range(ops, fd, 0, kJournalHeaderSize, hash);
  if (read > 0) read = hash_range(ops, fd, hashes_at, check_at - hashes_at, hash);
  if (read < 0) return false;
  char tail[kCheckSize];
  const ssize_t n = read_at(ops, fd, tail, kCheckSize, check_at);
  if (n < 0) return false;
  whole = read > 0 && n == static_cast<ssize_t>(kCheckSize) && hash.digest() == get_le(tail, kCheckSize);
  return true;
}

// Why a journal with the owner, links and mode of `journal` may not be
// acted on for the archive `target`; "" when it may.
std::string untrusted_because(FileOps& ops, const struct stat& journal, const struct stat& target) {
  if (!S_ISREG(journal.st_mode)) return "it is not a regular file";
  if (journal.st_nlink != 1) return "it has other links";
  if ((journal.st_mode & 07777) != 0600) return "its mode is not 0600";
  if (journal.st_uid != ops.user() && !user_may_write(journal.st_uid, target))
    return "its owner may not write the archive";
  return "";
}

// What the mark on an archive leads to.
struct MarkTarget {
  enum Kind {
    kNothing,     // no file there: a mark that outlived its journal, harmless
    kJournal,     // a journal of this file's, made for this mark
    kIgnored,     // anything else: not a journal to act on
    kUnreadable,  // it cannot be told (errno in `error`)
  } kind = kNothing;
  OpsFd fd;          // kJournal
  std::string path;  // where it led
  std::string why;   // kIgnored
  int error = 0;     // kUnreadable
};

// Follows the mark (`id`, `path`) on the archive `target`: only to a
// regular file that passes the journal's trust rules and carries the mark's
// id and the archive's inode, and nothing is read before fstat has said it
// is one.
MarkTarget follow_mark(FileOps& ops, const std::string& archive_path, const struct stat& target,
                       std::uint64_t id, std::string path) {
  MarkTarget t;
  t.path = path;
  if (path.empty() || path[0] != '/') {
    t.kind = MarkTarget::kIgnored;
    t.why = "it does not name a file by its full path";
    return t;
  }
  OpsFd fd = open_marked(ops, archive_path, path);
  t.path = path;
  if (!fd) {
    switch (errno) {
      case ENOENT:
        return t;
      case EACCES: case EPERM: case EIO: case EINTR: case ENOMEM: case EMFILE: case ENFILE:
        t.kind = MarkTarget::kUnreadable;
        t.error = errno;
        return t;
      default:
        t.kind = MarkTarget::kIgnored;
        t.why = errno == ELOOP ? "it is a symbolic link"
                               : std::string("it cannot be opened: ") + std::strerror(errno);
        return t;
    }
  }
  struct stat st;
  if (ops.fstat(fd.get(), &st) != 0) {
    t.kind = MarkTarget::kUnreadable;
    t.error = errno;
    return t;
  }
  t.why = untrusted_because(ops, st, target);
  if (t.why.empty()) {
    JournalHeader header;
    bool decoded = false;
    if (!read_header(ops, fd.get(), static_cast<std::uint64_t>(st.st_size), header, decoded)) {
      t.kind = MarkTarget::kUnreadable;
      t.error = errno;
      return t;
    }
    // The mark may have come with a copy of the file, or outlived its
    // journal and been taken by another: only this file's journal counts.
    if (!decoded || header.id != id || header.inode != static_cast<std::uint64_t>(target.st_ino))
      t.why = "it is not a journal made for this file and this mark";
  }
  if (!t.why.empty()) {
    t.kind = MarkTarget::kIgnored;
    return t;
  }
  t.kind = MarkTarget::kJournal;
  t.fd = std::move(fd);
  return t;
}

// Removes the mark from `archive`, where this user may; what became of it.
IgnoredMark drop_mark(FileOps& ops, int archive, const MarkTarget& target) {
  IgnoredMark ignored;
  ignored.names = target.path;
  ignored.why = target.why;
  ignored.removed = ops.fremovexattr(archive, kJournalMark) == 0 && ops.fsync(archive) == 0;
  if (!ignored.removed) ignored.error = errno;
  return ignored;
}

// Whether the archive's bytes from K on could have been left by the
// journal's update: each stretch of the new end (stretch_end) old bytes
// or zeros, or the new bytes by its hash; past the new end, old bytes or
// zeros.  `old_bytes` is set when they are exactly the old ones.  False
// (errno set) when something cannot be read.
bool state_of(FileOps& ops, int archive, std::uint64_t size, int journal, const JournalHeader& h,
              bool& possible, bool& old_bytes) {
  const std::uint64_t k = h.rewrite_offset;
  const std::uint64_t old_at = kJournalHeaderSize, hashes_at = kJournalHeaderSize + (h.old_size - k);
  possible = size >= k && size <= std::max(h.old_size, h.new_size);
  old_bytes = size == h.old_size;
  if (!possible) return true;
  // The hashes of the stretches that the archive reaches, read as needed.
  std::string hashes;
  const std::uint64_t stretches = new_end_stretches(h);
  std::uint64_t stretch = 0;
  const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - k));
  std::vector<char> now(chunk), before(chunk);
  for (std::uint64_t at = k; at < size && (possible || old_bytes);) {
    // Chunks end on sector boundaries, so that no stretch spans two.
    const std::uint64_t end = std::min(size, (at + kChunk) / kJournalSector * kJournalSector);
    const std::size_t n = static_cast<std::size_t>(end - at);
    if (read_at(ops, archive, now.data(), n, at) != static_cast<ssize_t>(n)) return false;
    const std::size_t in_old = at < h.old_size ? static_cast<std::size_t>(std::min<std::uint64_t>(n, h.old_size - at)) : 0;
    if (in_old > 0 && read_at(ops, journal, before.data(), in_old, old_at + (at - k)) != static_cast<ssize_t>(in_old))
      return false;
    for (std::uint64_t from = at; from < end && possible;) {
      const bool in_new_end = from < h.new_size;
      const std::uint64_t to = in_new_end ? std::min(stretch_end(h, from), end) : end;
      bool old_or_zero = true;
      for (std::uint64_t p = from; p < to; ++p) {
        const std::size_t i = static_cast<std::size_t>(p - at);
        const bool is_old = i < in_old && now[i] == before[i];
        if (!is_old) old_bytes = false;
        if (!is_old && now[i] != '\0') old_or_zero = false;
      }
      if (!old_or_zero) {
        // New bytes, if the stretch is whole in the archive and has their hash.
        bool is_new = false;
        if (in_new_end && to == stretch_end(h, from)) {
          if (hashes.empty() && stretches > 0) {
            hashes.resize(static_cast<std::size_t>(stretches * kHashSize));
            if (read_at(ops, journal, hashes.data(), hashes.size(), hashes_at) !=
                static_cast<ssize_t>(hashes.size()))
              return false;
          }
          is_new = stretch < stretches &&
                   xxh64(now.data() + (from - at), static_cast<std::size_t>(to - from)) ==
                       get_le(hashes.data() + stretch * kHashSize, kHashSize);
        }
        if (!is_new) possible = false;
      }
      if (in_new_end) ++stretch;
      from = to;
    }
    at = end;
  }
  return true;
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
  put_le(out + 80, h.id, 8);
  put_le(out + 88, h.old_hash, 8);
  put_le(out + 96, new_end_stretches(h), 8);
  put_le(out + 104, xxh64(out, 104), 8);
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
  h.id = get_le(data + 80, 8);
  h.old_hash = get_le(data + 88, 8);
  if (get_le(data + 104, 8) != xxh64(data, 104)) return false;
  return h.old_size < kMaxLength && h.new_size < kMaxLength &&
         h.rewrite_offset <= h.old_size && h.fingerprint_offset <= h.rewrite_offset &&
         h.fingerprint_length <= h.rewrite_offset - h.fingerprint_offset &&
         h.rewrite_offset <= h.new_size && (flags & ~std::uint64_t{1}) == 0 &&
         get_le(data + 64, 8) == h.old_size - h.rewrite_offset &&
         get_le(data + 96, 8) == new_end_stretches(h);
}

std::uint64_t new_end_stretches(const JournalHeader& h) {
  const std::uint64_t k = h.rewrite_offset, n = h.new_size;
  if (n <= k) return 0;
  // One a cut in (K, new length]: each multiple of the sector before the
  // new length, the new length, and the old length inside a sector.
  std::uint64_t count = (n - 1) / kJournalSector - k / kJournalSector + 1;
  if (k < h.old_size && h.old_size < n && h.old_size % kJournalSector != 0) ++count;
  return count;
}

std::uint64_t whole_journal_length(const JournalHeader& h) {
  // No overflow: a decoded header's lengths are below 2^62.
  return kJournalHeaderSize + (h.old_size - h.rewrite_offset) + kHashSize * new_end_stretches(h) +
         kCheckSize;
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
                     const Held& held, const NewEnd& new_end, StepFailure& failure) {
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
  // The header goes first, and again last with the old end's hash.
  JournalHeader final_header = header;
  char head[kJournalHeaderSize];
  encode_journal_header(final_header, head);
  if (!write_at(*ops_, fd.get(), head, sizeof head, 0))
    return give_up("cannot write the journal " + path);

  // The old end, saved up to `until`: what the caller holds from memory,
  // the rest read.  False, with `trouble` set, when that fails.
  const std::uint64_t k = header.rewrite_offset;
  const std::uint64_t held_end = held.at + held.bytes.size();
  Xxh64 old_hash;
  std::vector<char> buffer;
  std::uint64_t saved = k;
  std::string trouble;
  auto save_old_end = [&](std::uint64_t until) {
    while (saved < until) {
      const char* data;
      std::size_t n;
      if (saved >= held.at && saved < held_end) {
        // In pieces small enough that the write copies them from the
        // cache the hash has just read them into.
        data = held.bytes.data() + (saved - held.at);
        n = static_cast<std::size_t>(std::min<std::uint64_t>(std::min(held_end, until) - saved, kCachedPiece));
      } else {
        std::uint64_t stop = until;
        if (held.at > saved) stop = std::min(stop, held.at);
        n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, stop - saved));
        buffer.resize(std::max(buffer.size(), n));
        const ssize_t got = read_at(*ops_, archive, buffer.data(), n, saved);
        if (got != static_cast<ssize_t>(n)) {
          if (got >= 0) errno = EIO;
          trouble = "cannot read the archive";
          return false;
        }
        data = buffer.data();
      }
      old_hash.update(data, n);
      if (!write_at(*ops_, fd.get(), data, n, kJournalHeaderSize + (saved - k))) {
        trouble = "cannot write the journal " + path;
        return false;
      }
      saved += n;
    }
    return true;
  };

  // A hash of each stretch of the new end, so that a recovery can tell a
  // state this update left from anything else on the same file; the old
  // end saved along with it.
  const std::uint64_t stretches = new_end_stretches(header);
  std::string hashes;
  hashes.reserve(static_cast<std::size_t>(stretches * kHashSize));
  std::uint64_t hashed = k;
  const bool given = new_end([&](EndBatch& batch) {
    if (batch.at != hashed) {
      errno = EINVAL;
      return false;
    }
    // The batch's pieces, stretch by stretch; one that spans two pieces is
    // put together first.
    char joined[kJournalSector];
    int piece = 0;
    std::size_t in_piece = 0;
    for (const std::uint64_t end = batch.at + batch.size; hashed < end;) {
      const std::uint64_t stop = stretch_end(header, hashed);
      if (stop > end) {
        errno = EINVAL;  // batches end where stretches do
        return false;
      }
      const std::size_t length = static_cast<std::size_t>(stop - hashed);
      const iovec* v = &batch.iov[piece];
      std::uint64_t value;
      if (v->iov_len - in_piece >= length) {
        value = xxh64(static_cast<const char*>(v->iov_base) + in_piece, length);
        in_piece += length;
      } else {
        for (std::size_t got = 0; got < length;) {
          v = &batch.iov[piece];
          const std::size_t take = std::min(length - got, v->iov_len - in_piece);
          std::memcpy(joined + got, static_cast<const char*>(v->iov_base) + in_piece, take);
          got += take;
          in_piece += take;
          if (in_piece == v->iov_len && got < length) ++piece, in_piece = 0;
        }
        value = xxh64(joined, length);
      }
      while (piece < batch.count && in_piece == batch.iov[piece].iov_len) ++piece, in_piece = 0;
      char bytes[kHashSize];
      put_le(bytes, value, kHashSize);
      hashes.append(bytes, kHashSize);
      hashed = stop;
    }
    // The old end as far as this batch reaches: most of it the same bytes
    // of the directory, still in the cache.
    return save_old_end(std::min(hashed, header.old_size));
  });
  if (given && !save_old_end(header.old_size)) return give_up(trouble);
  if (!trouble.empty()) return give_up(trouble);
  if (!given || hashed != header.new_size || hashes.size() != stretches * kHashSize) {
    if (errno == 0) errno = EIO;
    return give_up("cannot read the archive");
  }
  const std::uint64_t hashes_at = kJournalHeaderSize + (header.old_size - k);
  final_header.old_hash = old_hash.digest();
  encode_journal_header(final_header, head);
  Xxh64 check;
  check.update(head, sizeof head);
  check.update(hashes.data(), hashes.size());
  char tail[kCheckSize];
  put_le(tail, check.digest(), kCheckSize);
  if (!write_at(*ops_, fd.get(), hashes.data(), hashes.size(), hashes_at) ||
      !write_at(*ops_, fd.get(), tail, kCheckSize, hashes_at + hashes.size()) ||
      !write_at(*ops_, fd.get(), head, sizeof head, 0))
    return give_up("cannot write the journal " + path);
  if (ops_->fsync(fd.get()) != 0) return give_up("cannot sync the journal " + path);
  if (!sync_directory(*ops_, path)) return give_up("cannot sync the directory of the journal " + path);
  path_ = path;
  fd_ = std::move(fd);
  header_ = final_header;
  return true;
}

void Journal::adopt(const std::string& path, OpsFd fd, const JournalHeader& header) {
  path_ = path;
  fd_ = std::move(fd);
  header_ = header;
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
  // A limit would cut a write short inside a stretch: the journal stays for
  // a run without it.
  if (file_size_limit() < header_.old_size) {
    errno = EFBIG;
    failure = failed("cannot write the old end back past the file size limit of " +
                     std::to_string(file_size_limit()) + " bytes");
    return false;
  }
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
  const bool synced = remove_and_sync(*ops_, path_, failure, removed);
  if (removed) fd_.reset();  // else still open, for a rollback
  return synced;
}

bool journal_pending(FileOps& ops, const std::string& archive_path, int archive,
                     IgnoredMark* ignored, bool only_read) {
  OpsFd fd(ops, ops.open(journal_path(archive_path), kJournalOpen));
  if (fd || errno != ENOENT) return true;
  // A mark counts only while it leads to its journal.
  std::uint64_t id = 0;
  std::string marked;
  int error = 0;
  if (!read_mark(ops, archive, id, marked, error)) return error != 0;  // the recovery says why
  struct stat target;
  if (ops.fstat(archive, &target) != 0) return true;  // the recovery says why
  const MarkTarget led = follow_mark(ops, archive_path, target, id, marked);
  if (led.kind == MarkTarget::kIgnored && !only_read) {
    const IgnoredMark dropped = drop_mark(ops, archive, led);
    if (ignored) *ignored = dropped;
  }
  return led.kind == MarkTarget::kJournal || led.kind == MarkTarget::kUnreadable;
}

std::string journal_mark(std::uint64_t id, const std::string& path) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id));
  return hex + path;
}

bool parse_journal_mark(const std::string& value, std::uint64_t& id, std::string& path) {
  if (value.size() <= 16) return false;
  id = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const char c = value[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    id = id << 4 | static_cast<std::uint64_t>(digit);
  }
  path = value.substr(16);
  return true;
}

namespace {

// A recovery under way: what its steps have found so far.
struct Recovering {
  Recovering(FileOps& o, const std::string& a, int opened) : ops(o), archive_path(a), archive(opened) {}
  FileOps& ops;
  const std::string& archive_path;
  int archive;
  RecoveryReport report;
  bool has_mark = false;
  std::uint64_t mark_id = 0;
  struct stat target {};  // the archive
  std::string path;       // the journal
  OpsFd fd;
  std::uint64_t journal_size = 0;
  JournalHeader header;
  bool decoded = false;   // `header` read as one

  // Ends the recovery: a step failed, and the journal stays.
  bool fail(const StepFailure& f) {
    report.result = Recovery::kFailed;
    report.reason = f.what;
    report.error = f.error;
    return false;
  }
  // Ends the recovery: the journal is renamed out of the way, kept.
  bool put_aside(const std::string& why) {
    fd.reset();
    report.set_aside = set_aside(ops, path);
    if (report.set_aside.empty())
      return fail(failed("cannot set aside the journal " + path + " (" + why + ")"));
    report.result = Recovery::kSetAside;
    report.reason = why;
    return false;
  }
  // Ends the recovery: the journal goes, nothing else written.
  bool remove_journal() {
    fd.reset();
    StepFailure failure;
    bool removed = false;
    if (!remove_and_sync(ops, path, failure, removed)) return fail(failure);
    report.result = Recovery::kRemoved;
    return false;
  }
  void clear_mark() {
    if (has_mark && ops.fremovexattr(archive, kJournalMark) == 0) ops.fsync(archive);
  }
};

// 1. The journal beside the archive, else the one its mark leads to.
bool find_journal(Recovering& r) {
  std::string marked;
  int mark_error = 0;
  r.has_mark = read_mark(r.ops, r.archive, r.mark_id, marked, mark_error);
  if (mark_error != 0) {
    errno = mark_error;
    return r.fail(failed("cannot read the archive's mark " + std::string(kJournalMark)));
  }
  if (r.ops.fstat(r.archive, &r.target) != 0) return r.fail(failed("cannot read the archive"));
  r.path = journal_path(r.archive_path);
  r.fd = OpsFd(r.ops, r.ops.open(r.path, kJournalOpen));
  const bool beside = r.fd || errno != ENOENT;
  if (!beside && r.has_mark) {
    MarkTarget led = follow_mark(r.ops, r.archive_path, r.target, r.mark_id, marked);
    r.report.journal = led.path;
    switch (led.kind) {
      case MarkTarget::kNothing:
        return false;  // kNone
      case MarkTarget::kIgnored:
        r.report.ignored_mark = drop_mark(r.ops, r.archive, led);
        return false;  // kNone
      case MarkTarget::kUnreadable:
        errno = led.error;
        return r.fail(failed("cannot open the journal " + led.path));
      case MarkTarget::kJournal:
        r.path = led.path;
        r.fd = std::move(led.fd);
        break;
    }
  }
  r.report.journal = r.path;
  if (r.fd) return true;
  if (errno == ENOENT) return false;  // kNone
  if (errno == ELOOP) {
    r.report.result = Recovery::kUntrusted;
    r.report.reason = "it is a symbolic link";
    return false;
  }
  return r.fail(failed("cannot open the journal " + r.path));
}

// 2. Trusted only as pkzip makes it; one whose header a crash lost is set
// aside.
bool trust_journal(Recovering& r) {
  struct stat journal;
  if (r.ops.fstat(r.fd.get(), &journal) != 0) return r.fail(failed("cannot read the journal " + r.path));
  if (std::string why = untrusted_because(r.ops, journal, r.target); !why.empty()) {
    r.report.result = Recovery::kUntrusted;
    r.report.reason = why;
    return false;
  }
  r.journal_size = static_cast<std::uint64_t>(journal.st_size);
  if (!read_header(r.ops, r.fd.get(), r.journal_size, r.header, r.decoded))
    return r.fail(failed("cannot read the journal " + r.path));
  // A header that does not read as one, in a journal long enough to have
  // been whole: its first block lost in a crash before the journal was
  // synced (then the archive was never touched), or damage since.  Kept;
  // the caller goes on only when the archive reads as sound.
  if (!r.decoded && r.journal_size >= kJournalHeaderSize + kCheckSize) {
    r.report.header_damaged = true;
    // Or it is whole, in the format of another version of pkzip, which
    // only that version can apply.
    char magic[sizeof kMagic];
    if (read_at(r.ops, r.fd.get(), magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
        std::memcmp(magic, kMagic, sizeof magic - 1) == 0 && magic[sizeof magic - 1] != kMagic[sizeof magic - 1]) {
      r.report.other_version = true;
      return r.put_aside(std::string("it was made by another version of pkzip (its format is ") +
                         magic[sizeof magic - 1] + ", this one's " + kMagic[sizeof magic - 1] + ")");
    }
    return r.put_aside("its header is damaged");
  }
  return true;
}

// 3. Made for this archive?  Told from the header alone, before the
// journal is read whole, so that a journal of another file costs little,
// whole or not.
bool made_for_archive(Recovering& r) {
  // A journal cut short was made for this archive too, or it is not ours
  // to remove.
  if (!r.decoded) return true;  // too short for a header: step 4
  const JournalHeader& h = r.header;
  const std::uint64_t size = static_cast<std::uint64_t>(r.target.st_size);
  std::uint32_t fingerprint = 0;
  if (h.inode != static_cast<std::uint64_t>(r.target.st_ino))
    return r.put_aside("it was made for another file");
  if (size < h.rewrite_offset || size > std::max(h.old_size, h.new_size))
    return r.put_aside("the archive's length is not one its update could have left");
  if (!fingerprint_of(r.ops, r.archive, h.fingerprint_offset, h.fingerprint_length, fingerprint))
    return r.fail(failed("cannot read the archive"));
  if (fingerprint != h.fingerprint)
    return r.put_aside("the archive's bytes before the update's rewrite point are not the ones it kept");
  return true;
}

// 4. Whole, by its own CRC?  One that is not was never completed, so the
// archive was never touched, and it goes: unless the old end it holds is
// whole and the archive does not hold it (damaged since), which is kept.
bool whole_journal(Recovering& r) {
  bool whole = false;
  if (r.decoded && !check_whole(r.ops, r.fd.get(), r.journal_size, r.header, whole))
    return r.fail(failed("cannot read the journal " + r.path));
  if (whole) return true;
  const JournalHeader& h = r.header;
  bool old_whole = false;
  if (r.decoded && !old_end_whole(r.ops, r.fd.get(), r.journal_size, h, old_whole))
    return r.fail(failed("cannot read the journal " + r.path));
  if (old_whole) {
    bool possible = false, old_bytes = false;
    JournalHeader old_only = h;
    old_only.new_size = h.rewrite_offset;  // its new end cannot be trusted
    if (!state_of(r.ops, r.archive, static_cast<std::uint64_t>(r.target.st_size), r.fd.get(),
                  old_only, possible, old_bytes))
      return r.fail(failed("cannot read the archive or the journal"));
    if (!old_bytes)
      return r.put_aside("it fails its checksum, but holds the archive's old end whole, and the "
                         "archive has changed");
  }
  return r.remove_journal();
}

// 5. The archive in a state the journal's update could have left?
bool state_left_by_update(Recovering& r) {
  const JournalHeader& h = r.header;
  bool possible = false, old_bytes = false;
  if (!state_of(r.ops, r.archive, static_cast<std::uint64_t>(r.target.st_size), r.fd.get(), h,
                possible, old_bytes))
    return r.fail(failed("cannot read the archive or the journal"));
  if (old_bytes) {
    // Nothing to put back (a backup restored, or an update that stopped
    // before it wrote): synced, then the journal goes.
    if (r.ops.fsync(r.archive) != 0) return r.fail(failed("cannot sync the archive"));
    r.remove_journal();
    if (r.report.result == Recovery::kRemoved && h.marked && r.has_mark && r.mark_id == h.id)
      r.clear_mark();
    return false;
  }
  if (!possible) return r.put_aside("the archive holds bytes that its update cannot have left");
  if (h.marked && (!r.has_mark || r.mark_id != h.id))
    return r.put_aside("the archive's mark is not this journal's, and the archive has changed since");
  return true;
}

// 6. and 7. The old end put back and synced; only then the journal goes,
// then its mark.
void put_back(Recovering& r) {
  Journal journal(r.ops);
  journal.adopt(r.path, std::move(r.fd), r.header);
  StepFailure failure;
  if (!journal.put_back(r.archive, failure)) {
    r.fail(failure);
    return;
  }
  bool removed = false;
  if (!journal.remove(failure, removed)) {
    r.fail(failure);
    return;
  }
  if (r.header.marked) r.clear_mark();
  r.report.result = Recovery::kRestored;
}

}  // namespace

RecoveryReport recover_journal(FileOps& ops, const std::string& archive_path, int archive) {
  Recovering r{ops, archive_path, archive};
  if (find_journal(r) && trust_journal(r) && made_for_archive(r) && whole_journal(r) &&
      state_left_by_update(r))
    put_back(r);
  return r.report;
}
