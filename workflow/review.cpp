// Review: show a description the archive already holds.
#include "services/command.h"
#include "services/console.h"
#include "services/files.h"
#include "workflow/frame.h"
#include "workflow/stages.h"

void review_current_description(Fields& fields) {
  // The desc.sdi the extract command leaves is ours until the run ends, by
  // a signal too.
  remove_on_fatal_signal("desc.sdi");
  run_command(fields.extract_command.view());  // judged by the file it leaves
  const auto line = read_first_line("desc.sdi", 60);
  if (!line) return;
  fields.description.assign(*line);

  write_text("\n%s has a current description:",
             {{fields.archive_name.view(), Origin::system_name}});
  write_description_frame();
  write_text("%s", {{fields.description.view(), Origin::cp437_text}});
  write_text("\n\n<enter> - Continue (add new description)\n <esc>  - Abort (keep old description)");
  if (!wait_for_enter_or_esc()) {
    remove_file("desc.sdi");
    exit_program(1);
  }
  // The extracted file stays; the entry overwrites it.
}
