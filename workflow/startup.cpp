// Start-up: banner, argument, stale description file, names, readability.
#include <cstdio>
#include <cstring>

#include "services/console.h"
#include "services/files.h"
#include "workflow/names.h"
#include "workflow/stages.h"

void answer_help_or_version(int argc, char** argv) {
  if (argc < 2) return;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("blurber %s\n", BLURBER_VERSION);
  } else if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(
        "Usage: blurber zipfile[.zip]\n"
        "       blurber --list [--diz] [ARCHIVE...]\n"
        "       blurber --from FILE\n"
        "Attaches a one-line description, at most 60 characters, to a ZIP archive as\n"
        "its member desc.sdi, for bulletin-board file areas that show it.  It shows\n"
        "the archive's current description, if it has one, then asks for a new one:\n"
        "Enter accepts and stores it, Esc leaves the archive as it was.\n"
        "--list writes each archive's name and description on one line (FILES.BBS\n"
        "layout), for every .zip here or the ARCHIVEs named; with --diz, an archive\n"
        "without a description shows the first line of its FILE_ID.DIZ instead.\n"
        "--from reads lines in that layout from FILE (\"-\": standard input) and\n"
        "stores each description that differs; a summary goes to standard error.\n"
        "An archive named like an option can be given as ./--list.\n"
        "See blurber(1).\n",
        stdout);
  } else {
    return;
  }
  exit_program(0);
}

void start_up(int argc, char** argv, Fields& fields) {
  clear_screen();
  write_text("BLURBER, version 1.0 for POSIX  Adds description to .ZIP");
  write_text("\nfiles for upload to Wildcat! 3.0 systems using DUDIVUDA.\n\n");
  if (argc < 2) {
    write_text("\nUsage: BLURBER zipfile[.zip]");
    exit_program(1);
  }

  // One run at a time here: runs in one directory share its desc.sdi.
  fields.directory_lock = lock_current_directory([] {
    std::fputs("blurber: another blurber is running in this directory; waiting\n", stderr);
  });

  // From here on a desc.sdi can only have come from the extract command.
  if (!remove_file("desc.sdi") && file_present("desc.sdi")) {
    write_text("\nError: can't remove DESC.SDI left in this directory.");
    exit_program(1);
  }

  if (!build_names(upper_case_name(argv[1]), fields)) {
    write_text("\nError: the archive name is too long: at most 53 characters. "
               "Nothing was changed.");
    exit_program(1);
  }
  if (!can_open_archive(fields.archive_name.view())) {
    write_text("\nError: cannot open %s.", {{fields.archive_name.view(), Origin::system_name}});
    exit_program(1);
  }
}
