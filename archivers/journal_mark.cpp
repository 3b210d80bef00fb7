// The mark that leads to a journal (journal_mark.h): its value, and where
// it leads.
#include "archivers/journal_mark.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archivers/journal_format.h"
#include "archivers/journal_trust.h"
#include "services/paths.h"

namespace {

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

}  // namespace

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

bool read_mark(FileOps& ops, int archive, std::uint64_t& id, std::string& path, int& error) {
  char value[4096];
  error = 0;
  const ssize_t n = ops.fgetxattr(archive, kJournalMark, value, sizeof value);
  if (n < 0 && errno != ENODATA && errno != ENOTSUP) error = errno;
  return n > 0 && parse_journal_mark(std::string(value, static_cast<std::size_t>(n)), id, path);
}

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
    if (!read_journal_header(ops, fd.get(), static_cast<std::uint64_t>(st.st_size), header,
                             decoded)) {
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

IgnoredMark drop_mark(FileOps& ops, int archive, const MarkTarget& target) {
  IgnoredMark ignored;
  ignored.names = target.path;
  ignored.why = target.why;
  ignored.removed = ops.fremovexattr(archive, kJournalMark) == 0 && ops.fsync(archive) == 0;
  if (!ignored.removed) ignored.error = errno;
  return ignored;
}
