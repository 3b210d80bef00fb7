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

// Looks at the journal the mark names, as open_journal_file does: at its
// path, or, when that is gone (the directory renamed, or another mount of
// it), under the same name beside the archive.  `path` becomes the one
// looked at.
JournalFile open_marked(FileOps& ops, const std::string& archive_path, const struct stat& target,
                        std::string& path) {
  JournalFile file = open_journal_file(ops, path, target);
  if (file.kind != JournalFile::kAbsent) return file;
  const std::string beside = directory_of(archive_path) + "/" + path.substr(path.rfind('/') + 1);
  JournalFile other = open_journal_file(ops, beside, target);
  if (other.kind != JournalFile::kAbsent) path = beside;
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

Mark read_mark(FileOps& ops, int archive) {
  Mark mark;
  // Read into room that is not first filled: most archives have no mark.
  char room[kLongestMark];
  const ssize_t n = ops.fgetxattr(archive, kJournalMark, room, sizeof room);
  if (n < 0) {
    if (errno == ERANGE) {
      mark.kind = Mark::kForeign;
      mark.why = "it is longer than any mark pkzip sets";
    } else if (errno != ENODATA && errno != ENOTSUP) {
      mark.kind = Mark::kUnreadable;
      mark.error = errno;
    }
    return mark;
  }
  const std::string value(room, static_cast<std::size_t>(n));
  if (parse_journal_mark(value, mark.id, mark.path)) {
    mark.kind = Mark::kOurs;
  } else {
    mark.kind = Mark::kForeign;
    mark.why = "it does not start with a journal's id";
  }
  return mark;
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
  JournalFile file = open_marked(ops, archive_path, target, path);
  t.path = path;
  switch (file.kind) {
    case JournalFile::kAbsent:
      return t;
    case JournalFile::kUnreadable:
      t.kind = MarkTarget::kUnreadable;
      t.error = file.error;
      return t;
    case JournalFile::kUntrusted:
      t.kind = MarkTarget::kIgnored;
      t.why = file.why;
      return t;
    case JournalFile::kOpened:
      break;
  }
  JournalHeader header;
  bool decoded = false;
  if (!read_journal_header(ops, file.fd.get(), static_cast<std::uint64_t>(file.st.st_size), header,
                           decoded)) {
    t.kind = MarkTarget::kUnreadable;
    t.error = errno;
    return t;
  }
  // The mark may have come with a copy of the file, or outlived its
  // journal and been taken by another: only this file's journal counts.
  // One whose header does not read as one yet counts when it has the name
  // of its own that only this mark's update gives (update.h): a crash cut
  // it short, and the recovery removes it.
  std::string own_name = ".pkzip-journal-";  // appended apart, as GCC 12 warns falsely
  own_name += journal_mark(id, "");
  const bool named_for_mark = path.ends_with(own_name);
  if (!decoded ? !named_for_mark
               : header.id != id || header.inode != static_cast<std::uint64_t>(target.st_ino)) {
    t.kind = MarkTarget::kIgnored;
    t.why = "it is not a journal made for this file and this mark";
    return t;
  }
  t.kind = MarkTarget::kJournal;
  t.fd = std::move(file.fd);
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

MarkTarget foreign_mark(const Mark& mark) {
  MarkTarget t;
  t.kind = MarkTarget::kIgnored;
  t.why = mark.why;
  return t;
}
