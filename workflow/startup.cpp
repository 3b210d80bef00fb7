// Start-up: --help and --version, banner, argument, stale description file,
// names, readability.
#include <string>
#include <string_view>

#include "services/console.h"
#include "services/dos_names.h"
#include "services/files.h"
#include "workflow/names.h"
#include "workflow/stages.h"
#include "services/program_exit.h"

// stages.h declares both texts extern, and its inclusion here is what gives these const
// definitions external linkage. BLURBER_VERSION must be a string literal, since it is joined to
// its neighbours by the compiler.
const std::string_view kBlurberVersion = "blurber " BLURBER_VERSION "\n";
// The pieces form one literal with nothing put between them, so each line has to carry its own
// line feed.
const std::string_view kBlurberHelp =
    "Usage: blurber zipfile[.zip]\n"
    "       blurber --list [-C DIR] [--diz] [--cp437]\n"
    "                      [--format LAYOUT | --board BOARD] [ARCHIVE...]\n"
    "       blurber --from [-C DIR] [--dry-run] [--cp437|--utf8] [--cut]\n"
    "                      [--format NAME] [--jobs N] FILE\n"
    "Attaches a one-line description, at most 60 characters, to a ZIP archive as\n"
    "its member desc.sdi, for bulletin-board file areas that show it.  It shows\n"
    "the archive's current description, if it has one, then asks for a new one:\n"
    "Enter accepts and stores it, Esc leaves the archive as it was.\n"
    "--list writes each archive's name and description on one line (FILES.BBS\n"
    "layout), for every .zip here or the ARCHIVEs named; with --diz, an archive\n"
    "without a description shows the first line of its FILE_ID.DIZ instead.\n"
    "--format pcboard or descript.ion writes those layouts instead; --cp437\n"
    "writes code page 437 with CR LF, as boards read it.  --board enigma,\n"
    "synchronet, mystic or pcboard writes what that board's importer reads best.\n"
    "What a list's readers would lose is warned of, one line per kind naming\n"
    "the archives; warnings only warn: the status is 0 if all are listed.\n"
    "--from reads a list from FILE (\"-\": standard input), ours or a board's, and\n"
    "stores each description that differs; a summary goes to standard error.\n"
    "Its dialect is decided for the whole list (--format forces one: files.bbs,\n"
    "counter, dated, sized, pcboard, dir, descript.ion), and so is its character\n"
    "set, UTF-8 or code page 437 (--utf8, --cp437 force one).  A description is\n"
    "its first line and the continuation lines after it that fit in 60; --cut\n"
    "cuts a longer first line at a blank instead of failing it.\n"
    "--dry-run says what would change and writes nothing, with the failures\n"
    "(permissions included) and the status that the real run would have.\n"
    "-C DIR works in the file area DIR, as tar and make take it; FILE is still\n"
    "named from where blurber was started.\n"
    "--jobs N updates N archives at once (default: 64, which share their syncs).\n"
    "An archive named like an option can be given as ./--list.\n"
    "See blurber(1).\n";

// Each step relies on the ones before it, and one that fails ends the program instead of
// returning. A caller that gets a Started back therefore has the directory claimed, the name and
// command fields filled, and an archive that could be opened.
Started start_up(int argc, char** argv, Fields& fields) {
  clear_screen();
  write_text("BLURBER, version " BLURBER_VERSION " for POSIX  Adds description to .ZIP");
  write_text("\nfiles for upload to Wildcat! 3.0 systems using DUDIVUDA.\n\n");
  // Tested before the directory is claimed and before argv[1] is read.
  if (argc < 2) {
    write_text("\nUsage: BLURBER zipfile[.zip]");
    exit_program(1);
  }

  // The claim is made before any file is looked up, so the checks below run with the directory
  // held. The descriptor travels in the returned Started, which has to outlive the later stages.
  Started started;
  if (auto failure = claim_directory(started.directory_lock)) stop_run(fields, *failure);

  const std::string typed = upper_case_name(argv[1]);
  // Nothing on disk has been written for the name at this point, so refusing it needs no undoing.
  // The longest name taken, 53 characters, grows to 57 with its suffix and fits the 64 of
  // archive_name.
  if (!build_names(typed, fields)) {
    write_text("\nError: the archive name is too long: at most 53 characters. "
               "Nothing was changed.");
    write_reason(typed, "the name has " + std::to_string(typed.size()) + " characters");
    exit_program(1);
  }
  // With no file of the exact name, two that differ from it only in letter
  // case leave no way to tell which one the user means.
  if (const auto names = names_in_other_cases(fields.archive_name.view()); names.size() > 1) {
    // foo.zip and Foo.zip give "foo.zip, Foo.zip": the comma goes before a name only when the list
    // already holds one.
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    stop_run(fields, {Trouble::cannot_open_archive,
                      "no file has this exact name, and these differ from it only in letter "
                      "case: " + list + "; nothing was changed"});
  }
  // An empty answer means that the archive opens; otherwise the words are the reason shown to the
  // user.
  if (const std::string why = archive_open_problem(fields.archive_name.view()); !why.empty())
    stop_run(fields, {Trouble::cannot_open_archive, why});
  // The file the archivers will find for the name, as they find it.
  started.archive = find_as_dos(fields.archive_name.view());
  // The fields keep the upper-case name for messages and commands, while started.archive holds the
  // name found on disk, which can differ in letter case.
  return started;
}
