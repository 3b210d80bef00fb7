// Start-up: banner, argument, stale description file, names, readability.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "services/command.h"
#include "services/console.h"
#include "services/dos_names.h"
#include "services/files.h"
#include "workflow/names.h"
#include "workflow/stages.h"

extern char** environ;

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

std::string archiver_reason(std::string_view program, std::string_view errors, int status,
                            int start_error) {
  if (status < 0) {
    std::string reason = command_interpreter(environ) + ": cannot be run";
    if (start_error != 0) reason += std::string(": ") + std::strerror(start_error);
    return reason;
  }
  while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r'))
    errors.remove_suffix(1);
  std::string_view last = errors.substr(errors.rfind('\n') + 1);  // npos + 1 is 0
  const std::string prefix = std::string(program) + ": ";
  if (status == kNotFound || status == kNotExecutable) {
    // The interpreter's words for the program, after its name ("sh: 1:
    // pkzip: not found"), or those of the loader that could not start it.
    const std::size_t named = last.find(prefix);
    std::string why(named == std::string_view::npos ? std::string_view{}
                                                    : last.substr(named + prefix.size()));
    if (why.empty()) why = status == kNotFound ? "not found" : "it cannot be executed";
    return prefix + "cannot be run: " + why;
  }
  if (status > 128 && status < 128 + NSIG) {
    // Whatever it said before, a signal ended it (or its interpreter).
    const int sig = status - 128;
    return std::string(program) + " was ended by signal " + std::to_string(sig) + " (" +
           strsignal(sig) + ")";
  }
  if (last.empty()) return std::string(program) + " ended with status " + std::to_string(status);
  if (last.substr(0, prefix.size()) == prefix) last.remove_prefix(prefix.size());
  return std::string(last);
}

namespace {

void cannot_open_archive(const Fields& fields, std::string_view reason) {
  write_text("\nError: cannot open %s.", {{fields.archive_name.view(), Origin::system_name}});
  write_reason(fields.archive_name.view(), reason);
  exit_program(1);
}

}  // namespace

void start_up(int argc, char** argv, Fields& fields) {
  clear_screen();
  write_text("BLURBER, version " BLURBER_VERSION " for POSIX  Adds description to .ZIP");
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
  if (!remove_file("desc.sdi")) {
    const int why = errno;
    if (file_present("desc.sdi")) {
      write_text("\n\nError: can't open DESC.SDI.");
      write_reason("desc.sdi", std::string("one left in this directory cannot be removed: ") +
                                   std::strerror(why));
      exit_program(1);
    }
  }

  const std::string typed = upper_case_name(argv[1]);
  if (!build_names(typed, fields)) {
    write_text("\nError: the archive name is too long: at most 53 characters. "
               "Nothing was changed.");
    write_reason(typed, "the name has " + std::to_string(typed.size()) + " characters");
    exit_program(1);
  }
  // With no file of the exact name, two that differ from it only in letter
  // case leave no way to tell which one the user means.
  if (const auto names = names_in_other_cases(fields.archive_name.view()); names.size() > 1) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    cannot_open_archive(fields, "no file has this exact name, and these differ from it only in "
                                "letter case: " + list + "; nothing was changed");
  }
  if (const std::string why = archive_open_problem(fields.archive_name.view()); !why.empty())
    cannot_open_archive(fields, why);
}
