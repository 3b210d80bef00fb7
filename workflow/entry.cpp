// Entry: take the new description and have pkzip store it.
#include "services/command.h"
#include "services/console.h"
#include "services/files.h"
#include "workflow/frame.h"
#include "workflow/stages.h"

void enter_and_store_description(Fields& fields) {
  write_text("\n\n  Enter description for %s; 60 characters maximum.",
             {{fields.archive_name.view(), Origin::system_name}});
  write_description_frame();
  fields.line_input[0] = 61;  // 60 characters and the closing CR
  fields.description.assign(read_line(fields.line_input));
  write_text("\n\n<enter> - Accept & store comment\n <esc>  - Abort & return to DOS      ");
  if (!wait_for_enter_or_esc()) {
    remove_file("desc.sdi");  // a description extracted for the review
    exit_program(1);
  }

  switch (write_description("desc.sdi", fields.description.view())) {
    case WriteResult::written:
      break;
    case WriteResult::not_opened:
      write_text("\n\nError: can't open DESC.SDI.");
      exit_program(1);
    case WriteResult::not_written:
      write_text("\n\nError: can't write DESC.SDI.");
      exit_program(1);
  }
  const int added = run_command(fields.add_command.view());
  remove_file("desc.sdi");
  if (added != 0) {
    write_text("\n\nError: can't add DESC.SDI to %s.",
               {{fields.archive_name.view(), Origin::system_name}});
    exit_program(1);
  }
  close_all_files();
  exit_program(0);
}
