// The journal's format: the layout of its header and of the file, the
// stretches of the new end that it hashes, and the reading back of a
// journal's header and checks.  What a journal is for, and how a recovery
// uses it, is in journal.h.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>

#include "archivers/file_ops.h"
#include "archivers/xxh64.h"

// The header's format, the last byte of its magic: pkzip writes
// kJournalVersion, and reads kJournalOlderVersion too, whose header has
// no moved run (below) and is kJournalOlderHeaderSize bytes long.
inline constexpr char kJournalVersion = '5';
inline constexpr char kJournalOlderVersion = '4';
inline constexpr std::size_t kJournalHeaderSize = 136;
inline constexpr std::size_t kJournalOlderHeaderSize = 112;

// The journal's header: what it was made for.
struct JournalHeader {
  std::uint64_t device = 0;  // of the archive, for the messages only
  std::uint64_t inode = 0;
  std::uint64_t old_size = 0;        // the archive's length before the update
  std::uint64_t rewrite_offset = 0;  // K: the bytes before it are never written
  std::uint64_t new_size = 0;        // the length the update gives it
  // The fingerprint: CRC-32 of bytes before K that the update never
  // touches (the local header of the member just before K).
  std::uint64_t fingerprint_offset = 0;
  std::uint64_t fingerprint_length = 0;
  std::uint32_t fingerprint = 0;
  // The update marks the archive (update.h, step 3) with this journal's id.
  bool marked = false;
  std::uint64_t id = 0;  // random, to tell this journal's mark from another's
  // XXH64 of the saved old end: a journal that fails its own checks but
  // whose old end is whole is kept as evidence, not removed.
  std::uint64_t old_hash = 0;
  // The moved run: the old bytes [run_from, run_from + run_length) stand
  // unchanged in the new end at [run_to, run_to + run_length) (kept
  // records of the directory).  A stretch of the new end wholly inside it
  // is checked against the old end saved, not by a hash.  Length 0: none.
  std::uint64_t run_from = 0;
  std::uint64_t run_to = 0;
  std::uint64_t run_length = 0;
  char version = kJournalVersion;  // the format it was read in
};

// A journal: this header, its fields at fixed places (journal_format.cpp),
// the moved run at 104, 112 and 120, and an XXH64 of its first 128 bytes
// at 128; the archive's bytes from K to its old end; 8 bytes for each
// stretch of the new end (journal.h, recovery step 5), its XXH64, or zeros
// for one wholly inside the moved run; and an XXH64 of the header and
// those 8-byte values, which with the old end's hash in the header covers
// it all.  The older format's header ends with the hash of its first 104
// bytes, at 104.
inline constexpr std::uint64_t kJournalSector = 512;
// The header's first 8 bytes; the last of them is the format's version.
inline constexpr char kJournalMagic[8] = {'P', 'K', 'Z', 'J', 'R', 'N', 'L', kJournalVersion};
inline constexpr std::size_t kJournalCheckSize = 8;  // the hash at the journal's end
inline constexpr std::size_t kJournalHashSize = 8;   // of each stretch of the new end
// How much the journal's code reads or writes of a file at a time.
inline constexpr std::size_t kJournalChunk = 1 << 20;

// Writes `header` in kJournalVersion's format, kJournalHeaderSize bytes.
void encode_journal_header(const JournalHeader& header, char* out);
// False when the `size` bytes of `data` do not start with a journal header
// of either format.
bool decode_journal_header(const char* data, std::size_t size, JournalHeader& header);
// How long the header is in the format it was read in.
std::size_t journal_header_size(const JournalHeader& header);
// Whether the stretch [from, to) of the new end lies wholly inside the
// header's moved run.  (Inline, as the two below: the journal's writer
// takes one for each stretch of a directory of millions of records.)
inline bool in_moved_run(const JournalHeader& h, std::uint64_t from, std::uint64_t to) {
  return h.run_length > 0 && from >= h.run_to && to - h.run_to <= h.run_length;
}

// How many stretches of the new end the journal of `header` holds 8 bytes
// for, and its whole length.
std::uint64_t new_end_stretches(const JournalHeader& header);
std::uint64_t whole_journal_length(const JournalHeader& header);

// The end of the stretch of the new end that starts at `at` (K <= at <
// new length): the next multiple of the sector, the new length, or the old
// length, whichever comes first.
inline std::uint64_t stretch_end(const JournalHeader& h, std::uint64_t at) {
  std::uint64_t end = std::min(h.new_size, (at / kJournalSector + 1) * kJournalSector);
  if (at < h.old_size && h.old_size < end) end = h.old_size;
  return end;
}

// CRC-32 of `length` bytes of the archive from `from`; false when they
// cannot be read.
bool fingerprint_of(FileOps& ops, int archive, std::uint64_t from, std::uint64_t length,
                    std::uint32_t& crc);

// Hashes `length` bytes of `fd` from `from` into `hash`: 1, or 0 when the
// file is shorter, or -1 (errno set) when it cannot be read.
int hash_range(FileOps& ops, int fd, std::uint64_t from, std::uint64_t length, Xxh64& hash);

// The header of the journal open as `fd`, `journal_size` bytes long, when it
// reads as one (`decoded`).  False (errno set) only when it cannot be read.
bool read_journal_header(FileOps& ops, int fd, std::uint64_t journal_size, JournalHeader& header,
                         bool& decoded);
// Whether the journal's old end, after a decoded `header`, is whole (by
// its hash).  False (errno set) only when it cannot be read.
bool old_end_whole(FileOps& ops, int fd, std::uint64_t journal_size, const JournalHeader& header,
                   bool& whole);
// Whether the journal open as `fd`, with a decoded `header`, is whole: its
// length the one the header gives, its old end's hash and its own right.
// Reads no more than the journal holds.  False (errno set) only when it
// cannot be read.
bool journal_whole(FileOps& ops, int fd, std::uint64_t journal_size, const JournalHeader& header,
                   bool& whole);
