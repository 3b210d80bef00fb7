// The journal's format (journal_format.h): its header encoded and
// decoded, the stretches of the new end, and the checks a journal is read
// back by.
#include "archivers/journal_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "archivers/little_endian.h"

namespace {

// Past any length an archive can have: a header that gives more is
// damaged, and the lengths of one that does not add up without overflow
// to less than a file can hold (2^63).
constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 62;

}  // namespace

// Makes none of the checks that decode_journal_header does, and does not read h.version: the bytes
// are in the current format even when `h` came from an older journal. K must not be past the old
// length, or the difference stored at 64 wraps.
void encode_journal_header(const JournalHeader& h, char* out) {
  std::memset(out, 0, kJournalHeaderSize);
  std::memcpy(out, kJournalMagic, sizeof kJournalMagic);
  put_le(out + 8, h.device, 8);
  put_le(out + 16, h.inode, 8);
  put_le(out + 24, h.old_size, 8);
  put_le(out + 32, h.rewrite_offset, 8);
  put_le(out + 40, h.new_size, 8);
  put_le(out + 48, h.fingerprint_offset, 8);
  put_le(out + 56, h.fingerprint, 4);
  put_le(out + 60, h.marked ? 1 : 0, 4);
  // Derived from two fields above; the decoder works it out again and refuses a header that
  // disagrees, as it does with the count at 96.
  put_le(out + 64, h.old_size - h.rewrite_offset, 8);
  put_le(out + 72, h.fingerprint_length, 8);
  put_le(out + 80, h.id, 8);
  put_le(out + 88, h.old_hash, 8);
  put_le(out + 96, new_end_stretches(h), 8);
  put_le(out + 104, h.run_from, 8);
  put_le(out + 112, h.run_to, 8);
  put_le(out + 120, h.run_length, 8);
  // Must come last, as it covers the 128 bytes before it.
  put_le(out + 128, xxh64(out, 128), 8);
}

namespace {

// Whether the moved run of `h` (its lengths below kMaxLength) lies in the
// old end, [K, old length), and in the new one, [K, new length); no run
// is all zeros.
bool moved_run_valid(const JournalHeader& h) {
  if (h.run_length == 0) return h.run_from == 0 && h.run_to == 0;
  // Each start is compared with its end before being subtracted from it, so nothing wraps. With K
  // = 500 and an old length of 900, a run from 600 may be 300 long, not 301.
  return h.run_from >= h.rewrite_offset && h.run_from <= h.old_size &&
         h.run_length <= h.old_size - h.run_from && h.run_to >= h.rewrite_offset &&
         h.run_to <= h.new_size && h.run_length <= h.new_size - h.run_to;
}

}  // namespace

// Settles the format, then the hash, and only then compares the fields with each other. `h` is
// filled along the way, so after false it may hold refused values.
bool decode_journal_header(const char* data, std::size_t size, JournalHeader& h) {
  const std::size_t last = sizeof kJournalMagic - 1;
  if (size < kJournalOlderHeaderSize || std::memcmp(data, kJournalMagic, last) != 0 ||
      (data[last] != kJournalVersion && data[last] != kJournalOlderVersion))
    return false;
  h.version = data[last];
  const std::size_t length = journal_header_size(h);
  // The hash is the header's last 8 bytes in both formats: at 128 of 136, or at 104 of 112. Bytes
  // past the header are ignored.
  if (size < length || get_le(data + length - 8, 8) != xxh64(data, length - 8)) return false;
  h.device = get_le(data + 8, 8);
  h.inode = get_le(data + 16, 8);
  h.old_size = get_le(data + 24, 8);
  h.rewrite_offset = get_le(data + 32, 8);
  h.new_size = get_le(data + 40, 8);
  h.fingerprint_offset = get_le(data + 48, 8);
  h.fingerprint = static_cast<std::uint32_t>(get_le(data + 56, 4));
  const std::uint64_t flags = get_le(data + 60, 4);
  h.marked = flags & 1;
  h.fingerprint_length = get_le(data + 72, 8);
  h.id = get_le(data + 80, 8);
  h.old_hash = get_le(data + 88, 8);
  // In the older format the hash stands at 104, where a run would start. Zeros are stored so that
  // no run already in `h` survives.
  const bool has_run = h.version == kJournalVersion;
  h.run_from = has_run ? get_le(data + 104, 8) : 0;
  h.run_to = has_run ? get_le(data + 112, 8) : 0;
  h.run_length = has_run ? get_le(data + 120, 8) : 0;
  return h.old_size < kMaxLength && h.new_size < kMaxLength &&
         h.rewrite_offset <= h.old_size && h.fingerprint_offset <= h.rewrite_offset &&
         h.fingerprint_length <= h.rewrite_offset - h.fingerprint_offset &&
         h.rewrite_offset <= h.new_size && (flags & ~std::uint64_t{1}) == 0 &&
         get_le(data + 64, 8) == h.old_size - h.rewrite_offset &&
         get_le(data + 96, 8) == new_end_stretches(h) && moved_run_valid(h);
}

std::size_t journal_header_size(const JournalHeader& h) {
  return h.version == kJournalOlderVersion ? kJournalOlderHeaderSize : kJournalHeaderSize;
}

std::uint64_t new_end_stretches(const JournalHeader& h) {
  const std::uint64_t k = h.rewrite_offset, n = h.new_size;
  // Also keeps n - 1 below from wrapping when the new length is 0.
  if (n <= k) return 0;
  // One a cut in (K, new length]: each multiple of the sector before the
  // new length, the new length, and the old length inside a sector.
  std::uint64_t count = (n - 1) / kJournalSector - k / kJournalSector + 1;
  // The old length adds a cut only when it is not K, the new length or a multiple already counted.
  // With K = 500, old 900 and new 950 the count is 1 - 0 + 1 = 2, and 900 makes it 3: [500, 512),
  // [512, 900), [900, 950), as stretch_end cuts them.
  if (k < h.old_size && h.old_size < n && h.old_size % kJournalSector != 0) ++count;
  return count;
}

std::uint64_t whole_journal_length(const JournalHeader& h) {
  // No overflow: a decoded header's lengths are below 2^62.
  return journal_header_size(h) + (h.old_size - h.rewrite_offset) +
         kJournalHashSize * new_end_stretches(h) + kJournalCheckSize;
}

bool fingerprint_of(FileOps& ops, int archive, std::uint64_t from, std::uint64_t length,
                    std::uint32_t& crc) {
  crc = 0;
  const std::uint64_t to = from + length;
  std::vector<char> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kJournalChunk)));
  for (std::uint64_t at = from; at < to;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
    if (read_at(ops, archive, buffer.data(), want, at) != static_cast<ssize_t>(want)) return false;
    // Carrying the running value on gives the CRC of the whole range, whatever the chunks.
    crc = static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), want));
    at += want;
  }
  return true;
}

// Adds to `hash` without resetting it, so that journal_whole can join two separate ranges. After 0
// or -1 it may hold part of the range, and its digest is not to be used.
int hash_range(FileOps& ops, int fd, std::uint64_t from, std::uint64_t length, Xxh64& hash) {
  std::vector<char> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(kJournalChunk, length)));
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kJournalChunk, length - done));
    const ssize_t n = read_at(ops, fd, buffer.data(), want, from + done);
    if (n < 0) return -1;
    if (n != static_cast<ssize_t>(want)) return 0;
    hash.update(buffer.data(), want);
    done += want;
  }
  return 1;
}

bool read_journal_header(FileOps& ops, int fd, std::uint64_t journal_size, JournalHeader& header,
                         bool& decoded) {
  char head[kJournalHeaderSize];
  decoded = false;
  if (journal_size < kJournalOlderHeaderSize) return true;
  // An older journal can be shorter than the current header: with no old end and no stretches it
  // is 112 + 8 = 120 bytes.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, journal_size));
  const ssize_t got = read_at(ops, fd, head, want, 0);
  if (got < 0) return false;
  decoded = decode_journal_header(head, static_cast<std::size_t>(got), header);
  return true;
}

bool old_end_whole(FileOps& ops, int fd, std::uint64_t journal_size, const JournalHeader& header,
                   bool& whole) {
  whole = false;
  const std::uint64_t length = header.old_size - header.rewrite_offset;
  const std::size_t old_at = journal_header_size(header);
  if (journal_size < old_at + length) return true;
  Xxh64 hash;
  const int read = hash_range(ops, fd, old_at, length, hash);
  if (read < 0) return false;
  whole = read > 0 && hash.digest() == header.old_hash;
  return true;
}

bool journal_whole(FileOps& ops, int fd, std::uint64_t journal_size, const JournalHeader& header,
                   bool& whole) {
  whole = false;
  if (journal_size != whole_journal_length(header)) return true;
  if (!old_end_whole(ops, fd, journal_size, header, whole)) return false;
  if (!whole) return true;
  // So far this spoke for the old end alone; it must be false again before the reads below, which
  // can fail.
  whole = false;
  Xxh64 hash;
  const std::size_t header_size = journal_header_size(header);
  const std::uint64_t hashes_at = header_size + (header.old_size - header.rewrite_offset);
  const std::uint64_t check_at = journal_size - kJournalCheckSize;
  // One hash runs over the header and the stretches' values, passing over the old end. With K =
  // 500, old 900 and new 950 in the current format, the old end is [136, 536), the values [536,
  // 560) and the check [560, 568).
  int read = hash_range(ops, fd, 0, header_size, hash);
  if (read > 0) read = hash_range(ops, fd, hashes_at, check_at - hashes_at, hash);
  if (read < 0) return false;
  char tail[kJournalCheckSize];
  const ssize_t n = read_at(ops, fd, tail, kJournalCheckSize, check_at);
  if (n < 0) return false;
  whole = read > 0 && n == static_cast<ssize_t>(kJournalCheckSize) &&
          hash.digest() == get_le(tail, kJournalCheckSize);
  return true;
}
