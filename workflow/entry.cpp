// Entry: take the new description and have pkzip store it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "services/command.h"
#include "services/console.h"
#include "services/fatal_signals.h"
#include "services/files.h"
#include "workflow/file_area.h"
#include "workflow/frame.h"
#include "workflow/stages.h"

void enter_and_store_description(Fields& fields) {
  write_text("\n\n  Enter description for %s; 60 characters maximum.",
             {{fields.archive_name.view(), Origin::system_name}});
  write_description_frame();
  fields.line_input[0] = 61;  // 60 characters and the closing CR
  fields.description.assign(read_line(fields.line_input));
  write_text("\n\n<enter> - Accept & store comment\n <esc>  - Abort & return to DOS      ");
  if (!wait_for_enter_or_esc()) exit_program(1);

  // Registered before the file exists, so no signal falls between; a
  // desc.sdi of another user is never removed.
  const int slot = remove_on_fatal_signal("desc.sdi", RemoveIf::ours);
  FileId written;
  switch (write_description("desc.sdi", fields.description.view(), &written)) {
    case WriteResult::written:
      break;
    case WriteResult::not_opened: {
      const int why = errno;
      forget_on_fatal_signal(slot);
      write_text("\n\nError: can't open DESC.SDI.");
      write_reason("desc.sdi", why == EEXIST ? "a file of that name that blurber did not make "
                                               "is there; it was left as it is and nothing was "
                                               "changed"
                                             : std::strerror(why));
      exit_program(1);
    }
    case WriteResult::not_written: {
      const int why = errno;
      forget_on_fatal_signal(slot);
      write_text("\n\nError: can't open DESC.SDI.");
      write_reason("desc.sdi", std::string("writing it failed: ") + std::strerror(why) +
                                   "; nothing was changed");
      exit_program(1);
    }
  }
  std::string errors;
  const int added = run_command(fields.add_command.view(), &errors);
  const int start_error = errno;
  remove_own_file("desc.sdi", written);
  forget_on_fatal_signal(slot);
  if (added != 0) {
    // pkzip may have stored the description before it failed, or before a
    // signal ended it or its interpreter: the archive itself tells.
    std::optional<std::string> before;
    if (fields.had_description) before = std::string(fields.old_description.view());
    const AfterStore after = after_failed_store(find_archive(fields.archive_name.view()), added,
                                                fields.description.view(), before);
    const std::string reason =
        archiver_reason("pkzip", errors, added, start_error) + "; " + after.words;
    if (after.outcome != StoreOutcome::stored) {
      write_text("\n\nError: can't add DESC.SDI to %s.",
                 {{fields.archive_name.view(), Origin::system_name}});
      write_reason(fields.archive_name.view(), reason);
      exit_program(1);
    }
    write_reason(fields.archive_name.view(), reason);
  } else if (!errors.empty()) {
    std::fwrite(errors.data(), 1, errors.size(), stderr);  // pkzip's own word
  }
  close_all_files();
  exit_program(0);
}
