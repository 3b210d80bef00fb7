// The archive file as a libzip source, for pkzip and pkunzip.
//
// Reading goes through one large buffer.  Writing makes a new file beside
// the archive, with the archive's permissions (and owner and group where
// allowed) set before a byte is written; when libzip keeps the start of the
// archive unchanged it is copied in the kernel (copy_file_range, a clone on
// file systems that share blocks), so only what follows the first changed
// member is written again.  The new file is synced, renamed over the
// archive and the directory synced, so that a crash leaves the old archive
// or the new one, whole.  On every failure, and on SIGINT, SIGTERM or SIGHUP
// during the update, the new file is removed.
#pragma once

#include <zip.h>

#include <string>

struct ArchiveSourceOptions {
  bool keep_modification_time = false;  // the new archive keeps the old mtime
};

// A source for the archive at `path` (a regular file, not a symbolic link:
// the caller resolves links first).  Nothing when it cannot be opened, with
// the reason in `error`.
zip_source_t* archive_source_create(const std::string& path,
                                    const ArchiveSourceOptions& options,
                                    zip_error_t* error);
