// Whom a journal is trusted from: the rules of a recovery's step 2
// (journal.h), which a file that a mark leads to must pass too.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "archivers/file_ops.h"
#include "services/unique_fd.h"

// How a journal, or what a mark names, is opened: no link followed, no
// wait on a FIFO or a device, never the controlling terminal.
inline constexpr int kJournalOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// Why a journal with the owner, links and mode of `journal` may not be
// acted on for the archive `target`; "" when it may.
std::string untrusted_because(FileOps& ops, const struct stat& journal, const struct stat& target);

// What stands at a journal's name, or at the name a mark gives.
struct JournalFile {
  enum Kind {
    kAbsent,      // nothing there
    kOpened,      // a regular file that passes the trust rules, open as `fd`
    kUntrusted,   // anything else: pkzip cannot have made it (`why`)
    kUnreadable,  // it cannot be told (errno in `error`)
  } kind = kAbsent;
  OpsFd fd;
  struct stat st {};  // kOpened: from fstat
  std::string why;
  int error = 0;
};

// Looks at `path` with lstat first and opens it (kJournalOpen) only when it
// is a regular file that passes untrusted_because for the archive
// `target`; then fstat must find the same file, still trusted.  So no
// FIFO, device or link is ever opened.
JournalFile open_journal_file(FileOps& ops, const std::string& path, const struct stat& target);
