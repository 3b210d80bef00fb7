// The description file desc.sdi as blurber makes, reads and removes it:
// only a file of its own making, judged by owner, links and identity, so
// that a file another user put under the name is never read or removed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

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
