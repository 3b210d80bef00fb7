/*
 * Turns archive names and descriptions into the lines of a file list and back, and finds and
 * checks the archives that such a list names. On the way out, description_for_locale converts the
 * stored bytes and list_line sets them beside the quoted name; on the way in, parse_list_line
 * splits the line and description_from_locale converts its text back. The two directions must
 * agree on quoting, blanks and control bytes, so a change to one needs its counterpart in the
 * other. Most problems come back as a reason in words, not as an exception or an exit.
 */
#include "workflow/file_area.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "services/command.h"
#include "services/cp437.h"
#include "services/dos_names.h"
#include "services/fatal_signals.h"
#include "services/files.h"
#include "services/parallel_commands.h"
#include "services/scratch_dirs.h"
#include "services/shown_text.h"
#include "services/unique_fd.h"
#include "services/utf8.h"
#include "workflow/names.h"
#include "workflow/stages.h"

namespace {

constexpr char kCtrlZ = 0x1A;

// A blank of a file list: a space or a tab.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// A C0 control byte or DEL.
bool is_control(unsigned char b) { return b < 0x20 || b == 0x7F; }

// True when `name` holds a control character a terminal may act on: C0
// and DEL, a C1 control written in UTF-8 (U+0080 to U+009F), or a raw byte
// 0x80 to 0x9F that is no part of a UTF-8 character (0x9B is the 8-bit
// CSI).
bool has_control(std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    std::size_t length = 0;
    const long code = utf8_at(name, at, length);
    const auto b = static_cast<unsigned char>(name[at]);
    if (code >= 0) {
      if (is_control(b) || (code >= 0x80 && code <= 0x9F)) return true;
      // Steps over the whole character, so that its later bytes are not taken for raw controls: C3
      // 9B is one letter, although 9B alone would be refused.
      at += length;
      continue;
    }
    if (b >= 0x80 && b <= 0x9F) return true;
    ++at;
  }
  return false;
}

// `text` without blanks at either end.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// "U+20AC" for code point 0x20AC.
std::string hex_code_point(long cp) {
  char buffer[24];  // room for any long, which the compiler cannot bound
  std::snprintf(buffer, sizeof buffer, "U+%04lX", cp);
  return buffer;
}

}  // namespace

bool take_locale_charset() {
  // A program starts in the "C" locale, and nl_langinfo would report that one's character set
  // without this call.
  std::setlocale(LC_CTYPE, "");
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

std::vector<std::string> archives_here() {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir("."), closedir);
  // A directory that cannot be opened gives the same empty list as one without archives.
  if (!d) return names;
  while (struct dirent* entry = readdir(d.get())) {
    const std::string_view name = entry->d_name;
    // The size is tested first because size() - 4 would wrap round for a shorter name and make
    // substr throw.
    if (name.size() < 4 || !equal_ignoring_case(name.substr(name.size() - 4), ".zip")) continue;
    struct stat st;
    // stat follows links, so a link to a regular file is listed, while a directory named X.ZIP or
    // a dangling link is not.
    if (stat(entry->d_name, &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(name);
  }
  // readdir promises no order. This one goes by bytes, so "B.ZIP" comes before "a.zip".
  std::sort(names.begin(), names.end());
  return names;
}

std::string find_archive(std::string_view name) {
  struct stat st;
  const std::string as_given(name);
  // The exact name wins over the DOS reading of it. lstat also finds a link whose target is gone,
  // so that name is returned as given too.
  if (lstat(as_given.c_str(), &st) == 0) return as_given;
  std::string typed = upper_case_name(name);
  return find_as_dos(with_zip_suffix(typed));
}

// Returns the first reason found, or an empty string when the archive can be read. The tests of
// the name come before the file is touched.
std::string why_not_readable(std::string_view path) {
  if (has_control(path)) return "its name holds a control character, which a file list cannot show";
  if (!holds_zip_suffix(path))
    return "pkunzip and pkzip take only names that hold \".zip\"";
  if (area_extract_command(path, true).size() > kMaxCommandLine)
    return "its name is too long for the archivers' command lines";
  const std::string p(path);
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; this way the open returns and the
  // fstat below turns it down.
  UniqueFd fd(open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::string("cannot open it: ") + std::strerror(errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "it is not a regular file";
  return "";
}

std::string listed_name(std::string_view name) {
  if (name.find_first_of(" \"\\") == std::string_view::npos) return std::string(name);
  std::string quoted = "\"";
  for (char c : name) {
    // Both characters are escaped so that parse_list_line can tell a quote in the name from the
    // closing one: a"b.zip is listed as "a\"b.zip".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::size_t shown_width(std::string_view text, bool utf8) {
  // Text that is not valid UTF-8 counts by bytes; past this test each utf8_at call finds a
  // character and a length to step by.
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
  // The test also keeps the unsigned subtraction from wrapping when the name is wider than the
  // column.
  if (width < kListNameWidth) line.append(kListNameWidth - width, ' ');
  line += ' ';
  line += description;
  return line;
}

ListLine parse_list_line(std::string_view line) {
  while (!line.empty() && (is_blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
  ListLine parsed;
  // A line that begins with a blank continues the one above, so it is returned with its kind
  // untouched, as an empty line is.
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
        // The end is tested before line[at + 1] is read, so a backslash that ends the line is
        // malformed, not read past.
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
  // A name alone is not an entry, though parsed.name is filled by now; callers must look at kind
  // before using the name.
  if (!parsed.text.empty()) parsed.kind = ListLine::Kind::entry;
  return parsed;
}

std::string description_for_locale(std::string_view cp437, bool utf8) {
  std::string out;
  for (char c : cp437) {
    const auto b = static_cast<unsigned char>(c);
    if (utf8) append_cp437_glyph_as_utf8(b, out);
    else out += is_control(b) ? '?' : c;
  }
  return out;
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
      // A raw control code is not looked up: byte 01 is listed as U+263A and only that form leads
      // back to it, never U+0001.
      const auto byte = cp < 0x20 ? std::nullopt : cp437_from_glyph(static_cast<std::uint32_t>(cp));
      if (!byte || *byte == '\n' || *byte == '\r' || *byte == kCtrlZ) {
        why = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)
                  ? "it holds a control character (" + hex_code_point(cp) + ")"
                  : "it holds " + std::string(text.substr(at, length)) + " (" +
                        hex_code_point(cp) + "), which code page 437 lacks";
        return std::nullopt;
      }
      out += static_cast<char>(*byte);
    }
  }
  // Measured after conversion, where each character is one byte: 60 accented letters fit, though
  // they take 120 bytes in UTF-8.
  if (out.size() > kMaxDescription) {
    why = "it is " + std::to_string(out.size()) + " characters long; a description holds at most " +
          std::to_string(kMaxDescription);
    return std::nullopt;
  }
  return out;
}

bool same_description(std::string_view stored, std::string_view wanted, bool utf8) {
  // Only the stored side is trimmed, so `wanted` must come without blanks at its ends, as
  // parse_list_line leaves its text.
  stored = trim_blanks(stored);
  if (stored.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == wanted[i]) continue;
    if (!utf8 && wanted[i] == '?' && is_control(static_cast<unsigned char>(stored[i]))) continue;
    return false;
  }
  return true;
}

std::string diz_first_line(std::string_view bytes) {
  std::string line;
  auto take = [&]() -> std::optional<std::string> {
    const std::string_view text = trim_blanks(line);
    std::optional<std::string> found;
    // Trimmed again after the cut: 59 letters, two blanks and "yyy" cut to 60 end in a blank. The
    // text is copied here because it is a view of `line`, which is cleared next.
    if (!text.empty()) found = std::string(trim_blanks(text.substr(0, kMaxDescription)));
    line.clear();
    return found;
  };
  for (char c : bytes) {
    if (c == kCtrlZ) break;
    // Dropped wherever it stands, so CR LF ends a line as LF does, but a lone CR joins its
    // neighbours.
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (auto found = take()) return *found;
  }
  // Takes a last line that has no LF, or the text that stood before Ctrl-Z.
  return take().value_or("");
}
