// "blurber --list": the descriptions of a file area, one line per archive,
// in the layout that "blurber --from" reads back.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "services/cp437.h"
#include "services/shown_text.h"
#include "services/utf8.h"
#include "workflow/area_names.h"
#include "workflow/area_options.h"
#include "workflow/archiver_calls.h"
#include "workflow/code_pages.h"
#include "workflow/file_area.h"
#include "workflow/list_layout.h"

namespace {

// `name` (the system's bytes) in code page 437, for a list in it: a UTF-8
// name's characters as their bytes; nothing when one has none.
std::optional<std::string> name_in_cp437(std::string_view name) {
  if (!valid_utf8(name)) return std::string(name);  // bytes from MS-DOS already
  std::string out;
  for (std::size_t at = 0, length = 0; at < name.size(); at += length) {
    const long cp = utf8_at(name, at, length);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    const auto byte = cp437_from_unicode(static_cast<std::uint32_t>(cp));
    if (!byte) return std::nullopt;
    out += static_cast<char>(*byte);
  }
  return out;
}

}  // namespace

void list_mode(int argc, char** argv) {
  const bool utf8 = take_locale_charset();
  const AreaOptions options = area_options(AreaMode::list, argc, argv);
  enter_area_directory(options);
  std::vector<std::string> paths;
  if (options.operands.empty()) paths = archives_here();
  for (const std::string& name : options.operands) paths.push_back(find_archive(name));

  std::vector<ArchiveContents> contents;
  read_archives(paths, options.with_diz, contents, true);

  int status = 0;
  const char* line_end = options.cp437 ? "\r\n" : "\n";
  // A list is bytes for a file; on a terminal, none of them may steer it.
  const bool to_terminal = isatty(STDOUT_FILENO) == 1;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const ArchiveContents& found = contents[i];
    if (!found.read) {
      std::fprintf(stderr, "blurber: %s: %s; not listed\n", shown_in_message(paths[i]).c_str(),
                   found.why.c_str());
      status = 1;
      continue;
    }
    if (!found.note.empty())
      std::fprintf(stderr, "blurber: %s: %s; listed as it could be read\n",
                   shown_in_message(paths[i]).c_str(), found.note.c_str());
    std::string description = found.description.value_or("");
    std::vector<std::string> more;
    if (options.with_diz && description.empty() && !found.diz_lines.empty()) {
      description = found.diz_lines.front();
      // PCBoard's layout carries FILE_ID.DIZ's further lines too.
      if (options.format == ListFormat::pcboard)
        more.assign(found.diz_lines.begin() + 1, found.diz_lines.end());
    }
    ListedArchive listed;
    std::string problems;
    if (options.cp437) {
      const std::optional<std::string> name = name_in_cp437(paths[i]);
      if (!name) problems = "its name has a character that code page 437 lacks, so it is listed "
                            "as the system's bytes";
      listed.name = name.value_or(paths[i]);
      listed.description = description;
      listed.more = more;
    } else {
      listed.name = paths[i];
      listed.description = shown_description(description, utf8);
      for (const std::string& line : more) listed.more.push_back(shown_description(line, utf8));
    }
    struct stat st {};
    stat(paths[i].c_str(), &st);
    listed.size = static_cast<std::uint64_t>(st.st_size);
    listed.mtime = st.st_mtime;
    const bool width_utf8 = utf8 && !options.cp437;
    const std::string cannot = layout_problems(options.format, listed, width_utf8);
    if (!cannot.empty()) problems += (problems.empty() ? "" : "; ") + cannot;
    if (!problems.empty())
      std::fprintf(stderr, "blurber: %s: %s; listed all the same\n",
                   shown_in_message(paths[i]).c_str(), problems.c_str());
    for (std::string line : list_lines(options.format, listed, width_utf8)) {
      if (to_terminal) line = shown_list_line(line, width_utf8);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputs(line_end, stdout);
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "blurber: cannot write the list: %s\n", std::strerror(errno));
    status = 1;
  }
  std::exit(status);
}
