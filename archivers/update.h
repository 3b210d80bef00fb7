// Carrying out an update's plan, so that every failure at every step
// leaves the old archive or the new one (after the next run's recovery,
// where the machine stopped).
//
// Which way (apply_update):
//   - In place, under a rollback journal, when what is rewritten from the
//     rewrite point K on is at most 1/kInPlaceShare of the archive, or the
//     archive has other names (hard links), which a new file would leave
//     behind.
//   - Else as a new copy renamed over the archive.
//   - In place falls back to a copy, before anything is written, when the
//     file system keeps no mark (extended attributes) for an archive with
//     other links (those then keep the old archive, and pkzip says so),
//     or for any archive whose journal needs a name of its own (below), or
//     when -k asks to keep the time of an archive the user does not own
//     (only its owner may set it in place; a new copy is the user's).
//
// In place, step by step (class InPlace):
//   1. Under the archive's exclusive lock, the update is planned and checked
//      from K on; nothing is written yet.  One that a file size limit would
//      cut short is refused (a short write could end inside a stretch of
//      the new end).  With -k, futimens with the times it has tells whether
//      this user may set them.
//   2. The journal ".NAME.pkzip-journal" is made beside the archive
//      (O_EXCL, no links followed, mode 0600): a header (JournalHeader),
//      the archive's bytes from K to its end (the directory from the
//      reading the plan was made from, not read again), a hash of each
//      stretch of the new end the update will write there but those that
//      only hold kept records of the old directory, moved (the journal's
//      moved run, which the old end saved tells), and a hash of it all
//      (journal.h).  It is synced, and so is its directory.
//   3. If the archive has other names, a mark with the journal's random id
//      and path is set on the file itself (extended attribute
//      user.pkzip.journal) and the archive synced, so that a run under any
//      of its names finds the journal.
//   A file that pkzip did not make at the journal's name (the recovery
//   left it alone) gives the journal a name of its own,
//   ".NAME.pkzip-journal-ID", which only the mark leads to: then step 3
//   comes before step 2, so that a crash leaves no journal that nothing
//   leads to.
//   4. The new end is written from K on, in batches that end on page
//      boundaries of the file (new_end.h).
//   5. The archive is cut to its new length, its time set (-k), and synced.
//   6. COMMIT POINT: the journal is removed and its directory synced.
//   7. The mark, if any, is removed.
// A failure in steps 4 and 5 rolls back: the whole old end is written
// again from the journal, the archive cut to its old length and synced,
// and only then the journal removed.  If that fails too, the journal
// stays, and the next pkzip or pkunzip finishes the rollback (journal.h).
//
// As a copy, step by step (class Copy):
//   1. As above; in a sticky directory of someone else's the rename of
//      step 4 would fail, so the update is refused here.
//   2. A new file ".NAME.pkzip-new" is made beside the archive with
//      its owner, group, mode and attributes, the archive's bytes before K
//      copied into it, and the new end written after them.
//   3. It is given the archive's time (-k) and synced.
//   4. COMMIT POINT: it is renamed over the archive, and the directory
//      synced.
// A failure before step 4 removes the new file; the archive was never
// touched.  One that a kill left is removed by the next pkzip or pkunzip.
//
// Signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT):
//   - In place, from step 2 to the commit point they are held: one that
//     arrives stops the update at its next write, before step 5 or right
//     before step 6, and it is rolled back as after a failure; then the
//     signal ends the program.
//   - As a copy, before the commit point a signal ends the program at once
//     and the new file is removed.
//   - From the commit point on they are held until the program ends: the
//     update is finished (step 7, the directory sync) and pkzip ends with
//     the status of its outcome, never by the signal.
// So pkzip ended by one of them has left the archive as it was.  SIGKILL,
// which cannot be held, may land at any step: the archive is then the old
// one or the new one once the next run's recovery is done.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "archivers/file_ops.h"
#include "archivers/journal.h"
#include "archivers/update_plan.h"

// In place when what is rewritten is at most 1/kInPlaceShare of the
// archive: the journal then costs less than a copy of the rest.
inline constexpr std::uint64_t kInPlaceShare = 2;

// True when an update that rewrites the archive from `rewrite_offset` on is
// made in place: a small end, or an archive with other links (which a new
// file would leave behind).
bool update_in_place(std::uint64_t old_size, std::uint64_t rewrite_offset, nlink_t links);

struct UpdateOptions {
  bool keep_modification_time = false;  // pkzip -k
};

// How an update ended.
enum class Outcome {
  kUnchanged,         // the archive is as it was
  kUpdated,           // the new archive is in place, on disk
  kUpdatedNotSynced,  // the new archive is in place, but may not be on disk yet
  kLeftForRecovery,   // putting the old archive back failed: its journal stays
};

struct UpdateResult {
  Outcome outcome = Outcome::kUnchanged;
  StepFailure failure;   // what went wrong (with kUpdated, nothing)
  StepFailure rollback;  // kLeftForRecovery: why putting back failed
  std::string journal;   // the journal that stays, with kLeftForRecovery
  std::string warning;   // something the update could not keep, said after it
};

// Writes `plan` into the archive at `path`, open for reading and writing as
// `archive` under its exclusive lock.
UpdateResult apply_update(FileOps& ops, const std::string& path, int archive,
                          const UpdatePlan& plan, const UpdateOptions& options);
