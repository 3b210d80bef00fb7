/*
 * Completes archive names before looking them up, and recognises directory members.
 */
#include "archivers/archive_names.h"

#include "services/dos_names.h"

std::string archive_path(std::string_view argument) {
  return find_as_dos(with_zip_suffix(argument));
}

bool is_directory_member(std::string_view member_name) {
  // back() is undefined on an empty view.
  return !member_name.empty() && (member_name.back() == '/' || member_name.back() == '\\');
}
