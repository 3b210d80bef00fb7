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

// True when ".ZIP" occurs in `name` in any letter case: the archivers then
// take the name as it is.
bool has_zip_suffix_anywhere(std::string_view name) {
  for (std::size_t i = 0; i + 4 <= name.size(); ++i)
    if (equal_ignoring_case(name.substr(i, 4), ".ZIP")) return true;
  return false;
}

// "U+20AC" for code point 0x20AC.
std::string hex_code_point(long cp) {
  char buffer[24];  // room for any long, which the compiler cannot bound
  std::snprintf(buffer, sizeof buffer, "U+%04lX", cp);
  return buffer;
}

// Where pkunzip's complaints go, in its place, to be told in one line.
constexpr std::string_view kErrorFile = "pkunzip.err";

// `path` as seen from a place, two levels below the current directory.
std::string from_place(std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  return "../../" + std::string(path);
}

// The extract command for `path`, run in a place: desc.sdi (and
// FILE_ID.DIZ) taken out, the complaints kept.
std::string extract_command(std::string_view path, bool with_diz) {
  std::string line = "pkunzip " + shell_word(from_place(path)) + " desc.sdi";
  if (with_diz) line += " file_id.diz";
  line += " >nul 2>";
  line += kErrorFile;
  return line;
}

// The first `limit` bytes of file `path`, or nothing when it does not open.
std::optional<std::string> read_start(const std::string& path, std::size_t limit) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string bytes(limit, '\0');
  const ssize_t n = pread_full(fd.get(), bytes.data(), limit, 0);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

// What pkunzip wrote on standard error in `place` about `path`, naming it
// as the user did.
std::string pkunzip_errors(const std::string& place, std::string_view path) {
  std::string text = read_start(place + "/" + std::string(kErrorFile), 4096).value_or("");
  const std::string seen = from_place(path);
  for (std::size_t at = 0; (at = text.find(seen, at)) != std::string::npos; at += path.size())
    text.replace(at, seen.size(), path);
  return text;
}

}  // namespace

bool take_locale_charset() {
  std::setlocale(LC_CTYPE, "");
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

std::vector<std::string> archives_here() {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir("."), closedir);
  if (!d) return names;
  while (struct dirent* entry = readdir(d.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() < 4 || !equal_ignoring_case(name.substr(name.size() - 4), ".zip")) continue;
    struct stat st;
    if (stat(entry->d_name, &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string find_archive(std::string_view name) {
  struct stat st;
  const std::string as_given(name);
  if (lstat(as_given.c_str(), &st) == 0) return as_given;
  std::string typed = upper_case_name(name);
  if (typed.find(".ZIP") == std::string::npos) typed += ".ZIP";
  return find_as_dos(typed);
}

std::string why_not_readable(std::string_view path) {
  if (has_control(path)) return "its name holds a control character, which a file list cannot show";
  if (!has_zip_suffix_anywhere(path))
    return "pkunzip and pkzip take only names that hold \".zip\"";
  if (extract_command(path, true).size() > kMaxCommandLine)
    return "its name is too long for the archivers' command lines";
  const std::string p(path);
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

ListLine parse_list_line(std::string_view line) {
  while (!line.empty() && (is_blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
  ListLine parsed;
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
  if (out.size() > kMaxDescription) {
    why = "it is " + std::to_string(out.size()) + " characters long; a description holds at most " +
          std::to_string(kMaxDescription);
    return std::nullopt;
  }
  return out;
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

std::string diz_first_line(std::string_view bytes) {
  std::string line;
  auto take = [&]() -> std::optional<std::string> {
    const std::string_view text = trim_blanks(line);
    std::optional<std::string> found;
    if (!text.empty()) found = std::string(trim_blanks(text.substr(0, kMaxDescription)));
    line.clear();
    return found;
  };
  for (char c : bytes) {
    if (c == kCtrlZ) break;
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (auto found = take()) return *found;
  }
  return take().value_or("");
}

void read_archives(const std::vector<std::string>& paths, bool with_diz,
                   std::vector<ArchiveContents>& contents, std::string& no_place) {
  contents.assign(paths.size(), {});
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    contents[i].why = why_not_readable(paths[i]);
    if (contents[i].why.empty()) todo.push_back(i);
  }
  if (todo.empty()) return;

  // A few archivers at a time: most of each one's time is its start.
  const std::size_t cpus = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t width =
      std::min({todo.size(), cpus, static_cast<std::size_t>(kForwardedGroups)});
  ScratchDirs scratch(width);
  if (!scratch.valid()) {
    no_place = "cannot make a directory here for what pkunzip takes out: " + scratch.error();
    return;
  }
  run_commands_in_parallel(
      todo.size(), width,
      [&](std::size_t n) { return extract_command(paths[todo[n]], with_diz); },
      [&](std::size_t place) { return scratch.place(place); },
      [&](std::size_t n, std::size_t place, int status) {
        ArchiveContents& found = contents[todo[n]];
        const std::string dir = scratch.place(place);
        const std::string errors = pkunzip_errors(dir, paths[todo[n]]);
        // By pkunzip's statuses: the archive was read unless pkunzip says
        // it cannot be (kExitFailed) or did not run as asked; a
        // member that is not there, or failed, is no description.
        if (status == 0 || status == kExitMissing || status == kExitMemberFailed) {
          found.read = true;
          if (status == kExitMemberFailed)
            found.note = shown_text(archiver_reason("pkunzip", errors, status));
          found.description = read_first_line(dir + "/desc.sdi", kMaxDescription);
          if (found.description && !found.description->empty() &&
              found.description->back() == '\n')
            found.description->pop_back();
          if (with_diz)
            found.diz_line = diz_first_line(read_start(dir + "/file_id.diz", 65536).value_or(""));
        } else {
          found.why = shown_text(archiver_reason("pkunzip", errors, status));
        }
        scratch.empty_place(place);
      });
}

AfterStore after_failed_store(const std::string& path, int status, std::string_view wanted,
                              const std::optional<std::string>& before) {
  AfterStore after;
  // pkzip's own statuses say what became of the archive; only an end by a
  // signal, or a status of another's, leaves it to be read again.
  if (status < 0 || status == kNotFound || status == kNotExecutable || status == kExitFailed ||
      status == kExitLeftForRecovery || status == kExitUsage) {
    after.outcome = StoreOutcome::unchanged;
    after.words = status == kExitLeftForRecovery
                      ? "the archive is as it was once the next pkzip or pkunzip puts it back"
                      : "the archive was not changed";
    return after;
  }
  if (status == kExitNotSynced) {
    after.outcome = StoreOutcome::stored;
    after.words = "the archive holds the new description, but it may not be on disk yet";
    return after;
  }
  std::vector<ArchiveContents> contents;
  std::string no_place;
  read_archives({path}, false, contents, no_place);
  static constexpr std::string_view kNotKnown = "what became of the archive is not known: ";
  if (!no_place.empty()) {
    after.words = std::string(kNotKnown) + no_place;
    return after;
  }
  if (!contents[0].read) {
    after.words = std::string(kNotKnown) + "reading it again failed: " + contents[0].why;
    return after;
  }
  after.read = true;
  after.now = contents[0].description;
  if (after.now && *after.now == wanted) {
    after.outcome = StoreOutcome::stored;
    after.words = "the archive holds the new description all the same";
  } else if (after.now == before) {
    after.outcome = StoreOutcome::unchanged;
    after.words = "the archive was not changed";
  } else {
    after.words = std::string(kNotKnown) + "it holds neither its old description nor the new one";
  }
  return after;
}
