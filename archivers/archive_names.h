// Names as the stand-in archivers take them from their command lines.
#pragma once

#include <string>
#include <string_view>

// The archive a command line names: ".ZIP" appended unless ".ZIP" occurs
// in `argument` (letter case ignored), then found as MS-DOS finds files.
std::string archive_path(std::string_view argument);

// True for a member name that stands for a directory.
bool is_directory_member(std::string_view member_name);
