// One archive's update as pkzip makes it, from the opening to the outcome:
// for pkzip itself and for a program that updates archives in process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/failure.h"
#include "archivers/file_ops.h"
#include "archivers/update_plan.h"

// How update_archive treats the archive.
struct ArchiveUpdateOptions {
  bool keep_time = false;     // pkzip -k: the archive's modification time stays
  bool follow_links = true;   // false (pkzip -n): a symbolic link is refused
  std::string* notes = nullptr;  // where notes go instead of standard error
  FileOps* ops = nullptr;        // how it is written; none: system_file_ops()
};

// Puts `members` into the archive that `name` stands for, each in place of
// every member of the same name in any letter case: opened and locked
// (open_archive), planned and written under the journal or as a copy
// (update.h).  Nothing when it was updated and is on disk; else the
// failure, with pkzip's exit status for it.  Notes and warnings are said
// as `program`'s, on standard error or in `options.notes`.  Safe to run
// beside other updates in other threads, of other archives, as long as
// the fatal signals are held in all of them (update.h says what a signal
// does then).
std::optional<Failure> update_archive(std::string_view program, const std::string& name,
                                      const std::vector<NewMember>& members,
                                      const ArchiveUpdateOptions& options);
