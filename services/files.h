// File services: the few file operations the workflow needs, and the end of
// the program.  Each opens at most one file and closes it before it returns;
// none prints anything.  Names are found as MS-DOS finds them (letter case
// ignored where no file has the exact name), and "text mode" is the
// program's own: reading drops every CR and stops at the first Ctrl-Z,
// writing turns each LF into CR LF.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "services/unique_fd.h"

// Deletes the file `name`.  False, with the file left in place and errno
// set, when it is missing, a directory, or read-only (no owner write bit).
bool remove_file(std::string_view name);

// True when something of the name `name` is there (any kind of file).
bool file_present(std::string_view name);

// An exclusive lock on the current directory, held while the descriptor
// given is open; waits while another run holds it, calling `waiting` once
// before the wait.  An invalid descriptor when the directory cannot be
// locked.
UniqueFd lock_current_directory(void (*waiting)());

// True when `name` is a regular file that opens for reading.
bool can_open_archive(std::string_view name);

// Why `name` is not a regular file that opens for reading, in the system's
// words; "" when it is.
std::string archive_open_problem(std::string_view name);

// Why `name` cannot be updated as pkzip updates it (the file written and a
// new file made beside it): "the file is read-only" without its owner's
// write bit, else the system's words for the file or for its directory;
// "" when both are writable by this user.
std::string archive_update_problem(std::string_view name);

// Why no file can be created in the current directory, in the system's
// words; "" when one can.
std::string directory_create_problem();

// A file's identity: its device and inode.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
};

// Whose a file is, as the program judges one it is to read or remove.
enum class OwnFile {
  none,     // no file of the name
  ours,     // a regular file of this user, with one link
  foreign,  // anything else: another user's, a link, a directory
};

// What read_own_first_line found.
struct OwnFileLine {
  OwnFile kind = OwnFile::none;
  std::string line;   // of a file of ours
  FileId id;          // of a file of ours
  uid_t owner = 0;    // of a file found
};

// The first line of file `name` (the exact name, never a link followed),
// by read_first_line's rules, when it is a file of ours; only judged, never
// read, otherwise.
OwnFileLine read_own_first_line(std::string_view name, std::size_t limit);

// Removes file `name` (the exact name) when it is still the file `id`;
// false, with errno set, when it is not there or another has its name.
bool remove_own_file(std::string_view name, FileId id);

// The first line of text file `name`: up to and including its first line
// feed, at most `limit` characters, cut at a zero byte.  Nothing when the
// file does not open.
std::optional<std::string> read_first_line(std::string_view name, std::size_t limit);

// What became of a description write.
enum class WriteResult {
  written,     // the file holds exactly the text
  not_opened,  // nothing written: a file of the name is there, or refused
  not_written  // a write or the close failed; the partial file is removed
};

// Creates file `name` (the exact name), which must not exist, and writes
// `text` to it in text mode; its identity goes to `id`.  A file or link
// already there is refused and left as it is.  errno tells why a write
// failed.
WriteResult write_description(std::string_view name, std::string_view text,
                              FileId* id = nullptr);

// Closes every file the program opened by name and still holds; gives how
// many it closed.  The standard streams stay open.
int close_all_files();

// Writes out pending output, closes the files still held, and ends the
// process with the low 8 bits of `status` as its exit code.
[[noreturn]] void exit_program(int status);
