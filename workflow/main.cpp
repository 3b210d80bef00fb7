// blurber: attaches a one-line description to a ZIP archive, as its member
// desc.sdi, for bulletin-board file areas that read it.
#include "services/console.h"
#include "workflow/stages.h"

int main(int argc, char** argv) {
  answer_help_or_version(argc, argv);
  console_setup();
  static Fields fields;
  start_up(argc, argv, fields);
  review_current_description(fields);
  enter_and_store_description(fields);
}
