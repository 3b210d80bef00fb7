#include "services/description.h"

#include <algorithm>
#include <cstring>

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
    // A run taken at once: up to a CR, a line feed or a Ctrl-Z, and no
    // further than the limit (one byte past a limit already met).
    const std::size_t room = line.size() < limit ? limit - line.size() : 1;
    const char* const run = block.data() + at;
    const std::size_t most = std::min(room, block.size() - at);
    std::size_t stop = most;
    for (const char c : {'\r', '\n', kCtrlZ})
      if (const void* found = std::memchr(run, c, stop)) stop = static_cast<std::size_t>(static_cast<const char*>(found) - run);
    const bool feed = stop < most && run[stop] == '\n';
    line.append(run, stop + (feed ? 1 : 0));
    if (feed || (stop > 0 && line.size() >= limit)) return true;
    if (stop < most && run[stop] == kCtrlZ) return true;
    at += stop < most ? stop + 1 : stop;  // past a CR
  }
  return line.size() >= limit;
}

std::string cut_at_zero(std::string line) {
  if (auto zero = line.find('\0'); zero != std::string::npos) line.resize(zero);
  return line;
}
