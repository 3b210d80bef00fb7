#include "workflow/code_pages.h"

#include <langinfo.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "services/cp437.h"
#include "services/description.h"
#include "services/shown_text.h"
#include "services/utf8.h"
#include "workflow/text_rules.h"

namespace {

// "U+20AC" for code point 0x20AC.
std::string hex_code_point(long cp) {
  char buffer[24];  // room for any long, which the compiler cannot bound
  std::snprintf(buffer, sizeof buffer, "U+%04lX", cp);
  return buffer;
}

}  // namespace

bool take_locale_charset() {
  std::setlocale(LC_CTYPE, "");
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

std::optional<std::string> description_from_locale(std::string_view text, bool utf8,
                                                   std::string& why) {
  std::string out;
  if (!utf8) {
    for (char c : text) {
      if (is_control(static_cast<unsigned char>(c))) {
        why = "it holds a control character";
        return std::nullopt;
      }
    }
    out = text;
  } else {
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
      const long cp = utf8_at(text, at, length);
      if (cp < 0) {
        why = "it is not valid UTF-8";
        return std::nullopt;
      }
      const auto byte = cp < 0x20 ? std::nullopt : cp437_from_glyph(static_cast<std::uint32_t>(cp));
      if (!byte || first_line_cannot_hold(static_cast<char>(*byte))) {
        why = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)
                  ? "it holds a control character (" + hex_code_point(cp) + ")"
                  : "it holds " + std::string(text.substr(at, length)) + " (" +
                        hex_code_point(cp) + "), which code page 437 lacks";
        return std::nullopt;
      }
      out += static_cast<char>(*byte);
    }
  }
  if (out.size() > kMaxDescription) {
    // Where the cut would fall, so that the line can be mended in one go.
    const std::string_view kept = std::string_view(out).substr(0, kMaxDescription);
    why = "it is " + std::to_string(out.size()) + " characters long; a description holds at most " +
          std::to_string(kMaxDescription) + ", which would end it at \"..." +
          shown_description(kept.substr(kept.size() - 20), utf8) + "\"";
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> description_from_cp437(std::string_view text, std::string& why) {
  for (char c : text) {
    if (first_line_cannot_hold(c)) {
      why = "it holds a byte that no first line can hold (LF, CR or Ctrl-Z)";
      return std::nullopt;
    }
  }
  if (text.size() > kMaxDescription) {
    why = "it is " + std::to_string(text.size()) + " characters long; a description holds at most " +
          std::to_string(kMaxDescription);
    return std::nullopt;
  }
  return std::string(text);
}

bool same_description(std::string_view stored, std::string_view wanted, bool utf8) {
  stored = trim_blanks(stored);
  if (stored.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == wanted[i]) continue;
    if (!utf8 && wanted[i] == '?' && is_control(static_cast<unsigned char>(stored[i]))) continue;
    return false;
  }
  return true;
}
