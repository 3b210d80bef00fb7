// Which archives a file area holds, and which of them the archivers can
// be asked to read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The archives of the current directory: every regular file whose name
// ends in ".zip" in any letter case, sorted by name (bytes).
std::vector<std::string> archives_here();

// The file an archive name stands for: the file of that name when there is
// one, else as the interactive run finds it (a to z upper-cased, ".ZIP"
// appended unless present, any letter case on disk).
std::string find_archive(std::string_view name);

// Why the archivers cannot be asked to read `path`, by its name alone, or
// "" when they can (whether it opens, and is a file, the reading tells).
// With `cp437_names`, a name may hold code page 437 bytes
// (holds_terminal_control).
std::string why_not_readable(std::string_view path, bool cp437_names = false);
