// One parser for the options of "blurber --list" and "blurber --from".
#include "workflow/area_options.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Reads argv[2] onwards into `options`; false on an option the mode does
// not take, a --format without a known layout, or (--from) anything but
// one file list.
bool parse_area_options(AreaMode mode, int argc, char** argv, AreaOptions& options) {
  const bool list = mode == AreaMode::list;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--cp437") options.cp437 = true;
    else if (list && arg == "--diz") options.with_diz = true;
    else if (list && arg == "--format" && i + 1 < argc && parse_list_format(argv[i + 1], options.format)) ++i;
    else if (!list && arg == "--dry-run") options.dry_run = true;
    else if (arg.size() > 1 && arg[0] == '-') return false;
    else options.operands.emplace_back(arg);
  }
  return list || options.operands.size() == 1;
}

}  // namespace

AreaOptions area_options(AreaMode mode, int argc, char** argv) {
  AreaOptions options;
  if (!parse_area_options(mode, argc, argv, options)) {
    std::fputs(mode == AreaMode::list
                   ? "blurber: usage: blurber --list [--diz] [--cp437] "
                     "[--format files.bbs|pcboard|descript.ion] [ARCHIVE...]\n"
                   : "blurber: usage: blurber --from [--dry-run] [--cp437] FILE (\"-\" for "
                     "standard input)\n",
               stderr);
    std::exit(1);
  }
  return options;
}
