#include "workflow/file_id_diz.h"

#include <optional>
#include <vector>

#include "workflow/archiver_calls.h"
#include "workflow/text_rules.h"

namespace {

// A letter or a digit of code page 437: ASCII's, and the accented letters
// (0x80 to 0x9A, 0xA0 to 0xA5) and sharp s (0xE1).
bool is_letter_or_digit(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
         (b >= 0x80 && b <= 0x9A) || (b >= 0xA0 && b <= 0xA5) || b == 0xE1;
}

// What is trimmed from a line's ends: blanks, control glyphs, and the
// glyphs of code page 437's upper half that are no letters (box drawing,
// blocks, symbols), with which art frames a line.
bool is_frame(unsigned char b) {
  return b <= 0x20 || b == 0x7F || (b >= 0x80 && !is_letter_or_digit(b));
}

// `line` without its frame, cut at a word boundary to kMaxDescription.
std::string description_of(std::string_view line) {
  while (!line.empty() && is_frame(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  while (!line.empty() && is_frame(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  if (line.size() > kMaxDescription) {
    // At the last blank that the cut leaves in, unless that drops most of it.
    const std::size_t blank = line.substr(0, kMaxDescription + 1).rfind(' ');
    line = line.substr(0, blank != std::string_view::npos && blank >= kMaxDescription / 2
                              ? blank
                              : kMaxDescription);
    line = trim_blanks(line);
  }
  return std::string(line);
}

}  // namespace

std::vector<std::string> diz_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  // Lines with a letter or a digit; lines of art alone are passed over.
  auto take = [&] {
    for (char c : line) {
      if (!is_letter_or_digit(static_cast<unsigned char>(c))) continue;
      lines.push_back(description_of(line));
      break;
    }
    line.clear();
  };
  for (char c : bytes) {
    if (c == kCtrlZ) break;
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    take();
  }
  take();
  return lines;
}
