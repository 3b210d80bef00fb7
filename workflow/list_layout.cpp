#include "workflow/list_layout.h"

#include <cstdio>

#include "services/utf8.h"
#include "workflow/list_dialect.h"
#include "workflow/text_rules.h"

std::string listed_name(std::string_view name) {
  // Quoted too: a name that would begin a comment or a continuation line.
  const bool plain = name.find_first_of(" \"\\") == std::string_view::npos &&
                     (name.empty() || std::string_view(";|+").find(name.front()) == std::string_view::npos);
  if (plain) return std::string(name);
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::size_t shown_width(std::string_view text, bool utf8) {
  if (!utf8 || !valid_utf8(text)) return text.size();
  std::size_t count = 0;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length, ++count)
    utf8_at(text, at, length);
  return count;
}

std::string list_line(std::string_view name, std::string_view description, bool utf8) {
  std::string line = listed_name(name);
  if (description.empty()) return line;
  const std::size_t width = shown_width(line, utf8);
  if (width < kListNameWidth) line.append(kListNameWidth - width, ' ');
  line += ' ';
  line += description;
  return line;
}

namespace {

// Reads the quoted name that begins `line` into `parsed.name`, leaving
// `at` past its closing quote; false, with `parsed` malformed and why,
// when it is not well formed.
bool read_quoted_name(std::string_view line, std::size_t& at, ListLine& parsed) {
  for (at = 1;; ++at) {
    if (at >= line.size()) {
      parsed.kind = ListLine::Kind::malformed;
      parsed.why = "the quoted name has no closing quote";
      return false;
    }
    const char c = line[at];
    if (c == '"') {
      ++at;
      break;
    }
    if (c == '\\') {
      if (at + 1 >= line.size() || (line[at + 1] != '"' && line[at + 1] != '\\')) {
        parsed.kind = ListLine::Kind::malformed;
        parsed.why = "a backslash in a quoted name stands only before \\\" or \\\\";
        return false;
      }
      ++at;
    }
    parsed.name += line[at];
  }
  if (at < line.size() && !is_blank(line[at])) {
    parsed.kind = ListLine::Kind::malformed;
    parsed.why = "the quoted name is not followed by a blank";
    return false;
  }
  return true;
}

}  // namespace

ListLine split_list_line(std::string_view line) {
  while (!line.empty() && (is_blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
  ListLine parsed;
  if (line.empty()) return parsed;
  if (line.front() == ';') {
    parsed.kind = ListLine::Kind::comment;
    return parsed;
  }
  if (is_blank(line.front()) || line.front() == '|' || line.front() == '+') {
    std::string_view text = trim_blanks(line);
    if (!text.empty() && (text.front() == '|' || text.front() == '+')) text.remove_prefix(1);
    parsed.kind = ListLine::Kind::continuation;
    parsed.text = std::string(trim_blanks(text));
    return parsed;
  }
  std::size_t at = 0;
  if (line[0] == '"') {
    if (!read_quoted_name(line, at, parsed)) return parsed;
  } else {
    while (at < line.size() && !is_blank(line[at])) parsed.name += line[at++];
  }
  parsed.text = std::string(trim_blanks(line.substr(at)));
  parsed.kind = parsed.text.empty() ? ListLine::Kind::without_description : ListLine::Kind::entry;
  return parsed;
}

ListLine parse_list_line(std::string_view line) {
  ListLine parsed = split_list_line(line);
  if (parsed.kind == ListLine::Kind::entry) {
    parsed.text = std::string(past_columns(parsed.text, Dialect::pcboard));
    if (parsed.text.empty()) parsed.kind = ListLine::Kind::without_description;
  }
  return parsed;
}

bool parse_list_format(std::string_view name, ListFormat& format) {
  for (ListFormat f : {ListFormat::files_bbs, ListFormat::pcboard, ListFormat::descript_ion}) {
    if (name == format_name(f)) {
      format = f;
      return true;
    }
  }
  return false;
}

const char* format_name(ListFormat format) {
  switch (format) {
    case ListFormat::files_bbs: return "files.bbs";
    case ListFormat::pcboard: return "pcboard";
    case ListFormat::descript_ion: return "descript.ion";
  }
  return "";
}

namespace {

// `text` cut into lines of at most `width` characters at blanks, each
// blank a cut falls on dropped (a reader joins the lines with one).
std::vector<std::string> wrapped(std::string_view text, std::size_t width, bool utf8) {
  std::vector<std::string> lines;
  while (shown_width(text, utf8) > width) {
    // The byte where `width` characters end.
    std::size_t end = 0;
    for (std::size_t count = 0; count < width && end < text.size(); ++count) {
      std::size_t length = 1;
      if (utf8 && utf8_at(text, end, length) < 0) length = 1;
      end += length;
    }
    // At a blank between two others than blanks, which a reader's join
    // puts back as it was.
    std::size_t cut = end;
    for (std::size_t at = std::min(end, text.size() - 1); at > 0; --at) {
      if (text[at] == ' ' && text[at - 1] != ' ' && at + 1 < text.size() && text[at + 1] != ' ') {
        cut = at;
        break;
      }
    }
    lines.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  lines.emplace_back(text);
  return lines;
}

// "MM-DD-YY" of `t` in local time.
std::string pcboard_date(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char date[48];  // room for any int, which the compiler cannot bound
  std::snprintf(date, sizeof date, "%02d-%02d-%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
  return date;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True when `text` begins with what readers take for a column: a date
// (12/24/96, 12-24-96), or a first word without a letter (a size, "1.0").
bool begins_like_a_column(std::string_view text) {
  const std::string_view word = text.substr(0, text.find(' '));
  for (char c : word)
    if (is_ascii_letter(c)) return false;
  return !word.empty();
}

}  // namespace

namespace {

// The lines of `archive` in `format` in the form each layout first takes.
std::vector<std::string> first_form(ListFormat format, const ListedArchive& archive, bool utf8) {
  switch (format) {
    case ListFormat::files_bbs:
      return {list_line(archive.name, archive.description, utf8)};
    case ListFormat::descript_ion: {
      std::string name(archive.name);
      if (name.find_first_of(" \"") != std::string::npos || listed_name(name) != name)
        name = listed_name(archive.name);
      return {archive.description.empty() ? name : name + " " + archive.description};
    }
    case ListFormat::pcboard: {
      std::string line = listed_name(archive.name);
      const std::size_t width = shown_width(line, utf8);
      if (width < 12) line.append(12 - width, ' ');
      char size[32];
      std::snprintf(size, sizeof size, "  %7llu  ", static_cast<unsigned long long>(archive.size));
      line += size + pcboard_date(archive.mtime) + "  ";
      std::vector<std::string> lines;
      std::vector<std::string> parts = wrapped(archive.description, kPcboardWidth, utf8);
      for (const std::string& more : archive.more)
        for (std::string& part : wrapped(more, kPcboardWidth, utf8)) parts.push_back(std::move(part));
      // A word longer than a line is not cut: the line goes on instead.
      if (parts.size() > 1 && archive.more.empty() && !archive.one_line) {
        std::string joined;
        for (const std::string& part : parts) joined += (joined.empty() ? "" : " ") + part;
        if (joined != archive.description) parts = {archive.description};
      }
      lines.push_back(line + parts[0]);
      for (std::size_t i = 1; i < parts.size(); ++i)
        lines.push_back(std::string(kPcboardColumn - 3, ' ') + "| " + parts[i]);
      if (archive.description.empty()) lines[0].erase(lines[0].find_last_not_of(' ') + 1);
      return lines;
    }
  }
  return {};
}

// True when blurber --from reads `lines` back as `archive`: its name, and
// its description (with FILE_ID.DIZ's further lines) joined by blanks.
bool read_back_as_meant(const std::vector<std::string>& lines, const ListedArchive& archive) {
  ListLine back = parse_list_line(lines.front());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const ListLine more = parse_list_line(lines[i]);
    back.text += back.text.empty() ? more.text : " " + more.text;
  }
  std::string meant(trim_blanks(archive.description));
  for (const std::string& line : archive.more) meant += meant.empty() ? line : " " + line;
  return back.name == archive.name && back.text == meant;
}

}  // namespace

std::vector<std::string> list_lines(ListFormat format, const ListedArchive& archive, bool utf8,
                                    bool* reads_back) {
  std::vector<std::string> lines = first_form(format, archive, utf8);
  if (archive.one_line || format == ListFormat::pcboard || archive.description.empty()) {
    if (reads_back) *reads_back = read_back_as_meant(lines, archive);
    return lines;
  }
  if (read_back_as_meant(lines, archive)) {
    if (reads_back) *reads_back = true;
    return lines;
  }
  // A text that the line's reader would take for columns, on a line of its
  // own after the name, where no columns are looked for.
  std::vector<std::string> apart = {listed_name(archive.name), "  " + archive.description};
  const bool apart_as_meant = read_back_as_meant(apart, archive);
  if (reads_back) *reads_back = apart_as_meant;
  return apart_as_meant ? apart : lines;
}

std::vector<std::string> layout_problems(ListFormat format, const ListedArchive& archive,
                                         bool utf8) {
  std::vector<std::string> problems;
  if (format != ListFormat::descript_ion) {
    // Readers of these layouts take names of MS-DOS's characters: some stop
    // a name at any other (a blank, a letter beyond ASCII).
    bool plain = shown_width(archive.name, utf8) <= 12;
    for (char c : archive.name)
      plain = plain && (is_ascii_letter(c) || (c >= '0' && c <= '9') ||
                        std::string_view("_-!#.").find(c) != std::string_view::npos);
    if (!plain)
      problems.push_back("whose name has more than 12 characters, or one other than ASCII "
                         "letters, digits and _-!#., which readers of this layout do not take "
                         "(--format descript.ion carries it)");
    if (begins_like_a_column(archive.description))
      problems.push_back("whose description begins with what readers take for a size or a date");
  }
  if (format == ListFormat::pcboard && shown_width(archive.description, utf8) > kPcboardWidth)
    problems.push_back("whose description is longer than a PCBoard line of 45 characters: the "
                       "rest is on continuation lines, which not every reader joins");
  return problems;
}
