// "blurber --list": the descriptions of a file area, one line per archive,
// in the layout that "blurber --from" reads back.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/shown_text.h"
#include "workflow/area_names.h"
#include "workflow/archiver_calls.h"
#include "workflow/code_pages.h"
#include "workflow/file_area.h"
#include "workflow/list_layout.h"

void list_mode(int argc, char** argv) {
  const bool utf8 = take_locale_charset();
  int first = 2;
  const bool with_diz = argc > 2 && std::strcmp(argv[2], "--diz") == 0;
  if (with_diz) ++first;

  std::vector<std::string> paths;
  if (first >= argc) paths = archives_here();
  for (int i = first; i < argc; ++i) paths.push_back(find_archive(argv[i]));

  std::vector<ArchiveContents> contents;
  read_archives(paths, with_diz, contents);

  int status = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const ArchiveContents& found = contents[i];
    if (!found.read) {
      std::fprintf(stderr, "blurber: %s: %s; not listed\n", shown_text(paths[i]).c_str(),
                   found.why.c_str());
      status = 1;
      continue;
    }
    if (!found.note.empty())
      std::fprintf(stderr, "blurber: %s: %s; listed as it could be read\n",
                   shown_text(paths[i]).c_str(), found.note.c_str());
    std::string description = found.description.value_or("");
    if (with_diz && description.empty()) description = found.diz_line;
    const std::string line = list_line(paths[i], description_for_locale(description, utf8), utf8);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "blurber: cannot write the list: %s\n", std::strerror(errno));
    status = 1;
  }
  std::exit(status);
}
