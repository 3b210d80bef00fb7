// The plan of an update: what pkzip writes from the archive's rewrite point
// on, worked out from our own reading of the archive before anything is
// written.
//
// Nothing before the rewrite point is written.  Members after a deleted one
// move, copied byte for byte; every kept member's central record is copied
// byte for byte, its local header offset changed only when it moved.  New
// members get a local header and central record that MS-DOS archivers
// read.  The end records keep the ZIP64 end record's extensible data and
// the archive comment; padding after the end record is dropped.
#pragma once

#include <ctime>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/archive_layout.h"

// A file to put into the archive.
struct NewMember {
  std::string name;  // the member's name
  std::string data;  // its contents
  time_t mtime = 0;  // within the MS-DOS range
};

// One stretch of the new end: bytes of the old archive, or bytes in memory
// (new ones, or records of the old directory as our reading holds them).
struct Piece {
  bool from_old = false;
  std::uint64_t old_offset = 0;  // from_old: where in the old archive
  std::uint64_t length = 0;      // from_old: how many
  std::string bytes;             // new bytes
  std::string_view kept;         // or bytes of ArchiveLayout::directory
  // The bytes in memory, when not from_old.
  std::string_view text() const { return bytes.empty() ? kept : std::string_view(bytes); }
  std::uint64_t size() const { return from_old ? length : text().size(); }
};

struct UpdatePlan {
  std::uint64_t rewrite_offset = 0;  // K: the first byte written
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  std::vector<Piece> pieces;  // the new archive from K on, in order
  // The old central directory, as our reading holds it, and where it stood.
  std::string_view old_directory;
  std::uint64_t old_directory_offset = 0;
  // The local header of the member just before K, which the update reads
  // and never writes: what identifies the archive to its journal.
  std::uint64_t fingerprint_offset = 0;
  std::uint64_t fingerprint_length = 0;
  // The longest run of the old directory's bytes that the new end writes
  // as they stood (kept records, from old_directory): from where in the
  // old archive, to where in the new one, how many.  Length 0: none.
  std::uint64_t kept_run_from = 0;
  std::uint64_t kept_run_to = 0;
  std::uint64_t kept_run_length = 0;
};

// `data` deflated (raw, at the best compression), or "" when that does not
// make it smaller.
std::string deflated(const std::string& data);
// The window and memory level that deflate `size` bytes to the same bytes
// as the largest (15, 8) would, with no more memory than they need.
void deflate_window(std::size_t size, int& window_bits, int& mem_level);

// Plans the update of the archive in `bytes` that puts in `members`, each
// in place of every member of the same name in any letter case.  "" and
// `plan`, or why the archive may not be updated (ending in "; not
// changed").  Reads only the end records and directory (in `layout`), the
// local headers from the rewrite point on and the one just before it.  The
// plan refers to `layout`, which must outlive it.
std::string plan_update(const ArchiveBytes& bytes, const ArchiveLayout& layout,
                        const std::vector<NewMember>& members, UpdatePlan& plan);
