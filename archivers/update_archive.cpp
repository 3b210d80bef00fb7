/*
 * Runs one update from opening to outcome and turns whatever stops it into a message with an exit
 * status. The members' names go into the opening, whose reading of the directory feeds the plan,
 * and the plan is then written through the descriptor that was opened. A failure to open or to
 * plan returns before apply_update is called. Only kUpdated counts as success.
 */
#include "archivers/update_archive.h"

#include <cstdio>
#include <cstring>

#include "archivers/archive_names.h"
#include "archivers/file_ops.h"
#include "archivers/open_archive.h"
#include "archivers/update.h"
#include "services/shown_text.h"

namespace {

// A step's failure in words: what failed and the system's reason.
std::string reason(const StepFailure& f) { return f.what + ": " + std::strerror(f.error); }

// What an update that did not end kUpdated did, as a failure.
Failure update_failure(const std::string& shown, const UpdateResult& result) {
  switch (result.outcome) {
    case Outcome::kUpdatedNotSynced:
      return {shown + " was updated, but the update may not be on disk yet: " + reason(result.failure),
              kExitNotSynced};
    case Outcome::kLeftForRecovery:
      return {"cannot update " + shown + ": " + reason(result.failure) +
                  "; putting its old end back failed too (" + reason(result.rollback) +
                  "): its journal " + shown_name(result.journal) +
                  " keeps it, and the next pkzip or pkunzip on it puts it back",
              kExitLeftForRecovery};
    // update_archive returns before this for kUpdated, so in practice only kUnchanged gets here;
    // both are listed so that the switch names each outcome.
    case Outcome::kUpdated:
    case Outcome::kUnchanged:
      break;
  }
  return {"cannot update " + shown + ": " + reason(result.failure) + "; the archive is unchanged"};
}

}  // namespace

std::optional<Failure> update_archive(std::string_view program, const std::string& name,
                                      const std::vector<NewMember>& members,
                                      const ArchiveUpdateOptions& options) {
  const std::string path = archive_path(name);
  // As a message shows it, only when one does.
  const auto shown = [&path] { return shown_name(path); };

  // The directory's one reading also finds what these names replace.
  std::vector<std::string_view> names;
  // These are views into `members`, not copies, so `members` must not change while they are in
  // use.
  for (const NewMember& m : members) names.push_back(m.name);
  // Must outlive the plan: the plan's kept pieces point into the directory held here, and
  // apply_update works on its open file.
  OpenArchive opened;
  if (auto failure = open_archive(program, path, Access::kUpdate, opened, options.follow_links,
                                  options.notes, &names))
    return failure;
  UpdatePlan plan;
  // An empty string means the plan is complete; otherwise it is the reason.
  if (std::string why = plan_update(opened.bytes, opened.layout, members, plan); !why.empty())
    return Failure{"cannot update " + shown() + ": " + why};

  UpdateOptions update_options;
  update_options.keep_modification_time = options.keep_time;
  const UpdateResult result =
      apply_update(options.ops ? *options.ops : system_file_ops(), opened.path, opened.file.get(), plan, update_options);
  // kUpdatedNotSynced also leaves here as a failure though the new archive is in place, so a
  // caller cannot take a failure to mean that the old one remains.
  if (result.outcome != Outcome::kUpdated) return update_failure(shown(), result);
  if (!result.warning.empty()) {
    std::string said(program);
    said.append(": ").append(shown()).append(" was updated, but ").append(result.warning).append("\n");
    // Appended, so one string can gather the notes of several calls.
    if (options.notes) *options.notes += said;
    else std::fputs(said.c_str(), stderr);
  }
  return std::nullopt;
}
