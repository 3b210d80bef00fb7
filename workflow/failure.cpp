/*
 * Ends an interactive run on a failure: the trouble selects the screen text and the name that the
 * reason is written under, and control then leaves through exit_program.
 */
#include "workflow/failure.h"

#include "services/console.h"
#include "workflow/stages.h"
#include "services/program_exit.h"

void stop_run(const Fields& fields, const CallFailure& failure) {
  const std::string_view archive = fields.archive_name.view();
  switch (failure.trouble) {
    case Trouble::cannot_open_archive:
      write_text("\nError: cannot open %s.", {{archive, Origin::system_name}});
      write_reason(archive, failure.reason);
      break;
    case Trouble::cannot_open_description:
      write_text("\n\nError: can't open DESC.SDI.");
      write_reason("desc.sdi", failure.reason);
      break;
    case Trouble::cannot_add:
      write_text("\n\nError: can't add DESC.SDI to %s.", {{archive, Origin::system_name}});
      write_reason(archive, failure.reason);
      break;
  }
  // Stands after the switch so that no trouble returns to the caller, as [[noreturn]] promises.
  exit_program(1);
}
