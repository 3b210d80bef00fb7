/*
 * Brings descriptions and names into code page 437, one byte for each character, and compares a
 * stored description with a wanted one. Both description converters collect problems in a list,
 * let check_length add to it or cut the text, and end in unless_problems, which returns the text
 * or leaves the joined reasons in `why`. The caller passes the encoding as `utf8`; nothing here
 * remembers what take_locale_charset found.
 */
#include "workflow/code_pages.h"

#include <langinfo.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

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

// Only LC_CTYPE is taken from the environment, so number formats and the like stay as they were.
// nl_langinfo reads the locale in force, so it must come second.
bool take_locale_charset() {
  std::setlocale(LC_CTYPE, "");
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

namespace {

// The problems of a description of `out` bytes added to `problems`: its
// length, saying where the cut falls; or, when `too_long` is cut, `out`
// cut instead.
void check_length(std::string& out, bool utf8, TooLong too_long,
                  std::vector<std::string>& problems) {
  if (out.size() <= kMaxDescription) return;
  if (too_long == TooLong::cut) {
    out = cut_description(out);
    return;
  }
  // Where the cut would fall, so that the line can be mended in one go.
  const std::string_view kept = std::string_view(out).substr(0, kMaxDescription);
  problems.push_back("it is " + std::to_string(out.size()) +
                     " characters long; a description holds at most " +
                     std::to_string(kMaxDescription) + ", which would end it at \"..." +
                     shown_description(kept.substr(kept.size() - 20), utf8) + "\"");
}

// `problems` joined by "; " into `why`; the description when there are none.
std::optional<std::string> unless_problems(std::string out, const std::vector<std::string>& problems,
                                           std::string& why) {
  // On success `why` keeps whatever it held before.
  if (problems.empty()) return out;
  why.clear();
  for (const std::string& problem : problems) why += (why.empty() ? "" : "; ") + problem;
  return std::nullopt;
}

// The problem of code point `cp` (`shown` in the list), which no first line can hold.
std::string lacking(long cp, std::string_view shown) {
  // Control characters are named by code point alone, so that the message does not carry them to a
  // terminal.
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)
             ? "it holds a control character (" + hex_code_point(cp) + ")"
             : "it holds " + std::string(shown) + " (" + hex_code_point(cp) +
                   "), which code page 437 lacks";
}

}  // namespace

// Cuts at the last blank that leaves at most kMaxDescription characters. The search starts one
// past the last kept character, so a word ending right at the limit stays whole: with a limit of
// 10, "Small maze game" would give "Small maze". Without a blank after the first character, the
// cut falls at the limit, inside the word.
std::string cut_description(std::string_view cp437) {
  if (cp437.size() <= kMaxDescription) return std::string(cp437);
  std::size_t cut = kMaxDescription;
  for (std::size_t at = kMaxDescription; at > 0; --at) {
    if (is_blank(cp437[at])) {
      cut = at;
      break;
    }
  }
  return std::string(trim_blanks(cp437.substr(0, cut)));
}

std::optional<std::string> description_from_locale(std::string_view text, bool utf8,
                                                   std::string& why, TooLong too_long) {
  std::string out;
  std::vector<std::string> problems;
  if (!utf8) {
    for (char c : text) {
      if (is_control(static_cast<unsigned char>(c)) && problems.empty())
        problems.push_back("it holds a control character");
    }
    out = text;
  } else {
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
      const long cp = utf8_at(text, at, length);
      // Ends at once and drops the problems found so far, as there is no character length to go on
      // by.
      if (cp < 0) {
        why = "it is not valid UTF-8";
        return std::nullopt;
      }
      const auto byte = cp < 0x20 ? std::nullopt : cp437_from_glyph(static_cast<std::uint32_t>(cp));
      // A character can have a byte in code page 437 and still be refused, when a first line
      // cannot hold that byte.
      if (!byte || first_line_cannot_hold(static_cast<char>(*byte))) {
        problems.push_back(lacking(cp, text.substr(at, length)));
        out += '?';  // counted in the length all the same
        continue;
      }
      out += static_cast<char>(*byte);
    }
  }
  // Measured after the conversion, so a letter of two UTF-8 bytes counts once.
  check_length(out, utf8, too_long, problems);
  return unless_problems(std::move(out), problems, why);
}

std::optional<std::string> description_from_cp437(std::string_view text, std::string& why,
                                                  TooLong too_long) {
  std::vector<std::string> problems;
  for (char c : text) {
    if (first_line_cannot_hold(c)) {
      problems.push_back("it holds a byte that no first line can hold (LF, CR or Ctrl-Z)");
      // One report is enough, since it does not say which byte it was.
      break;
    }
  }
  std::string out(text);
  check_length(out, false, too_long, problems);
  return unless_problems(std::move(out), problems, why);
}

// Only `stored` is trimmed, so `wanted` must come without blanks at its ends. Outside UTF-8 a
// wanted "?" also matches a stored control byte such as 0x07, but a stored "?" does not match a
// wanted control byte.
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

// A name that is not valid UTF-8 is returned byte for byte. Otherwise one character without a code
// page 437 byte, such as U+20AC, fails the whole name; nothing is replaced by "?".
std::optional<std::string> name_in_cp437(std::string_view name) {
  if (!valid_utf8(name)) return std::string(name);
  std::string out;
  for (std::size_t at = 0, length = 0; at < name.size(); at += length) {
    const long cp = utf8_at(name, at, length);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    const auto byte = cp437_from_unicode(static_cast<std::uint32_t>(cp));
    if (!byte) return std::nullopt;
    out += static_cast<char>(*byte);
  }
  return out;
}
