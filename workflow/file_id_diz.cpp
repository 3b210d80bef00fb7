#include "workflow/file_id_diz.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "services/description.h"
#include "workflow/text_rules.h"

// The ANSI escape sequences that FILE_ID.DIZ art is drawn with, as read
// here (ECMA-48):
//   ESC [ params intermediates final   a control sequence (CSI): params are
//                                      0x30-0x3F, intermediates 0x20-0x2F,
//                                      the final byte 0x40-0x7E
//     ESC [ n C                        cursor forward n (1 when n is left
//                                      out): n blanks, as a viewer shows
//     ESC [ ... A B E F H f            cursor up, down, next and previous
//                                      line, to a position: a line ends
//     any other final byte             colours (m), clears (J, K), saves
//                                      and restores (s, u) ...: dropped
//   ESC intermediates final            any other escape (ESC c, ESC 7 ...):
//                                      dropped
// A lone ESC, and one whose sequence the text cuts short, is dropped too,
// so no ESC byte outlives the reading.

namespace {

constexpr char kEsc = 0x1B;

// A letter or a digit of code page 437: ASCII's, and the accented letters
// (0x80 to 0x9A, 0xA0 to 0xA5) and sharp s (0xE1).
bool is_letter_or_digit(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
         (b >= 0x80 && b <= 0x9A) || (b >= 0xA0 && b <= 0xA5) || b == 0xE1;
}

// What is always trimmed from a line's ends: blanks, control glyphs, and
// the glyphs of code page 437's upper half that are no letters (box
// drawing, blocks, symbols), with which art frames a line.
bool is_glyph_frame(unsigned char b) {
  return b <= 0x20 || b == 0x7F || (b >= 0x80 && !is_letter_or_digit(b));
}

// The ASCII characters that art frames a line with: trimmed only where
// both ends of the line carry one, since one alone ends words too ("C++").
bool is_ascii_frame(unsigned char b) {
  return b == '|' || b == '+' || b == '*' || b == '#' || b == '=' || b == '~' || b == '-';
}

// `line` without its frame, cut at a word boundary to kMaxDescription.
std::string description_of(std::string_view line) {
  const auto front = [&] { return static_cast<unsigned char>(line.front()); };
  const auto back = [&] { return static_cast<unsigned char>(line.back()); };
  for (;;) {
    while (!line.empty() && is_glyph_frame(front())) line.remove_prefix(1);
    while (!line.empty() && is_glyph_frame(back())) line.remove_suffix(1);
    if (line.size() < 2 || !is_ascii_frame(front()) || !is_ascii_frame(back())) break;
    while (!line.empty() && is_ascii_frame(front())) line.remove_prefix(1);
    while (!line.empty() && is_ascii_frame(back())) line.remove_suffix(1);
  }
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

// The most blanks that one cursor move stands for: a screen's width.
constexpr std::size_t kMaxCursorForward = 80;

// What an escape sequence at bytes[at] (an ESC) does to the text.
struct Escape {
  std::size_t length;  // bytes it takes, the ESC included
  std::size_t blanks;  // blanks it stands for
  bool ends_line;
};

Escape read_escape(std::string_view bytes, std::size_t at) {
  std::size_t i = at + 1;
  if (i < bytes.size() && bytes[i] == '[') {
    ++i;
    std::size_t count = 0;
    bool counted = false, other_params = false;
    for (; i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F; ++i) {
      if (bytes[i] >= '0' && bytes[i] <= '9') {
        count = std::min<std::size_t>(count * 10 + static_cast<std::size_t>(bytes[i] - '0'),
                                      kMaxCursorForward);
        counted = true;
      } else {
        other_params = true;
      }
    }
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
    if (i >= bytes.size() || bytes[i] < 0x40 || bytes[i] > 0x7E) return {i - at, 0, false};
    const char final = bytes[i];
    Escape escape{i + 1 - at, 0, false};
    if (final == 'C' && !other_params) escape.blanks = counted ? count : 1;
    const std::string_view moves = "ABEFHf";
    escape.ends_line = moves.find(final) != std::string_view::npos;
    return escape;
  }
  while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
  if (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x7E) ++i;
  return {i - at, 0, false};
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
  for (std::size_t at = 0; at < bytes.size();) {
    const char c = bytes[at];
    if (c == kCtrlZ) break;
    if (c == kEsc) {
      const Escape escape = read_escape(bytes, at);
      line.append(escape.blanks, ' ');
      if (escape.ends_line) take();
      at += escape.length;
      continue;
    }
    ++at;
    if (c == '\r' || c == '\n') {
      // CR, LF and CR LF each end a line.
      if (c == '\r' && at < bytes.size() && bytes[at] == '\n') ++at;
      take();
      continue;
    }
    line += c;
  }
  take();
  return lines;
}
