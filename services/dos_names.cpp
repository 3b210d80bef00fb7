/*
 * Resolves typed paths against the file system with ASCII letter case ignored, and applies the
 * .ZIP suffix rule. find_as_dos returns an existing path untouched; otherwise it walks the
 * components from the left, scanning a directory only where the exact name is missing, and builds
 * each lookup on the part already resolved. names_in_other_cases resolves the directory part
 * through find_as_dos and then lists the matches for the last component instead of choosing one.
 */
#include "services/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

namespace {

bool exists(const std::string& path) {
  // lstat does not follow a link, so a dangling symbolic link counts as an existing name.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The first name in byte order in `dir` that equals `name` but for case.
std::optional<std::string> match_in_directory(const std::string& dir, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.empty() ? "." : dir.c_str()), closedir);
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  while (struct dirent* entry = readdir(d.get())) {
    std::string_view candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    // readdir gives names in no set order, so the smallest match is kept: with "foo" and "Foo"
    // present, "FOO" gives "Foo".
    if (equal_ignoring_case(candidate, name) && (!best || candidate < *best))
      best = std::string(candidate);
  }
  return best;
}

}  // namespace

bool holds_zip_suffix(std::string_view name) {
  // Adding to `i` rather than subtracting from the size keeps names shorter than four bytes from
  // wrapping the unsigned count.
  for (std::size_t i = 0; i + 4 <= name.size(); ++i)
    if (equal_ignoring_case(name.substr(i, 4), ".ZIP")) return true;
  return false;
}

std::string with_zip_suffix(std::string_view name) {
  std::string named(name);
  if (!holds_zip_suffix(name)) named += ".ZIP";
  return named;
}

std::string find_as_dos(std::string_view path) {
  std::string whole(path);
  if (whole.empty() || exists(whole)) return whole;

  std::string result;
  std::size_t pos = 0;
  if (path[0] == '/') {
    result = "/";
    pos = 1;
  }
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(pos, end - pos);
    // A copy, because `join` captures it by reference and `result` is reassigned below.
    const std::string dir = result;
    auto join = [&](std::string_view name) {
      std::string joined = dir;
      if (!joined.empty() && joined.back() != '/') joined += '/';
      joined += name;
      return joined;
    };
    // An empty component comes from a doubled or trailing slash and is passed over, so "a//b" is
    // looked up as "a/b".
    if (!component.empty()) {
      std::string exact = join(component);
      if (component == "." || component == ".." || exists(exact)) {
        result = exact;
      } else if (auto match = match_in_directory(dir, component)) {
        result = join(*match);
      } else {
        // Nothing matches here: the rest stays as written.
        return join(path.substr(pos));
      }
    }
    if (end == path.size()) break;
    if (result.empty() || result.back() != '/') {
      // For "SUB/" the slash is the last byte, so it is added here; the next round sees an empty
      // component and ends the loop.
      if (end + 1 == path.size()) result += '/';  // keep a trailing slash
    }
    pos = end + 1;
  }
  return result;
}

std::vector<std::string> names_in_other_cases(std::string_view path) {
  std::vector<std::string> names;
  const std::string whole(path);
  if (whole.empty() || exists(whole)) return names;
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The root is a case of its own: for "/FOO" the part before the slash is empty and would not
  // name a directory.
  const std::string dir = slash == std::string_view::npos ? "."
                          : slash == 0                    ? "/"
                                                          : find_as_dos(path.substr(0, slash));
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return names;
  while (struct dirent* entry = readdir(d.get())) {
    const std::string_view candidate = entry->d_name;
    if (candidate != "." && candidate != ".." && equal_ignoring_case(candidate, last))
      names.emplace_back(candidate);
  }
  std::sort(names.begin(), names.end());
  return names;
}
