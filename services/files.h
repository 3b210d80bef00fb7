// File services: the few file operations the workflow needs, and the end of
// the program.  Each opens at most one file and closes it before it returns;
// none prints anything.  Names are found as MS-DOS finds them (letter case
// ignored where no file has the exact name), and "text mode" is the
// program's own: reading drops every CR and stops at the first Ctrl-Z,
// writing turns each LF into CR LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/unique_fd.h"

// Deletes the file `name`.  False, with the file left in place, when it is
// missing, a directory, or read-only (no owner write bit).
bool remove_file(std::string_view name);

// True when something of the name `name` is there (any kind of file).
bool file_present(std::string_view name);

// From now on, if the run is ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT,
// the file `name` (at most 63 bytes, taken as it is) is removed first.
void remove_on_fatal_signal(const char* name);

// An exclusive lock on the current directory, held while the descriptor
// given is open; waits while another run holds it, calling `waiting` once
// before the wait.  An invalid descriptor when the directory cannot be
// locked.
UniqueFd lock_current_directory(void (*waiting)());

// True when `name` is a regular file that opens for reading.
bool can_open_archive(std::string_view name);

// The first line of text file `name`: up to and including its first line
// feed, at most `limit` characters, cut at a zero byte.  Nothing when the
// file does not open.
std::optional<std::string> read_first_line(std::string_view name, std::size_t limit);

// What became of a description write.
enum class WriteResult {
  written,     // the file holds exactly the text
  not_opened,  // nothing written: read-only, a directory, a link, refused
  not_written  // a write or the close failed; the partial file is removed
};

// Creates or empties file `name` and writes `text` to it in text mode.
// Never writes through a symbolic link.
WriteResult write_description(std::string_view name, std::string_view text);

// Closes every file the program opened by name and still holds; gives how
// many it closed.  The standard streams stay open.
int close_all_files();

// Writes out pending output, closes the files still held, and ends the
// process with the low 8 bits of `status` as its exit code.
[[noreturn]] void exit_program(int status);
