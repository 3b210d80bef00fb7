// File services: the few file operations on names that the workflow
// needs.  Each opens at most one file and closes it before it returns; none
// prints anything.  Names are found as MS-DOS finds them (letter case
// ignored where no file has the exact name), and "text mode" is MS-DOS's,
// as description.h gives its rules: reading drops every CR and stops at
// the first Ctrl-Z, writing turns each LF into CR LF.  The description
// file, the directory lock, the checks of what pkzip will need and the end
// of the program have files of their own.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

// True when the file that `st` describes is read-only as MS-DOS judges
// it, and pkzip, which keeps its rule: without its owner's write bit,
// whoever asks (root too).
bool is_read_only(const struct stat& st);

// Deletes the file `name`.  False, with the file left in place and errno
// set, when it is missing, a directory, or read-only (no owner write bit).
bool remove_file(std::string_view name);

// True when something of the name `name` is there (any kind of file).
bool file_present(std::string_view name);

// True when `name` is a regular file that opens for reading.  The
// workflow asks archive_open_problem instead, which also says why not.
bool can_open_archive(std::string_view name);

// Why `name` is not a regular file that opens for reading, in the system's
// words; "" when it is.
std::string archive_open_problem(std::string_view name);

// The first line of text file `name`: up to and including its first line
// feed, at most `limit` characters, cut at a zero byte.  Nothing when the
// file does not open.
std::optional<std::string> read_first_line(std::string_view name, std::size_t limit);

// The first line of text `bytes`, by read_first_line's rules.
std::string first_text_line(std::string_view bytes, std::size_t limit);

// Closes every file the program opened by name and still holds; gives how
// many it closed.  The standard streams stay open.  Here every service
// closes its file before it returns, so a run's end finds none.
int close_all_files();
