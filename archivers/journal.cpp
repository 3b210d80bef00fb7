// A journal in use (journal.h): its name beside the archive, its old end
// read back and put back, and its removal, for an update's rollback and
// for a recovery.
#include "archivers/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Writes the journal's `length` saved bytes (from `from` in `journal`) into
// `archive` at `to`, chunk by chunk, where the archive does not hold them
// already: a rollback then writes only what the update changed, which also
// keeps it within a file size limit that stopped the update.
bool put_saved_bytes(FileOps& ops, int journal, std::uint64_t from, int archive, std::uint64_t to,
                     std::uint64_t length) {
  std::vector<char> saved(
      static_cast<std::size_t>(std::min<std::uint64_t>(length, kJournalChunk)));
  std::vector<char> there(saved.size());
  for (std::uint64_t done = 0; done < length;) {
    // Each chunk but the last ends on a page boundary of the archive, so
    // that no stretch of it is put back by two calls (new_end.h).
    const std::uint64_t end =
        std::min(to + length, (to + done + kJournalChunk) / kPageSize * kPageSize);
    const std::size_t want = static_cast<std::size_t>(
        end > to + done ? end - (to + done)
                        : std::min<std::uint64_t>(kJournalChunk, length - done));
    const ssize_t got = read_at(ops, journal, saved.data(), want, from + done);
    if (got != static_cast<ssize_t>(want)) {
      if (got >= 0) errno = EIO;
      return false;
    }
    const ssize_t have = read_at(ops, archive, there.data(), want, to + done);
    if (have < 0) return false;
    if ((have != static_cast<ssize_t>(want) ||
         std::memcmp(saved.data(), there.data(), want) != 0) &&
        !write_at(ops, archive, saved.data(), want, to + done))
      return false;
    done += want;
  }
  return true;
}

}  // namespace

StepFailure step_failed(std::string what) { return {std::move(what), errno ? errno : EIO}; }

bool remove_journal_file(FileOps& ops, const std::string& path, StepFailure& failure,
                         bool& removed) {
  removed = false;
  if (ops.unlink(path) != 0 && errno != ENOENT) {
    failure = step_failed("cannot remove the journal " + path);
    return false;
  }
  removed = true;
  if (!sync_directory(ops, path)) {
    failure = step_failed("cannot sync the directory of the journal " + path);
    return false;
  }
  return true;
}

void Journal::adopt(const std::string& path, OpsFd fd, const JournalHeader& header) {
  path_ = path;
  fd_ = std::move(fd);
  header_ = header;
}

ssize_t Journal::read_original(std::uint64_t at, char* data, std::size_t length) {
  if (at < header_.rewrite_offset) {
    errno = EINVAL;
    return -1;
  }
  if (at >= header_.old_size) return 0;
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, header_.old_size - at));
  return read_at(*ops_, fd_.get(), data, length,
                 journal_header_size(header_) + (at - header_.rewrite_offset));
}

bool Journal::put_back(int archive, StepFailure& failure) {
  const std::uint64_t k = header_.rewrite_offset;
  // A limit would cut a write short inside a stretch: the journal stays for
  // a run without it.
  if (file_size_limit() < header_.old_size) {
    errno = EFBIG;
    failure = step_failed("cannot write the old end back past the file size limit of " +
                          std::to_string(file_size_limit()) + " bytes");
    return false;
  }
  if (!put_saved_bytes(*ops_, fd_.get(), journal_header_size(header_), archive, k,
                       header_.old_size - k)) {
    failure = step_failed("cannot write the old end back");
    return false;
  }
  if (ops_->ftruncate(archive, header_.old_size) != 0) {
    failure = step_failed("cannot give the archive its old length back");
    return false;
  }
  if (ops_->fsync(archive) != 0) {
    failure = step_failed("cannot sync the archive");
    return false;
  }
  return true;
}

bool Journal::remove(StepFailure& failure, bool& removed) {
  removed = false;
  if (!active()) return true;
  const bool synced = remove_journal_file(*ops_, path_, failure, removed);
  if (removed) fd_.reset();  // else still open, for a rollback
  return synced;
}
