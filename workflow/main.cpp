// blurber: attaches a one-line description to a ZIP archive, as its member
// desc.sdi, for bulletin-board file areas that read it; with --list and
// --from, to every archive of a file area at once.
#include <cstring>

#include "services/console.h"
#include "services/help_or_version.h"
#include "services/program_exit.h"
#include "workflow/file_area.h"
#include "workflow/stages.h"

int main(int argc, char** argv) {
  // Any other first argument, "./--help" among them, is a name.
  if (answer_help_or_version(argc, argv, kBlurberHelp, kBlurberVersion)) exit_program(0);
  if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) list_mode(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--from") == 0) from_mode(argc, argv);
  console_setup();
  hold_keyboard();
  static Fields fields;
  const Started started = start_up(argc, argv, fields);
  const std::optional<std::string> current = review_current_description(fields, started);
  enter_and_store_description(fields, started, current);
}
