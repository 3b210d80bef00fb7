// The rollback journal of an update made in place.
//
// Before the first byte of the archive is overwritten, the journal beside it
// (".NAME.pkzip-journal") holds the archive's identity (device, inode,
// size), the offset from which the update rewrites it, the original bytes
// from there to the end, and a CRC-32 over all of that; it is synced, with
// its directory.  Until the update is committed, those bytes can be put
// back: by the update itself when it fails, or by the next pkzip or pkunzip
// on the archive after a crash.  A journal that fails its CRC was never
// complete, so the archive was never touched, and it is simply removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "services/unique_fd.h"

// The journal's name for the archive at `archive_path`.
std::string journal_path(const std::string& archive_path);

// A journal written for one update of an archive open as a descriptor.
class Journal {
 public:
  Journal() = default;
  Journal(Journal&&) = default;
  Journal& operator=(Journal&&) = default;

  // Saves the bytes of `archive` from `offset` to its end in a new journal
  // at `path`, synced with its directory.  False, with nothing left, when
  // that cannot be done (errno set).
  bool create(const std::string& path, int archive, std::uint64_t offset);
  bool active() const { return fd_.valid(); }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t original_size() const { return size_; }
  // Reads the original bytes at archive position `at` (>= offset()); the
  // count read, or -1.
  ssize_t read_original(std::uint64_t at, char* data, std::size_t length) const;
  // Puts the original bytes from offset() up to `written_end` back into
  // `archive`, cuts it to its original size and syncs it; then removes the
  // journal.  False (the journal kept for the next run) when that fails.
  bool restore(int archive, std::uint64_t written_end);
  // Removes the journal once the update is committed: the directory is
  // synced, so the removal is on disk.
  bool remove();

 private:
  std::string path_;
  UniqueFd fd_;
  std::uint64_t offset_ = 0;
  std::uint64_t size_ = 0;
};

// What recover_journal found.
enum class Recovery {
  kNone,       // no journal
  kRestored,   // a whole journal: the archive's old end put back
  kDiscarded,  // an incomplete journal, or one for another file: removed
  kFailed,     // a journal that could not be dealt with (errno set)
  kForeign,    // a journal owned by another user: left alone
};

// Deals with a journal left beside the archive at `archive_path` (open for
// reading and writing as `archive`) by an update that was killed.
Recovery recover_journal(const std::string& archive_path, int archive);

// True when a journal stands beside the archive at `archive_path`.
bool journal_exists(const std::string& archive_path);
