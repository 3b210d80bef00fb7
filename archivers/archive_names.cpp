#include "archivers/archive_names.h"

#include "services/dos_names.h"
#include "services/shown_text.h"

std::string archive_path(std::string_view argument) {
  std::string name(argument);
  bool has_suffix = false;
  for (std::size_t i = 0; i + 4 <= name.size() && !has_suffix; ++i)
    has_suffix = equal_ignoring_case(std::string_view(name).substr(i, 4), ".ZIP");
  if (!has_suffix) name += ".ZIP";
  return find_as_dos(name);
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_directory_member(std::string_view member_name) {
  return !member_name.empty() && (member_name.back() == '/' || member_name.back() == '\\');
}

std::string shown_name(std::string_view name) { return shown_text(name); }
