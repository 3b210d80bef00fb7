// The making of a journal (Journal::create, update.h step 2): its header,
// the archive's old end from K on, a hash of each stretch of the new end,
// and the check over it all, synced with its directory.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archivers/journal.h"
#include "archivers/little_endian.h"

namespace {

// The old end is saved from what the caller holds in pieces of this size.
constexpr std::size_t kCachedPiece = 128 << 10;

}  // namespace

bool Journal::create(const std::string& path, int archive, const JournalHeader& header,
                     const Held& held, const NewEnd& new_end, StepFailure& failure) {
  OpsFd fd(*ops_, ops_->open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!fd) {
    failure = step_failed("cannot create the journal " + path);
    return false;
  }
  auto give_up = [&](const std::string& what) {
    failure = step_failed(what);
    fd.reset();
    ops_->unlink(path);
    return false;
  };
  // A umask could have taken bits away; a journal is always 0600.
  if (ops_->fchmod(fd.get(), 0600) != 0) return give_up("cannot set the mode of the journal " + path);
  // The header goes first, and again last with the old end's hash.
  JournalHeader final_header = header;
  char head[kJournalHeaderSize];
  encode_journal_header(final_header, head);
  if (!write_at(*ops_, fd.get(), head, sizeof head, 0))
    return give_up("cannot write the journal " + path);

  // The old end, saved up to `until`: what the caller holds from memory,
  // the rest read.  False, with `trouble` set, when that fails.
  const std::uint64_t k = header.rewrite_offset;
  const std::uint64_t held_end = held.at + held.bytes.size();
  Xxh64 old_hash;
  std::vector<char> buffer;
  std::uint64_t saved = k;
  std::string trouble;
  auto save_old_end = [&](std::uint64_t until) {
    while (saved < until) {
      const char* data;
      std::size_t n;
      if (saved >= held.at && saved < held_end) {
        // In pieces small enough that the write copies them from the
        // cache the hash has just read them into.
        data = held.bytes.data() + (saved - held.at);
        n = static_cast<std::size_t>(std::min<std::uint64_t>(std::min(held_end, until) - saved, kCachedPiece));
      } else {
        std::uint64_t stop = until;
        if (held.at > saved) stop = std::min(stop, held.at);
        n = static_cast<std::size_t>(std::min<std::uint64_t>(kJournalChunk, stop - saved));
        buffer.resize(std::max(buffer.size(), n));
        const ssize_t got = read_at(*ops_, archive, buffer.data(), n, saved);
        if (got != static_cast<ssize_t>(n)) {
          if (got >= 0) errno = EIO;
          trouble = "cannot read the archive";
          return false;
        }
        data = buffer.data();
      }
      old_hash.update(data, n);
      if (!write_at(*ops_, fd.get(), data, n, kJournalHeaderSize + (saved - k))) {
        trouble = "cannot write the journal " + path;
        return false;
      }
      saved += n;
    }
    return true;
  };

  // A hash of each stretch of the new end, so that a recovery can tell a
  // state this update left from anything else on the same file; the old
  // end saved along with it.
  const std::uint64_t stretches = new_end_stretches(header);
  std::string hashes;
  hashes.reserve(static_cast<std::size_t>(stretches * kJournalHashSize));
  std::uint64_t hashed = k;
  const bool given = new_end([&](EndBatch& batch) {
    if (batch.at != hashed) {
      errno = EINVAL;
      return false;
    }
    // The batch's pieces, stretch by stretch; one that spans two pieces is
    // put together first.
    char joined[kJournalSector];
    int piece = 0;
    std::size_t in_piece = 0;
    for (const std::uint64_t end = batch.at + batch.size; hashed < end;) {
      const std::uint64_t stop = stretch_end(header, hashed);
      if (stop > end) {
        errno = EINVAL;  // batches end where stretches do
        return false;
      }
      const std::size_t length = static_cast<std::size_t>(stop - hashed);
      const iovec* v = &batch.iov[piece];
      std::uint64_t value;
      if (v->iov_len - in_piece >= length) {
        value = xxh64(static_cast<const char*>(v->iov_base) + in_piece, length);
        in_piece += length;
      } else {
        for (std::size_t got = 0; got < length;) {
          v = &batch.iov[piece];
          const std::size_t take = std::min(length - got, v->iov_len - in_piece);
          std::memcpy(joined + got, static_cast<const char*>(v->iov_base) + in_piece, take);
          got += take;
          in_piece += take;
          if (in_piece == v->iov_len && got < length) ++piece, in_piece = 0;
        }
        value = xxh64(joined, length);
      }
      while (piece < batch.count && in_piece == batch.iov[piece].iov_len) ++piece, in_piece = 0;
      char bytes[kJournalHashSize];
      put_le(bytes, value, kJournalHashSize);
      hashes.append(bytes, kJournalHashSize);
      hashed = stop;
    }
    // The old end as far as this batch reaches: most of it the same bytes
    // of the directory, still in the cache.
    return save_old_end(std::min(hashed, header.old_size));
  });
  if (given && !save_old_end(header.old_size)) return give_up(trouble);
  if (!trouble.empty()) return give_up(trouble);
  if (!given || hashed != header.new_size || hashes.size() != stretches * kJournalHashSize) {
    if (errno == 0) errno = EIO;
    return give_up("cannot read the archive");
  }
  const std::uint64_t hashes_at = kJournalHeaderSize + (header.old_size - k);
  final_header.old_hash = old_hash.digest();
  encode_journal_header(final_header, head);
  Xxh64 check;
  check.update(head, sizeof head);
  check.update(hashes.data(), hashes.size());
  char tail[kJournalCheckSize];
  put_le(tail, check.digest(), kJournalCheckSize);
  if (!write_at(*ops_, fd.get(), hashes.data(), hashes.size(), hashes_at) ||
      !write_at(*ops_, fd.get(), tail, kJournalCheckSize, hashes_at + hashes.size()) ||
      !write_at(*ops_, fd.get(), head, sizeof head, 0))
    return give_up("cannot write the journal " + path);
  if (ops_->fsync(fd.get()) != 0) return give_up("cannot sync the journal " + path);
  if (!sync_directory(*ops_, path)) return give_up("cannot sync the directory of the journal " + path);
  path_ = path;
  fd_ = std::move(fd);
  header_ = final_header;
  return true;
}
