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
#include "workflow/board_rules.h"
#include "workflow/code_pages.h"
#include "workflow/file_area.h"
#include "workflow/list_layout.h"

namespace {

// The name `path` (the system's bytes) has in a list: in code page 437
// (`cp437`) its characters as their bytes, a name in code page 437 bytes as
// it is; in a UTF-8 list such a name as UTF-8; else the bytes as they are.
// `problems` says when the name cannot be given as meant.
std::string name_for_list(const std::string& path, bool cp437, bool utf8,
                          std::vector<std::string>& problems) {
  if (cp437) {
    const std::optional<std::string> name = name_in_cp437(path);
    if (!name)
      problems.push_back("whose name has a character that code page 437 lacks, so it is listed "
                         "as the system's bytes");
    return name.value_or(path);
  }
  if (!utf8 || valid_utf8(path)) return path;
  std::string name;  // a name from MS-DOS, in code page 437
  for (char c : path) append_cp437_as_utf8(static_cast<unsigned char>(c), name);
  // CAF\x82.ZIP beside café.zip: the letters name the other one first.
  struct stat st {};
  if (lstat(find_archive(name).c_str(), &st) == 0)
    problems.push_back("whose name in UTF-8 is another archive's too, which blurber --from would "
                       "take instead (--cp437 lists the name as it is)");
  return name;
}

// The archive at `path`, as read into `found`, as a list gives it, with
// its lines in `lines`; its warnings, if any, in `problems`.
ListedArchive listed_archive(const std::string& path, const ArchiveContents& found,
                             const AreaOptions& options, bool utf8, std::vector<std::string>& lines,
                             std::vector<std::string>& problems) {
  std::string description = found.description.value_or("");
  std::vector<std::string> more;
  if (options.with_diz && description.empty() && !found.diz_lines.empty()) {
    description = found.diz_lines.front();
    // PCBoard's layout carries FILE_ID.DIZ's further lines too.
    if (options.format == ListFormat::pcboard)
      more.assign(found.diz_lines.begin() + 1, found.diz_lines.end());
  }
  ListedArchive listed;
  listed.name = name_for_list(path, options.cp437, utf8, problems);
  listed.one_line = options.board != Board::none;
  if (options.cp437) {
    listed.description = description;
    listed.more = more;
  } else {
    listed.description = shown_description(description, utf8);
    for (const std::string& line : more) listed.more.push_back(shown_description(line, utf8));
  }
  listed.size = found.size;
  listed.mtime = found.mtime;
  const bool width_utf8 = utf8 && !options.cp437;
  if (options.board == Board::none)
    for (std::string& problem : layout_problems(options.format, listed, width_utf8))
      problems.push_back(std::move(problem));
  bool reads_back = false;
  lines = list_lines(options.format, listed, width_utf8, &reads_back);
  if (!reads_back)
    problems.push_back("whose lines blurber --from would read back otherwise");
  return listed;
}

// Writes the lines of `entries` on standard output, each with `line_end`;
// on a terminal none of their bytes may steer it.
void write_lines(const std::vector<BoardEntry>& entries, const char* line_end, bool utf8) {
  const bool to_terminal = isatty(STDOUT_FILENO) == 1;
  for (const BoardEntry& entry : entries) {
    for (std::string line : entry.lines) {
      if (to_terminal) line = shown_list_line(line, utf8);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputs(line_end, stdout);
    }
  }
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
  const bool width_utf8 = utf8 && !options.cp437;
  std::vector<BoardEntry> entries;
  std::vector<WarningGroup> warnings;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const ArchiveContents& found = contents[i];
    const std::string shown = shown_in_message(paths[i]);
    if (!found.read) {
      std::fprintf(stderr, "blurber: %s: %s; not listed\n", shown.c_str(), found.why.c_str());
      status = 1;
      continue;
    }
    if (!found.passed.empty())
      std::fprintf(stderr, "blurber: %s: %s\n", shown.c_str(), found.passed.c_str());
    if (!found.note.empty())
      std::fprintf(stderr, "blurber: %s: %s; listed as it could be read\n", shown.c_str(),
                   found.note.c_str());
    std::vector<std::string> problems, lines;
    const ListedArchive listed = listed_archive(paths[i], found, options, utf8, lines, problems);
    for (const std::string& problem : problems) add_warning(warnings, problem, shown);
    entries.push_back({shown, listed.name, listed.description, std::move(lines)});
  }
  entries = board_order(options.board, std::move(entries));
  for (const WarningGroup& group : board_losses(options.board, entries))
    for (const std::string& name : group.names) add_warning(warnings, group.kind, name);
  write_lines(entries, options.cp437 ? "\r\n" : "\n", width_utf8);
  for (const WarningGroup& group : warnings) std::fprintf(stderr, "%s\n", warning_line(group).c_str());
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "blurber: cannot write the list: %s\n", std::strerror(errno));
    status = 1;
  }
  std::exit(status);
}
