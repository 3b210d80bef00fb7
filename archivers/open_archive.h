// Opening an archive for pkzip or pkunzip: found, locked, put back from an
// interrupted update, and its end records and directory read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/archive_layout.h"
#include "archivers/failure.h"
#include "services/unique_fd.h"

// How an archive is opened: to be updated (pkzip: exclusive lock, for
// writing) or read (pkunzip: shared lock).
enum class Access { kRead, kUpdate };

// An archive as open_archive leaves it.
struct OpenArchive {
  std::string path;     // the file itself, symbolic links resolved
  UniqueFd file;        // holds the lock until the program ends
  ArchiveBytes bytes;   // reads `file` as it was opened: its end kept (bytes_with_tail)
  ArchiveLayout layout;
};

// Opens the archive that `name` stands for into `archive`, taking its lock
// (and waiting for it, with one line on standard error), putting back what
// an interrupted update left, and reading its end records and directory:
// the caller checks what else it uses.  What stopped it, if anything.
// Notes on what it found and went past (a mark that led nowhere, a journal
// set aside) are written on standard error as `program`'s.
// With `follow_links` false, an archive that is a symbolic link is refused,
// and the name is opened without following one, whatever stands there by
// then (pkzip -n, for a caller that has checked the name).  With `notes`,
// the notes go there instead, one line each, all but the wait's, which is
// said at once.  With `replaced_names`, the reading of the directory also
// finds the members an update putting in those names replaces (read_layout).
std::optional<Failure> open_archive(std::string_view program, const std::string& name,
                                    Access access, OpenArchive& archive, bool follow_links = true,
                                    std::string* notes = nullptr,
                                    const std::vector<std::string_view>* replaced_names = nullptr);

// What a failure message says was left as it was.
std::string_view unchanged_note(Access access);
