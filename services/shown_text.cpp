#include "services/shown_text.h"

#include <algorithm>
#include <clocale>
#include <cwchar>
#include <cwctype>

#include "services/cp437.h"
#include "services/description.h"
#include "services/utf8.h"

namespace {

// A C1 control's code point, or a byte 0x80 to 0x9F.
bool is_c1(long code) { return code >= 0x80 && code <= 0x9F; }

// `text` with every control byte, and with `c1_bytes` every byte 0x80 to
// 0x9F too, as "?".
std::string questioned(std::string_view text, bool c1_bytes) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (is_control(b) || (c1_bytes && is_c1(b))) c = '?';
  }
  return out;
}

// A system name that is valid UTF-8 as a UTF-8 terminal is shown it: its
// control bytes as their code page 437 glyphs, its C1 controls as "?".
std::string utf8_name_shown(std::string_view name) {
  std::string out;
  for (std::size_t at = 0, length = 0; at < name.size(); at += length) {
    const long cp = utf8_at(name, at, length);
    if (cp < 0x80 && is_control(static_cast<unsigned char>(cp)))
      append_cp437_glyph_as_utf8(static_cast<unsigned char>(cp), out);
    else if (is_c1(cp)) out += '?';
    else out += name.substr(at, length);
  }
  return out;
}

}  // namespace

std::string shown_in_message(std::string_view text) {
  // Printable ASCII stands for itself in every locale, when all of it is:
  // most names, and no call of the C library for each byte.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
    return std::string(text);
  std::string shown;
  shown.reserve(text.size());
  std::mbstate_t state{};
  for (std::size_t at = 0; at < text.size();) {
    wchar_t wide = 0;
    const std::size_t length = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
    // A C1 control (U+0080 to U+009F) is no printable character, whatever
    // the C library of a locale says of it.
    if (length != 0 && length <= text.size() - at && std::iswprint(static_cast<wint_t>(wide)) &&
        !is_c1(wide)) {
      shown.append(text, at, length);
      at += length;
      continue;
    }
    state = std::mbstate_t{};
    const auto byte = static_cast<unsigned char>(text[at]);
    shown += '\\';
    shown += static_cast<char>('0' + (byte >> 6));
    shown += static_cast<char>('0' + ((byte >> 3) & 7));
    shown += static_cast<char>('0' + (byte & 7));
    ++at;
  }
  return shown;
}

std::string shown_name(std::string_view name) {
  static const bool locale_taken = std::setlocale(LC_CTYPE, "") != nullptr;
  (void)locale_taken;
  return shown_in_message(name);
}

std::string shown_on_screen(std::string_view text, Origin origin, Screen screen) {
  if (screen == Screen::none || origin == Origin::program) return dos_line_ends(text);
  const bool name = origin == Origin::system_name;
  const bool utf8_name = name && screen == Screen::utf8 && valid_utf8(text);
  std::string out;
  // Line by line, each line feed as CR LF.
  for (std::size_t at = 0;;) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (utf8_name) out += utf8_name_shown(line);
    else if (screen == Screen::utf8) out += shown_description(line, true);
    // A name's raw C1 byte (0x9B is the 8-bit CSI) would steer a terminal
    // that is not UTF-8.
    else out += questioned(line, name);
    if (end == text.size()) return out;
    out += "\r\n";
    at = end + 1;
  }
}

std::string shown_description(std::string_view cp437, bool utf8) {
  if (!utf8) return questioned(cp437, false);
  std::string out;
  out.reserve(cp437.size());
  for (std::size_t at = 0; at < cp437.size();) {
    // A run of printable ASCII, the same bytes in UTF-8, at once.
    std::size_t end = at;
    while (end < cp437.size() && cp437[end] >= 0x20 && cp437[end] < 0x7F) ++end;
    out.append(cp437, at, end - at);
    if (end < cp437.size()) append_cp437_glyph_as_utf8(static_cast<unsigned char>(cp437[end++]), out);
    at = end;
  }
  return out;
}

std::string shown_list_line(std::string_view line, bool utf8) { return questioned(line, !utf8); }

bool holds_terminal_control(std::string_view name, bool cp437_bytes) {
  for (std::size_t at = 0; at < name.size();) {
    std::size_t length = 0;
    const long code = utf8_at(name, at, length);
    const auto b = static_cast<unsigned char>(name[at]);
    if (code >= 0) {
      if (is_control(b) || is_c1(code)) return true;
      at += length;
      continue;
    }
    if (is_c1(b) && !cp437_bytes) return true;
    ++at;
  }
  return false;
}
