// What pkzip and pkunzip share: reporting a failure once and ending, and
// opening an archive with libzip's consistency checks.
#pragma once

#include <zip.h>

#include <string>
#include <string_view>

#include "archivers/archive_source.h"

// Exit statuses of the archivers.
constexpr int kExitUsage = 1;    // the command line is wrong
constexpr int kExitFailed = 2;   // the work could not be done; nothing changed
constexpr int kExitMissing = 3;  // pkunzip: a named member is not in the archive

// Fixes the time zone once for the run: with TZ unset, the C library looks
// at /etc/localtime again for every date libzip converts (one per member).
void settle_time_zone();

// Writes "<program>: <message>" on standard error and ends with `status`.
[[noreturn]] void fail(std::string_view program, std::string_view message, int status);

// libzip's message for error code `code`.
std::string zip_message(int code);

// Opens the archive at `path` through the project's archive source, with
// `flags` | ZIP_CHECKCONS; on failure reports libzip's message and ends with
// kExitFailed.
zip_t* open_archive(std::string_view program, const std::string& path, int flags,
                    const ArchiveSourceOptions& options = {});
