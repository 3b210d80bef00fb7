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

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `text` past PCBoard's size and date columns ("12345  12-24-96  "), when
// it begins with them; else `text`.
std::string_view past_size_and_date(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_digit(text[at])) ++at;
  if (at == 0 || at + 1 >= text.size() || !is_blank(text[at])) return text;
  while (at < text.size() && is_blank(text[at])) ++at;
  const std::string_view date = text.substr(at, 8);
  if (date.size() != 8 || !is_digit(date[0]) || !is_digit(date[1]) || date[2] != '-' ||
      !is_digit(date[3]) || !is_digit(date[4]) || date[5] != '-' || !is_digit(date[6]) ||
      !is_digit(date[7]))
    return text;
  at += 8;
  if (at < text.size() && !is_blank(text[at])) return text;
  return trim_blanks(text.substr(at));
}

}  // namespace

ListLine parse_list_line(std::string_view line) {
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
  parsed.text = std::string(past_size_and_date(trim_blanks(line.substr(at))));
  parsed.kind = parsed.text.empty() ? ListLine::Kind::without_description : ListLine::Kind::entry;
  return parsed;
}
