#include "services/description.h"

std::string dos_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool take_first_line_text(std::string_view block, std::size_t limit, std::string& line) {
  for (std::size_t at = 0; at < block.size();) {
    // A run taken at once: up to a CR or a Ctrl-Z, through a line feed,
    // and no further than the limit (one byte past a limit already met).
    const std::size_t room = line.size() < limit ? limit - line.size() : 1;
    std::size_t end = at;
    while (end < block.size() && end - at < room && block[end] != '\r' && block[end] != kCtrlZ)
      if (block[end++] == '\n') break;
    line.append(block.data() + at, end - at);
    if (end > at && (block[end - 1] == '\n' || line.size() >= limit)) return true;
    if (end < block.size() && block[end] == kCtrlZ) return true;
    at = end < block.size() && block[end] == '\r' ? end + 1 : end;
  }
  return line.size() >= limit;
}

std::string cut_at_zero(std::string line) {
  if (auto zero = line.find('\0'); zero != std::string::npos) line.resize(zero);
  return line;
}
