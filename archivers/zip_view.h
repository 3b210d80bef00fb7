// pkunzip's view of an archive through libzip, which reads and extracts
// members; pkzip never uses it (it writes from our own reading), so only
// pkunzip loads the library.
#pragma once

#include <zip.h>

#include <optional>
#include <string>

#include "archivers/open_archive.h"

// libzip's message for error code `code`.
std::string zip_message(int code);

// Opens `archive` in libzip, for reading, without libzip's strict
// consistency checks (the caller checks what it uses), into archive.zip.
// What stopped it, if anything.
std::optional<Failure> open_in_libzip(OpenArchive& archive);
