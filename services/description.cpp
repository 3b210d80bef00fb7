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
  for (const char c : block) {
    if (c == '\r') continue;
    if (c == kCtrlZ) return true;
    line += c;
    if (c == '\n' || line.size() >= limit) return true;
  }
  return line.size() >= limit;
}

std::string cut_at_zero(std::string line) {
  if (auto zero = line.find('\0'); zero != std::string::npos) line.resize(zero);
  return line;
}
