// The making of a journal (Journal::create, update.h step 2): its header,
// the archive's old end from K on, a hash of each stretch of the new end,
// and the check over it all, synced with its directory.
#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "archivers/journal.h"
#include "archivers/little_endian.h"

namespace {

// The pieces of one batch of the new end, taken stretch by stretch.
class BatchPieces {
 public:
  explicit BatchPieces(const EndBatch& batch) : batch_(batch) {}
  // XXH64 of the next `length` bytes (one stretch, at most a sector); a
  // stretch that spans two pieces is put together first.
  std::uint64_t hash_next(std::size_t length);
  // Goes past the next `length` bytes unread.
  void skip(std::size_t length);

 private:
  const EndBatch& batch_;
  int piece_ = 0;
  std::size_t in_piece_ = 0;  // bytes of the piece already taken
};

std::uint64_t BatchPieces::hash_next(std::size_t length) {
  const iovec* v = &batch_.iov[piece_];
  std::uint64_t value;
  if (v->iov_len - in_piece_ >= length) {
    value = xxh64(static_cast<const char*>(v->iov_base) + in_piece_, length);
    in_piece_ += length;
  } else {
    char joined[kJournalSector];
    for (std::size_t got = 0; got < length;) {
      v = &batch_.iov[piece_];
      const std::size_t take = std::min(length - got, v->iov_len - in_piece_);
      std::memcpy(joined + got, static_cast<const char*>(v->iov_base) + in_piece_, take);
      got += take;
      in_piece_ += take;
      if (in_piece_ == v->iov_len && got < length) ++piece_, in_piece_ = 0;
    }
    value = xxh64(joined, length);
  }
  // Past the pieces this stretch used up.
  while (piece_ < batch_.count && in_piece_ == batch_.iov[piece_].iov_len) ++piece_, in_piece_ = 0;
  return value;
}

void BatchPieces::skip(std::size_t length) {
  while (length > 0) {
    const std::size_t take = std::min(length, batch_.iov[piece_].iov_len - in_piece_);
    in_piece_ += take;
    length -= take;
    if (in_piece_ == batch_.iov[piece_].iov_len) ++piece_, in_piece_ = 0;
  }
  while (piece_ < batch_.count && in_piece_ == batch_.iov[piece_].iov_len) ++piece_, in_piece_ = 0;
}

// One journal being made in the file `fd` at `path`, in order: begin(),
// take_new_end(), finish().  Each is false when it cannot be done, with
// errno set and what was being done in trouble().
class JournalWriter {
 public:
  JournalWriter(FileOps& ops, int fd, const std::string& path, int archive,
                const JournalHeader& header, const Journal::Held& held)
      : ops_(ops), fd_(fd), path_(path), archive_(archive), header_(header), held_(held),
        saved_(header.rewrite_offset), hashed_(header.rewrite_offset) {
    hashes_.reserve(static_cast<std::size_t>(new_end_stretches(header) * kJournalHashSize));
  }

  // Its mode, and the header, with the old end's hash: written once, with
  // the first bytes after it, so that no write of it can be cut short but
  // the first (which leaves the journal too short to have been whole).
  bool begin();
  // A hash of each stretch of the new end that `new_end` gives, so that a
  // recovery can tell a state this update left from anything else on the
  // same file (zeros for one wholly inside the moved run, which the old
  // end saved tells); the old end saved along with it.
  bool take_new_end(const Journal::NewEnd& new_end);
  // The hashes and the check over the header and them; synced, and so is
  // the directory.
  bool finish();

  const JournalHeader& header() const { return header_; }
  const std::string& trouble() const { return trouble_; }

 private:
  // One batch of the new end hashed, and the old end saved as far as it
  // reaches: most of it the same bytes of the directory, still in the
  // cache.
  bool take(const EndBatch& batch);
  // The old end saved up to `until`: what the caller holds from memory,
  // the rest read.
  bool save_old_end(std::uint64_t until);
  // Gives the old end's bytes from `from` up to `until` to `take` in
  // pieces, with where each stands in the archive: what the caller holds
  // from memory, the rest read.
  using TakePiece = std::function<bool(const char* data, std::size_t n, std::uint64_t at)>;
  bool old_end_pieces(std::uint64_t from, std::uint64_t until, const TakePiece& take);
  // Writes `count` pieces at `at` in the journal.  The first write, of at
  // most two pieces, must follow the header, which goes in front of them:
  // a first write of the header alone costs the journal's sync here about
  // 40 us more than one write.
  bool write_journal(iovec* iov, int count, std::uint64_t at);
  bool fail(std::string what) {
    trouble_ = std::move(what);
    return false;
  }

  FileOps& ops_;
  const int fd_;
  const std::string& path_;
  const int archive_;
  JournalHeader header_;
  const Journal::Held& held_;
  char head_[kJournalHeaderSize];  // header_ encoded, once, by begin()
  bool head_written_ = false;
  std::vector<char> buffer_;
  std::uint64_t saved_;   // the old end is saved up to here
  std::string hashes_;    // of the new end's stretches, 8 bytes each
  std::uint64_t hashed_;  // the new end is hashed up to here
  std::string trouble_;
};

bool JournalWriter::begin() {
  // A umask could have taken bits away; a journal is always 0600.
  if (ops_.fchmod(fd_, 0600) != 0) return fail("cannot set the mode of the journal " + path_);
  header_.version = kJournalVersion;  // the one format written
  Xxh64 old_hash;
  if (!old_end_pieces(header_.rewrite_offset, header_.old_size,
                      [&old_hash](const char* data, std::size_t n, std::uint64_t) {
                        old_hash.update(data, n);
                        return true;
                      }))
    return false;
  header_.old_hash = old_hash.digest();
  encode_journal_header(header_, head_);
  return true;
}

bool JournalWriter::write_journal(iovec* iov, int count, std::uint64_t at) {
  if (head_written_) return write_all_at(ops_, fd_, iov, count, at);
  // The first write: the header, and what follows it at once.
  if (at != sizeof head_ || count > 2) {
    errno = EINVAL;
    return false;
  }
  iovec all[3] = {{head_, sizeof head_}};
  std::copy(iov, iov + count, all + 1);
  head_written_ = true;
  return write_all_at(ops_, fd_, all, count + 1, 0);
}

bool JournalWriter::take_new_end(const Journal::NewEnd& new_end) {
  const bool given = new_end([this](EndBatch& batch) { return take(batch); });
  if (given && !save_old_end(header_.old_size)) return false;
  if (!trouble_.empty()) return false;
  if (!given || hashed_ != header_.new_size ||
      hashes_.size() != new_end_stretches(header_) * kJournalHashSize) {
    if (errno == 0) errno = EIO;
    return fail("cannot read the archive");
  }
  return true;
}

bool JournalWriter::take(const EndBatch& batch) {
  if (batch.at != hashed_) {
    errno = EINVAL;
    return false;
  }
  BatchPieces pieces(batch);
  for (const std::uint64_t end = batch.at + batch.size; hashed_ < end;) {
    std::uint64_t stop = stretch_end(header_, hashed_);
    if (stop > end) {
      errno = EINVAL;  // batches end where stretches do
      return false;
    }
    if (in_moved_run(header_, hashed_, stop)) {
      // The moved run's stretches in this batch, passed over at once:
      // zeros for each.
      std::size_t count = 1;
      for (std::uint64_t next; stop < end && (next = stretch_end(header_, stop)) <= end &&
                               in_moved_run(header_, stop, next);
           ++count)
        stop = next;
      pieces.skip(static_cast<std::size_t>(stop - hashed_));
      hashes_.append(count * kJournalHashSize, '\0');
    } else {
      char bytes[kJournalHashSize];
      put_le(bytes, pieces.hash_next(static_cast<std::size_t>(stop - hashed_)), kJournalHashSize);
      hashes_.append(bytes, kJournalHashSize);
    }
    hashed_ = stop;
  }
  return save_old_end(std::min(hashed_, header_.old_size));
}

bool JournalWriter::save_old_end(std::uint64_t until) {
  const std::uint64_t k = header_.rewrite_offset;
  if (saved_ >= until) return true;
  return old_end_pieces(saved_, until, [this, k](const char* data, std::size_t n, std::uint64_t at) {
    iovec piece = {const_cast<char*>(data), n};
    if (!write_journal(&piece, 1, journal_header_size(header_) + (at - k)))
      return fail("cannot write the journal " + path_);
    saved_ = at + n;
    return true;
  });
}

bool JournalWriter::old_end_pieces(std::uint64_t from, std::uint64_t until,
                                   const TakePiece& take) {
  const std::uint64_t held_end = held_.at + held_.bytes.size();
  for (std::uint64_t at = from; at < until;) {
    const char* data;
    std::size_t n;
    if (at >= held_.at && at < held_end) {
      // As far as it reaches, in one write: the kernel then fills the
      // journal's page cache in large folios (at 500,000 members, about
      // 5 ms less system time than pieces of 128 KiB).
      data = held_.bytes.data() + (at - held_.at);
      n = static_cast<std::size_t>(std::min(held_end, until) - at);
    } else {
      std::uint64_t stop = until;
      if (held_.at > at) stop = std::min(stop, held_.at);
      n = static_cast<std::size_t>(std::min<std::uint64_t>(kJournalChunk, stop - at));
      buffer_.resize(std::max(buffer_.size(), n));
      const ssize_t got = read_at(ops_, archive_, buffer_.data(), n, at);
      if (got != static_cast<ssize_t>(n)) {
        if (got >= 0) errno = EIO;
        return fail("cannot read the archive");
      }
      data = buffer_.data();
    }
    if (!take(data, n, at)) return false;
    at += n;
  }
  return true;
}

bool JournalWriter::finish() {
  const std::uint64_t hashes_at =
      journal_header_size(header_) + (header_.old_size - header_.rewrite_offset);
  Xxh64 check;
  check.update(head_, sizeof head_);
  check.update(hashes_.data(), hashes_.size());
  char tail[kJournalCheckSize];
  put_le(tail, check.digest(), kJournalCheckSize);
  iovec end[2] = {{hashes_.data(), hashes_.size()}, {tail, kJournalCheckSize}};
  if (!write_journal(end, 2, hashes_at)) return fail("cannot write the journal " + path_);
  if (ops_.fsync(fd_) != 0) return fail("cannot sync the journal " + path_);
  if (!sync_directory(ops_, path_))
    return fail("cannot sync the directory of the journal " + path_);
  return true;
}

}  // namespace

bool Journal::create(const std::string& path, int archive, const JournalHeader& header,
                     const Held& held, const NewEnd& new_end, StepFailure& failure) {
  OpsFd fd(*ops_, ops_->open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!fd) {
    failure = step_failed("cannot create the journal " + path);
    return false;
  }
  JournalWriter writer(*ops_, fd.get(), path, archive, header, held);
  if (!writer.begin() || !writer.take_new_end(new_end) || !writer.finish()) {
    // Nothing is left of a journal that could not be made whole.
    failure = step_failed(writer.trouble());
    fd.reset();
    ops_->unlink(path);
    return false;
  }
  path_ = path;
  fd_ = std::move(fd);
  header_ = writer.header();
  return true;
}
