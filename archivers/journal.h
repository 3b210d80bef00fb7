// The rollback journal of an update made in place, and the recovery of an
// update that a crash cut short.
//
// An update in place, step by step (update.cpp makes them):
//   1. Under the archive's exclusive lock, the update is planned and checked
//      from its rewrite point K on; nothing is written yet.
//   2. The journal ".NAME.pkzip-journal" is made beside the archive
//      (O_EXCL, no links followed, mode 0600): a header (JournalHeader),
//      the archive's bytes from K to its end, and a CRC-32 of both.  It is
//      synced, and so is its directory.
//   3. If the archive has other names (hard links), a mark naming the
//      journal is set on the file itself (extended attribute
//      user.pkzip.journal) and the archive synced, so that a run under any
//      of its names finds the journal.
//   4. The new end is written from K on.
//   5. The archive is cut to its new length, its time set (pkzip -k), and
//      synced.
//   6. COMMIT POINT: the journal is removed and its directory synced.
//   7. The mark, if any, is removed.
// A failure in steps 4 and 5 rolls back: the whole old end is written
// again from the journal, the archive cut to its old length and synced,
// and only then the journal removed.  If that fails too, the journal
// stays, and the next pkzip or pkunzip finishes the rollback.
//
// A recovery (recover_journal), step by step:
//   1. The journal is found beside the archive, or where the mark says.
//   2. It is trusted only if it is a regular file with one link and mode
//      0600, owned by the caller or by a user who may write the archive;
//      otherwise nothing is written.
//   3. One that fails its CRC was never complete: the archive was never
//      touched (step 2 above syncs it before step 4), and it is removed.
//      So is one of an update that was to mark the archive, if the mark
//      does not name it (step 3 syncs the mark before step 4).
//   4. It must have been made for this archive, in a state its update could
//      have left: the same inode (a changed device number alone does not
//      matter), the local header before K unchanged (its fingerprint), and
//      a length from K up to the larger of the old and the new.  Any other
//      journal is set aside under a new name, never applied or removed.
//   5. If the archive already holds exactly its old bytes, nothing is
//      written; else the old end is written back, the archive cut to its
//      old length and synced.
//   6. The journal is removed and its directory synced; then the mark.
// A crash during a recovery leaves the journal, so the next run does it
// again from step 1.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "archivers/file_ops.h"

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
  // The update marks the archive (step 3): a journal of such an update
  // that the mark does not name was never used.
  bool marked = false;
};

inline constexpr std::size_t kJournalHeaderSize = 80;
// The extended attribute that marks a file with other links while it is
// being updated in place: the journal's path.
inline constexpr const char* kJournalMark = "user.pkzip.journal";

void encode_journal_header(const JournalHeader& header, char* out);
// False when `data` is not a journal header.
bool decode_journal_header(const char* data, JournalHeader& header);

// The journal's name for the archive at `archive_path`.
std::string journal_path(const std::string& archive_path);

// CRC-32 of `length` bytes of the archive from `from`; false when they
// cannot be read.
bool fingerprint_of(FileOps& ops, int archive, std::uint64_t from, std::uint64_t length,
                    std::uint32_t& crc);

// What went wrong in a step: what was being done, and errno.
struct StepFailure {
  std::string what;  // "cannot write the journal .T.ZIP.pkzip-journal"
  int error = 0;
};

// A journal made for one update in place (steps 2, 6 and the rollback).
class Journal {
 public:
  explicit Journal(FileOps& ops) : ops_(&ops) {}
  Journal(Journal&&) = default;
  Journal& operator=(Journal&&) = default;

  // Step 2: saves the bytes of `archive` from header.rewrite_offset to its
  // end in a new journal at `path`, synced with its directory.  False, with
  // nothing left, when that cannot be done.
  bool create(const std::string& path, int archive, const JournalHeader& header,
              StepFailure& failure);
  bool active() const { return fd_.valid(); }
  const std::string& path() const { return path_; }
  const JournalHeader& header() const { return header_; }
  // Reads the original bytes at archive position `at` (>= K); the count
  // read, or -1.
  ssize_t read_original(std::uint64_t at, char* data, std::size_t length);
  // The rollback: writes the whole old end back into `archive`, cuts it to
  // its old length and syncs it.  False when that fails (the journal must
  // then stay).
  bool put_back(int archive, StepFailure& failure);
  // Step 6, or the end of a rollback: removes the journal and syncs its
  // directory.  False when the removal or the sync fails; `removed` tells
  // whether the name is gone.
  bool remove(StepFailure& failure, bool& removed);

 private:
  FileOps* ops_;
  std::string path_;
  OpsFd fd_;
  JournalHeader header_;
};

// What recover_journal found and did.
enum class Recovery {
  kNone,       // no journal
  kRestored,   // a whole journal: the archive's old end put back
  kRemoved,    // the archive held its old bytes, or the journal was never
               // complete: the journal removed, nothing else written
  kSetAside,   // a journal made for another file or state: renamed
  kUntrusted,  // a journal that may not be acted on: left alone
  kFailed,     // a step failed: the journal stays
};

struct RecoveryReport {
  Recovery result = Recovery::kNone;
  std::string journal;    // its path
  std::string set_aside;  // the new name of a journal set aside
  std::string reason;     // why it was not trusted, or set aside, or what failed
  int error = 0;          // errno of a failed step
};

// Deals with a journal left for the archive at `archive_path` (open for
// reading and writing as `archive`, under its exclusive lock) by an update
// that did not finish.
RecoveryReport recover_journal(FileOps& ops, const std::string& archive_path, int archive);

// True when a journal may stand for the archive open as `archive` at
// `archive_path`: one beside it, or a mark on the file.
bool journal_pending(FileOps& ops, const std::string& archive_path, int archive);
