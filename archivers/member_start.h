// The first bytes of an archive's members, read in place without taking
// them out: what blurber's file-area modes read of desc.sdi and
// FILE_ID.DIZ, so that reading a whole area writes nothing anywhere (a
// directory that may only be read, read-only media), a killed run leaves
// nothing, and a member that would inflate to gigabytes costs no more than
// its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// What read_archive_starts found of one member.
struct MemberStart {
  bool present = false;  // the archive has it, by pkunzip's rule (find_member)
  std::string why;       // present, but it cannot be read: why, as pkunzip says it
  std::string bytes;     // else its first bytes, at most the limit
};

// What read_archive_starts found of one archive.
struct ArchiveStarts {
  std::string why;                   // "" when the archive was read, else why not
  bool left_for_recovery = false;    // not read: an interrupted update's journal waits
  std::string note;                  // what was gone past: a file at the journal's name
  std::uint64_t size = 0;            // the file's size and last change, when opened
  std::time_t mtime = 0;
  std::vector<MemberStart> members;  // one a name asked for, in order
};

// Reads the archive at `path` as pkunzip reads it, under its shared lock
// (waiting while a pkzip works on it), with the same checks of its records
// and of each member's local header, but without putting back what an
// interrupted update left (such an archive is not read: pkunzip or pkzip
// puts it back), and gives the first `limit` bytes of the member that each
// of `names` stands for, read by pkunzip's own reader (member_reader.h):
// every method pkunzip reads, refused in its words where it refuses, and
// checked by its CRC where the member is read whole.
ArchiveStarts read_archive_starts(const std::string& path, const std::vector<std::string>& names,
                                  std::size_t limit);
