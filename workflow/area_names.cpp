#include "workflow/area_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "services/command.h"
#include "services/dos_names.h"
#include "services/unique_fd.h"
#include "services/utf8.h"
#include "workflow/archiver_calls.h"
#include "workflow/names.h"
#include "workflow/text_rules.h"

namespace {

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

}  // namespace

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
  return find_as_dos(with_zip_suffix(typed));
}

std::string why_not_readable(std::string_view path) {
  if (has_control(path)) return "its name holds a control character, which a file list cannot show";
  if (!holds_zip_suffix(path))
    return "pkunzip and pkzip take only names that hold \".zip\"";
  const std::string p(path);
  UniqueFd fd(open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::string("cannot open it: ") + std::strerror(errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "it is not a regular file";
  return "";
}
