// The options of the two file area modes, "blurber --list" and
// "blurber --from", read by one parser: each mode takes its own, and both
// take --cp437.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <optional>

#include "workflow/board_rules.h"
#include "workflow/list_dialect.h"
#include "workflow/list_layout.h"

// Which mode's options are read.
enum class AreaMode { list, from };

// The most updates side by side that --jobs takes, and how many there are
// when it is not given: they wait mostly for the disk, and those side by
// side share its syncs (archivers/shared_syncs.h), so the more, the fewer.
inline constexpr std::size_t kMaxJobs = 64;

// The options of --list or --from.
struct AreaOptions {
  // --list: the stored bytes, in code page 437, CR LF: what boards read.
  // --from: the list is code page 437, its bytes stored as they are.
  bool cp437 = false;
  bool utf8 = false;  // --from: the list is UTF-8 (neither: decided from its bytes)
  bool cut = false;   // --from: a first line too long is cut, not failed
  std::optional<Dialect> dialect;  // --from --format: the list's dialect, not decided
  bool with_diz = false;  // --list: FILE_ID.DIZ's first line where there is no description
  ListFormat format = ListFormat::files_bbs;  // --list: the layout written
  // --list --board: the board whose importer the list is for, which sets
  // the layout and code page 437.
  Board board = Board::none;
  bool dry_run = false;  // --from: read everything, write nothing
  // -C DIR: the area, where the mode runs (each -C from the one before);
  // empty: the current directory.
  std::string directory;
  std::size_t jobs = kMaxJobs;  // --from --jobs N: updates side by side
  // --list: the archives named, or none: all here.  --from: the one file
  // list, "-" for standard input.
  std::vector<std::string> operands;
};

// The options that follow argv[1], the mode's own:
// "--list [-C DIR] [--diz] [--cp437] [--format NAME | --board NAME]
// [ARCHIVE...]" or
// "--from [-C DIR] [--dry-run] [--cp437|--utf8] [--cut] [--format DIALECT]
// [--jobs N] FILE", N from 1 to 64.  On anything else the mode's usage
// goes to standard error and the program ends with status 1.  An operand
// named like an option is given as ./--name.
AreaOptions area_options(AreaMode mode, int argc, char** argv);

// Goes into the area that -C names, if any; when it cannot, the reason
// goes to standard error and the program ends with status 1.  Called once
// what is named from the starting directory (--from's list) is open.
void enter_area_directory(const AreaOptions& options);
