// Review: show a description the archive already holds, and make sure that
// a new one could be stored before it is typed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "services/command.h"
#include "services/console.h"
#include "services/fatal_signals.h"
#include "services/files.h"
#include "workflow/frame.h"
#include "workflow/stages.h"

namespace {

// Ends the run with the message for a desc.sdi that is not ours.
[[noreturn]] void foreign_description_file(std::string_view reason) {
  write_text("\n\nError: can't open DESC.SDI.");
  write_reason("desc.sdi", reason);
  exit_program(1);
}

// Removes the extracted desc.sdi, when there is one; a file that took its
// name meanwhile is another's, and ends the run untouched.
void remove_extracted(Fields& fields) {
  if (!fields.have_extracted) return;
  fields.have_extracted = false;
  if (!remove_own_file("desc.sdi", fields.extracted) && errno == EEXIST)
    foreign_description_file("another file took the name of the one blurber extracted; "
                             "it was left as it is and nothing was changed");
}

// Ends the run, before anything is typed, when the new description could
// not be stored: pkzip writes the archive and a new file beside it, and
// desc.sdi is made in the current directory.  Asked after the review, so
// that the description of an archive the user cannot write can still be
// seen; no extracted desc.sdi is left by then.
void foresee_store_failures(const Fields& fields) {
  if (const std::string why = archive_update_problem(fields.archive_name.view()); !why.empty()) {
    write_text("\n\nError: can't add DESC.SDI to %s.",
               {{fields.archive_name.view(), Origin::system_name}});
    write_reason(fields.archive_name.view(), why + "; nothing was changed");
    exit_program(1);
  }
  if (const std::string why = directory_create_problem(); !why.empty()) {
    write_text("\n\nError: can't open DESC.SDI.");
    write_reason("desc.sdi", "cannot be created in the current directory: " + why);
    exit_program(1);
  }
}

}  // namespace

void review_current_description(Fields& fields) {
  // A desc.sdi of ours that the extract command leaves goes when a signal
  // ends the run; one of another user never does.
  const int slot = remove_on_fatal_signal("desc.sdi", RemoveIf::ours);
  std::string errors;
  const int status = run_command(fields.extract_command.view(), &errors);
  const int start_error = errno;
  // Besides its own statuses (the member there, absent, or failing), any
  // other end (it could not be run, or a signal ended it) leaves nothing
  // to judge the archive by: reviewed blind, a description could be lost.
  if (status != 0 && status != kExitMissing && status != kExitMemberFailed) {
    forget_on_fatal_signal(slot);
    write_text("\nError: cannot open %s.", {{fields.archive_name.view(), Origin::system_name}});
    write_reason(fields.archive_name.view(), archiver_reason("pkunzip", errors, status, start_error));
    exit_program(1);
  }

  // Judged by the file it leaves: only one of ours, which did not exist
  // before it ran, is what it extracted.
  const OwnFileLine found = read_own_first_line("desc.sdi", 60);
  if (found.kind == OwnFile::foreign) {
    forget_on_fatal_signal(slot);
    foreign_description_file("one that blurber did not make is there (its owner's uid is " +
                             std::to_string(found.owner) +
                             "); it was left as it is and nothing was changed");
  }
  if (found.kind == OwnFile::ours) {
    fields.extracted = found.id;
    fields.have_extracted = true;
  } else {
    forget_on_fatal_signal(slot);
  }
  if (!errors.empty()) std::fwrite(errors.data(), 1, errors.size(), stderr);  // pkunzip's own word
  if (found.kind != OwnFile::ours) {
    foresee_store_failures(fields);
    return;
  }
  fields.description.assign(found.line);
  std::string_view first_line = found.line;
  if (!first_line.empty() && first_line.back() == '\n') first_line.remove_suffix(1);
  fields.old_description.assign(first_line);
  fields.had_description = true;

  write_text("\n%s has a current description:",
             {{fields.archive_name.view(), Origin::system_name}});
  write_description_frame();
  write_text("%s", {{fields.description.view(), Origin::cp437_text}});
  write_text("\n\n<enter> - Continue (add new description)\n <esc>  - Abort (keep old description)");
  const bool go_on = wait_for_enter_or_esc();
  remove_extracted(fields);  // the new description is made afresh
  forget_on_fatal_signal(slot);
  if (!go_on) exit_program(1);
  foresee_store_failures(fields);
}
