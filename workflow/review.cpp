// Review: show a description the archive already holds, and make sure that
// a new one could be stored before it is typed.
#include <cstdio>
#include <string>

#include "services/console.h"
#include "workflow/frame.h"
#include "workflow/stages.h"
#include "services/update_checks.h"
#include "services/program_exit.h"

namespace {

// Why desc.sdi cannot be made here, from directory_create_problem's words.
std::string creation_reason(const std::string& why) {
  return "cannot be created in the current directory: " + why;
}

// Ends the run, before anything is typed, when the new description could
// not be stored: pkzip writes the archive and a new file beside it, and
// desc.sdi is made in the current directory.  Asked after the review, so
// that the description of an archive the user cannot write can still be
// seen; no extracted desc.sdi is left by then.
void foresee_store_failures(const Fields& fields) {
  if (const std::string why = archive_update_problem(fields.archive_name.view()); !why.empty())
    stop_run(fields, {Trouble::cannot_add, why + "; nothing was changed"});
  if (const std::string why = directory_create_problem(); !why.empty())
    stop_run(fields, {Trouble::cannot_open_description, creation_reason(why)});
}

}  // namespace

std::optional<std::string> review_current_description(Fields& fields, const Started& started) {
  // pkunzip takes desc.sdi out here: where it cannot, it is not run.
  if (const std::string why = directory_create_problem(); !why.empty())
    stop_run(fields, {Trouble::cannot_open_description, creation_reason(why)});
  Taken taken = take_description(fields.extract_command.view(), started.archive);
  if (taken.failure) stop_run(fields, *taken.failure);
  if (!taken.words.empty()) std::fwrite(taken.words.data(), 1, taken.words.size(), stderr);  // pkunzip's own word
  if (!taken.damaged.empty())
    write_reason("desc.sdi", taken.damaged + "; taken as without a description");
  if (!taken.line) {
    foresee_store_failures(fields);
    return std::nullopt;
  }
  fields.description.assign(*taken.line);
  std::string current = *taken.line;
  if (!current.empty() && current.back() == '\n') current.pop_back();

  write_text("\n%s has a current description:",
             {{fields.archive_name.view(), Origin::system_name}});
  write_description_frame();
  write_text("%s", {{fields.description.view(), Origin::cp437_text}});
  write_text("\n\n<enter> - Continue (add new description)\n <esc>  - Abort (keep old description)");
  const bool go_on = wait_for_enter_or_esc();
  // The new description is made afresh.
  if (auto failure = drop_taken(taken)) stop_run(fields, *failure);
  if (!go_on) exit_program(1);
  foresee_store_failures(fields);
  return current;
}
