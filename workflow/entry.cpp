// Entry: take the new description and have pkzip store it.
#include <cstdio>
#include <optional>
#include <string>

#include "services/console.h"
#include "services/description.h"
#include "services/files.h"
#include "workflow/frame.h"
#include "workflow/stages.h"
#include "services/program_exit.h"

void enter_and_store_description(Fields& fields, const Started& started,
                                 const std::optional<std::string>& current) {
  write_text("\n\n  Enter description for %s; 60 characters maximum.",
             {{fields.archive_name.view(), Origin::system_name}});
  write_description_frame();
  // read_line's field: a description and the closing CR.
  unsigned char line_input[64] = {kMaxDescription + 1};
  fields.description.assign(read_line(line_input));
  write_text("\n\n<enter> - Accept & store comment\n <esc>  - Abort & return to DOS      ");
  if (!wait_for_enter_or_esc()) exit_program(1);

  const Stored stored = store_description(fields.add_command.view(), started.archive,
                                          fields.description.view(), current);
  if (stored.failure) {
    // pkzip may have stored the description before it failed, or before a
    // signal ended it or its interpreter: the archive itself tells.
    CallFailure failure = *stored.failure;
    failure.reason += "; " + stored.after.words;
    if (stored.after.outcome != StoreOutcome::stored) stop_run(fields, failure);
    write_reason(fields.archive_name.view(), failure.reason);
  } else if (!stored.words.empty()) {
    std::fwrite(stored.words.data(), 1, stored.words.size(), stderr);  // pkzip's own word
  }
  close_all_files();
  exit_program(0);
}
