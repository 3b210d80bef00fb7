#include "workflow/area_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "services/dos_names.h"
#include "services/shown_text.h"
#include "services/unique_fd.h"
#include "workflow/names.h"

std::vector<std::string> archives_here() {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir("."), closedir);
  if (!d) return names;
  while (struct dirent* entry = readdir(d.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() < 4 || !equal_ignoring_case(name.substr(name.size() - 4), ".zip")) continue;
    // The directory says what most entries are; only the others are asked.
    struct stat st;
    if (entry->d_type == DT_REG ||
        ((entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) && stat(entry->d_name, &st) == 0 &&
         S_ISREG(st.st_mode)))
      names.emplace_back(name);
  }
  // In byte order: the views sorted, which moves 16 bytes for each swap
  // instead of a string, and the names taken in their order.
  std::vector<std::string_view> order(names.begin(), names.end());
  std::sort(order.begin(), order.end());
  std::vector<std::string> sorted(order.begin(), order.end());
  return sorted;
}

std::string find_archive(std::string_view name) {
  struct stat st;
  const std::string as_given(name);
  if (lstat(as_given.c_str(), &st) == 0) return as_given;
  std::string typed = upper_case_name(name);
  return find_as_dos(with_zip_suffix(typed));
}

std::string why_not_readable(std::string_view path, bool cp437_names) {
  if (holds_terminal_control(path, cp437_names))
    return "its name holds a control character, which a file list cannot show";
  if (!holds_zip_suffix(path))
    return "pkunzip and pkzip take only names that hold \".zip\"";
  return "";
}
