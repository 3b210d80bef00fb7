// What pkzip and pkunzip share: reporting a failure once and ending, and
// opening an archive with libzip's consistency checks.
#pragma once

#include <zip.h>

#include <string>
#include <string_view>

// Exit statuses of the archivers.
constexpr int kExitUsage = 1;    // the command line is wrong
constexpr int kExitFailed = 2;   // the work could not be done; nothing changed
constexpr int kExitMissing = 3;  // pkunzip: a named member is not in the archive

// Writes "<program>: <message>" on standard error and ends with `status`.
[[noreturn]] void fail(std::string_view program, std::string_view message, int status);

// libzip's message for error code `code`.
std::string zip_message(int code);

// Opens `path` with `flags` | ZIP_CHECKCONS; on failure reports libzip's
// message and ends with kExitFailed.
zip_t* open_archive(std::string_view program, const std::string& path, int flags);
