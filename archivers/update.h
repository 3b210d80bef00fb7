// Carrying out an update's plan: in place under a rollback journal, or as
// a new file renamed over the archive, so that every failure at every step
// leaves the old archive or the new one (after the next run's recovery,
// where the machine stopped).  The steps of the in-place update are listed
// in journal.h.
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
