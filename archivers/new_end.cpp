#include "archivers/new_end.h"

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// How much a batch gathers before it is handed on, and how much of the old
// archive is read at a time.
constexpr std::size_t kBatchSize = 1 << 20;
constexpr int kMaxPieces = IOV_MAX - 1;  // room for the carried bytes

// Gathers pieces into batches.  A piece's bytes must stay as they are until
// the next flush; what a flush cannot hand on (past the last page boundary)
// is copied, so the caller may then reuse its buffer.
class Gatherer {
 public:
  Gatherer(std::uint64_t at, const BatchSink& sink) : at_(at), sink_(sink) {}

  bool add(const char* data, std::size_t size) {
    while (size > 0) {
      const std::size_t n = std::min(size, kBatchSize);
      iov_.push_back({const_cast<char*>(data), n});
      size_ += n;
      data += n;
      size -= n;
      if ((size_ >= kBatchSize || static_cast<int>(iov_.size()) >= kMaxPieces) && !flush(false))
        return false;
    }
    return true;
  }

  // Hands on all up to the last page boundary, or everything when `last`.
  bool flush(bool last) {
    const std::uint64_t end = at_ + size_;
    const std::uint64_t cut = last ? end : end / kPageSize * kPageSize;
    if (cut <= at_) return last || carry();
    const std::size_t handed = static_cast<std::size_t>(cut - at_);
    // The pieces up to the cut, the one the cut falls in shortened.
    std::size_t count = 0, covered = 0;
    while (covered < handed) covered += iov_[count++].iov_len;
    const std::size_t over = covered - handed;
    iov_[count - 1].iov_len -= over;
    // What is left (the rest of the piece the cut fell in, and after it),
    // taken before the sink may change the batch's pieces.
    std::vector<iovec> rest;
    const iovec& split = iov_[count - 1];
    if (over > 0) rest.push_back({static_cast<char*>(split.iov_base) + split.iov_len, over});
    rest.insert(rest.end(), iov_.begin() + static_cast<long>(count), iov_.end());
    EndBatch batch{iov_.data(), static_cast<int>(count), at_, handed};
    if (!sink_(batch)) return false;
    iov_ = std::move(rest);
    at_ = cut;
    size_ -= handed;
    return carry();
  }

 private:
  // Copies what is gathered (less than a page, after a flush) into a buffer
  // of its own, so that the pieces it came from may change.
  bool carry() {
    if (size_ == 0) {
      iov_.clear();
      return true;
    }
    char* into = carried_[next_];
    next_ ^= 1;
    std::size_t at = 0;
    for (const iovec& v : iov_) {
      std::memcpy(into + at, v.iov_base, v.iov_len);
      at += v.iov_len;
    }
    iov_.assign(1, {into, size_});
    return true;
  }

  std::uint64_t at_;  // where the gathered bytes start in the file
  std::size_t size_ = 0;
  std::vector<iovec> iov_;
  // Two, since the bytes carried may come from the other.
  char carried_[2][kPageSize];
  int next_ = 0;
  const BatchSink& sink_;
};

}  // namespace

bool produce_new_end(const UpdatePlan& plan, const ReadOld& read_old, const BatchSink& sink,
                     bool& read_failed) {
  read_failed = false;
  auto gatherer = std::make_unique<Gatherer>(plan.rewrite_offset, sink);
  std::unique_ptr<char[]> buffer;
  for (const Piece& piece : plan.pieces) {
    if (!piece.from_old) {
      const std::string_view text = piece.text();
      if (!gatherer->add(text.data(), text.size())) return false;
      continue;
    }
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kBatchSize);
    for (std::uint64_t done = 0; done < piece.length;) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kBatchSize, piece.length - done));
      if (read_old(buffer.get(), n, piece.old_offset + done) != static_cast<ssize_t>(n)) {
        if (errno == 0) errno = EIO;
        read_failed = true;
        return false;
      }
      // The buffer is read into again next: what it holds goes first.
      if (!gatherer->add(buffer.get(), n) || !gatherer->flush(false)) return false;
      done += n;
    }
  }
  return gatherer->flush(true);
}
