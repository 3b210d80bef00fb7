/*
 * Ends the process in a fixed order: output, screen line, files, then exit.
 */
#include "services/program_exit.h"

#include <cstdlib>

#include "services/console.h"
#include "services/files.h"

void exit_program(int status) {
  flush_output();
  end_screen_line();
  close_all_files();
  std::exit(status & 0xFF);
}
