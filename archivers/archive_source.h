// The archive file as a libzip source, for pkzip and pkunzip.
//
// Reading goes through one large buffer.  libzip says, as it begins to
// write, how much of the start of the archive stays as it is; only what
// follows is written.  Two ways to write it:
//
// - In place, when what follows is at most half of the archive, or the
//   archive has other hard links: the original end is saved in a rollback
//   journal (journal.h), then the archive itself is rewritten from there and
//   cut to its new length.  The file keeps its inode, links, owner, mode,
//   ACLs and extended attributes.  Reads of the original end are served
//   from the journal.  A failure, or SIGINT, SIGTERM, SIGHUP or SIGQUIT
//   meanwhile (held back while the end is being rewritten), puts it back.
// - As a new file beside the archive otherwise, with the archive's
//   permissions, owner and group where allowed, and extended attributes;
//   the unchanged start is copied in the kernel (copy_file_range, a clone on
//   file systems that share blocks).  The new file is synced, renamed over
//   the archive and the directory synced.  On every failure, and on the
//   cleanup signals, the new file is removed.
//
// Either way a crash leaves the old archive or the new one, whole (after
// the next run's recovery of a journal).
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>

#include "services/unique_fd.h"

struct ArchiveSourceOptions {
  bool keep_modification_time = false;  // the new archive keeps the old mtime
  // The update was checked from this offset on: libzip may keep more of
  // the archive unchanged, never less.
  std::uint64_t checked_from = 0;
};

// A source for the archive at `path` (a regular file, not a symbolic link),
// open as `archive` (for reading and writing when it is to be updated).
// `options` is read as libzip writes, so it must outlive the source.
// Nothing when that fails, with the reason in `error`.
zip_source_t* archive_source_create(const std::string& path, UniqueFd archive,
                                    const ArchiveSourceOptions& options,
                                    zip_error_t* error);
