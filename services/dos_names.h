// Finding files as MS-DOS finds them: its names ignore letter case, and the
// program upper-cases what the user typed, so on a case-sensitive file
// system a name must also match an existing file whose name differs only
// in ASCII letter case.  Shared by the program and its archivers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// True when `a` and `b` are equal with ASCII letter case ignored.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The suffix rule of the program and its archivers, one for both: a name
// is taken as it is when ".ZIP" occurs anywhere in it, in any letter case;
// else ".ZIP" is appended.
bool holds_zip_suffix(std::string_view name);
std::string with_zip_suffix(std::string_view name);

// `path` with each component that does not exist as written replaced by the
// existing name in its directory that differs from it only in ASCII letter
// case: the exact name wins, and among several the first in byte order.
// Where no component matches, the rest of the path is kept as written, so
// the result names a missing file just as `path` did.
std::string find_as_dos(std::string_view path);

// When no file has the exact name `path`: the names in its directory (found
// as find_as_dos finds it) that differ from its last component only in
// ASCII letter case, in byte order.  Empty when the exact name exists.
std::vector<std::string> names_in_other_cases(std::string_view path);
