// pkunzip's view of an archive through libzip, which reads and extracts
// members; pkzip never uses it (it writes from our own reading), so only
// pkunzip loads the library.
#pragma once

#include <zip.h>

#include <string>
#include <string_view>

#include "archivers/archive_file.h"

// libzip's message for error code `code`.
std::string zip_message(int code);

// Opens `archive` in libzip, for reading, without libzip's strict
// consistency checks (the caller checks what it uses).  On failure reports
// why and ends with kExitFailed.
void open_in_libzip(std::string_view program, OpenArchive& archive);
