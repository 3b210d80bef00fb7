// The mark: the extended attribute that leads to the journal of an archive
// with other links while it is updated in place (update.h, step 3), so that
// a run under any of its names finds the journal (journal.h, recovery
// step 1).  Its value is the journal's id, in 16 hex digits, and its path.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "archivers/file_ops.h"

// The attribute's name.
inline constexpr const char* kJournalMark = "user.pkzip.journal";

// The mark's value for a journal of id `id` at `path`, and back; false when
// `value` is no mark.
std::string journal_mark(std::uint64_t id, const std::string& path);
bool parse_journal_mark(const std::string& value, std::uint64_t& id, std::string& path);

// A mark that led to no journal of this file's, ignored.
struct IgnoredMark {
  std::string names;     // what it named ("" when there was none)
  std::string why;       // why that is no journal to act on
  bool removed = false;  // the mark was removed
  int error = 0;         // else errno of its removal
};

// The mark on an archive, as read.
struct Mark {
  enum Kind {
    kNone,        // none
    kOurs,        // one that pkzip sets: `id` and `path`
    kForeign,     // a value pkzip never sets (too long, or no id): `why`
    kUnreadable,  // it cannot be read (errno in `error`)
  } kind = kNone;
  std::uint64_t id = 0;
  std::string path;
  std::string why;
  int error = 0;
};

// The longest mark pkzip sets: its id and a full path.
inline constexpr std::size_t kLongestMark = 16 + 4096;

// Reads the mark on `archive`.
Mark read_mark(FileOps& ops, int archive);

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
// regular file that passes the journal's trust rules (open_journal_file)
// and carries the mark's id and the archive's inode, or whose header does
// not read as one yet but whose name ends in ".pkzip-journal-ID", which
// only the update of this mark gives a journal.
MarkTarget follow_mark(FileOps& ops, const std::string& archive_path, const struct stat& target,
                       std::uint64_t id, std::string path);

// Removes the mark from `archive`, where this user may, since it led to
// `target` (or, with an empty path, is no mark of pkzip's); what became
// of it.
IgnoredMark drop_mark(FileOps& ops, int archive, const MarkTarget& target);
// The MarkTarget of a mark that is no mark of pkzip's (Mark::kForeign).
MarkTarget foreign_mark(const Mark& mark);
