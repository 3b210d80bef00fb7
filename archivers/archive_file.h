// What pkzip and pkunzip share: reporting a failure once and ending, and
// opening an archive: locked, recovered from an interrupted update, its
// layout read, and opened in libzip.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "archivers/archive_layout.h"
#include "services/unique_fd.h"

// Exit statuses of the archivers.
constexpr int kExitUsage = 1;    // the command line is wrong
constexpr int kExitFailed = 2;   // the work could not be done; nothing changed
constexpr int kExitMissing = 3;  // pkunzip: a named member is not in the archive

// Fixes the time zone once for the run: with TZ unset, the C library looks
// at /etc/localtime again for every date libzip converts (one per member).
void settle_time_zone();

// Writes "<program>: <message>" on standard error and ends with `status`.
[[noreturn]] void fail(std::string_view program, std::string_view message, int status);

// Answers "--help" (the usage line `usage`, then `about`) and "--version"
// as the first argument, on standard output, and ends with status 0.  Any
// other argument keeps its meaning.
void answer_help_or_version(std::string_view program, int argc, char** argv,
                            std::string_view usage, std::string_view about);

// `t` moved into the range of MS-DOS dates, 1980-01-01 00:00:00 to
// 2107-12-31 23:59:58 local time: to the nearest end of it when outside.
time_t clamp_to_dos_range(time_t t);

// How an archive is opened: to be updated (pkzip: exclusive lock, for
// writing) or read (pkunzip: shared lock).
enum class Access { kRead, kUpdate };

// An archive as open_archive leaves it.
struct OpenArchive {
  std::string path;     // the file itself, symbolic links resolved
  UniqueFd file;        // holds the lock until the program ends
  ArchiveBytes bytes;   // reads `file`
  ArchiveLayout layout;
  struct zip* zip = nullptr;  // pkunzip's libzip view (zip_view.h)
};

// Opens the archive that `name` stands for, taking its lock (and waiting
// for it, with one line on standard error), putting back what an
// interrupted update left, and reading its end records and directory: the
// caller checks what else it uses.  On failure reports why and ends with
// kExitFailed.
OpenArchive open_archive(std::string_view program, const std::string& name, Access access);

// What a failure message says was left as it was.
std::string_view unchanged_note(Access access);
