// The parts of a path, and the names the programs make of one: every
// helper that takes a path apart or puts one together, for blurber and the
// archivers alike.
#pragma once

#include <string>
#include <string_view>

// The last component of `path` (after the last "/" or "\"): the name a
// command line or a member name gives, where either separates directories.
std::string_view base_name(std::string_view path);

// The directory that holds `path` ("." for a bare name, "/" for a name in
// the root), which only "/" separates from its name.
std::string directory_of(const std::string& path);

// The journal's name for the archive at `archive_path`: ".NAME.pkzip-journal"
// beside it, NAME its own name.
std::string journal_path(const std::string& archive_path);

