#include "workflow/list_layout.h"

#include "services/utf8.h"
#include "workflow/text_rules.h"

std::string listed_name(std::string_view name) {
  if (name.find_first_of(" \"\\") == std::string_view::npos) return std::string(name);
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

ListLine parse_list_line(std::string_view line) {
  while (!line.empty() && (is_blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
  ListLine parsed;
  if (line.empty() || is_blank(line.front())) return parsed;
  std::size_t at = 0;
  if (line[0] == '"') {
    for (at = 1;; ++at) {
      if (at >= line.size()) {
        parsed.kind = ListLine::Kind::malformed;
        parsed.why = "the quoted name has no closing quote";
        return parsed;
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
          return parsed;
        }
        ++at;
      }
      parsed.name += line[at];
    }
    if (at < line.size() && !is_blank(line[at])) {
      parsed.kind = ListLine::Kind::malformed;
      parsed.why = "the quoted name is not followed by a blank";
      return parsed;
    }
  } else {
    while (at < line.size() && !is_blank(line[at])) parsed.name += line[at++];
  }
  parsed.text = std::string(trim_blanks(line.substr(at)));
  parsed.kind = parsed.text.empty() ? ListLine::Kind::without_description : ListLine::Kind::entry;
  return parsed;
}
