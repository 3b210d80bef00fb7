// One parser for the options of "blurber --list" and "blurber --from".
#include "workflow/area_options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "services/shown_text.h"

namespace {

// Directory `next` as seen from directory `from` ("" for the current one),
// as a second -C is taken.
std::string within(const std::string& from, std::string_view next) {
  if (from.empty() || next.front() == '/') return std::string(next);
  return from + "/" + std::string(next);
}

// `text` as a count of jobs, 1 to kMaxJobs, into `jobs`; false when it is
// anything else.
bool parse_jobs(std::string_view text, std::size_t& jobs) {
  if (text.empty() || text.size() > 2) return false;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n < 1 || n > kMaxJobs) return false;
  jobs = n;
  return true;
}

// Reads argv[2] onwards into `options`; false on an option the mode does
// not take, a --format without a known layout, a -C without a directory,
// or (--from) anything but one file list.  --board sets the layout and
// code page 437, so it does not go with --format.
bool parse_area_options(AreaMode mode, int argc, char** argv, AreaOptions& options) {
  const bool list = mode == AreaMode::list;
  Dialect dialect = Dialect::plain;
  bool format_given = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--cp437") options.cp437 = true;
    else if (list && arg == "--diz") options.with_diz = true;
    else if (list && arg == "--format" && i + 1 < argc && parse_list_format(argv[i + 1], options.format))
      ++i, format_given = true;
    else if (list && arg == "--board" && i + 1 < argc && parse_board(argv[i + 1], options.board)) ++i;
    else if (!list && arg == "--dry-run") options.dry_run = true;
    else if (arg == "-C" && i + 1 < argc && argv[i + 1][0] != '\0')
      options.directory = within(options.directory, argv[++i]);
    else if (!list && arg == "--utf8") options.utf8 = true;
    else if (!list && arg == "--cut") options.cut = true;
    else if (!list && arg == "--format" && i + 1 < argc && parse_dialect(argv[i + 1], dialect))
      options.dialect = dialect, ++i;
    else if (!list && arg == "--jobs" && i + 1 < argc && parse_jobs(argv[i + 1], options.jobs)) ++i;
    else if (arg.size() > 1 && arg[0] == '-') return false;
    else options.operands.emplace_back(arg);
  }
  if (options.board != Board::none) {
    if (format_given) return false;
    options.format = board_format(options.board);
    options.cp437 = true;
  }
  return (list || options.operands.size() == 1) && !(options.cp437 && options.utf8);
}

}  // namespace

AreaOptions area_options(AreaMode mode, int argc, char** argv) {
  AreaOptions options;
  if (!parse_area_options(mode, argc, argv, options)) {
    std::fputs(mode == AreaMode::list
                   ? "blurber: usage: blurber --list [-C DIR] [--diz] [--cp437] "
                     "[--format files.bbs|pcboard|descript.ion | "
                     "--board enigma|synchronet|mystic|pcboard] [ARCHIVE...]\n"
                   : "blurber: usage: blurber --from [-C DIR] [--dry-run] [--cp437|--utf8] [--cut] "
                     "[--format files.bbs|counter|dated|sized|pcboard|dir|descript.ion] "
                     "[--jobs N] FILE (\"-\" for standard input; N from 1 to 64)\n",
               stderr);
    std::exit(1);
  }
  return options;
}

void enter_area_directory(const AreaOptions& options) {
  if (options.directory.empty() || chdir(options.directory.c_str()) == 0) return;
  std::fprintf(stderr, "blurber: cannot go into the area %s (-C): %s; nothing was changed\n",
               shown_in_message(options.directory).c_str(), std::strerror(errno));
  std::exit(1);
}
