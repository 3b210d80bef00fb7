/*
 * Takes paths apart by plain string search, without asking the file system.
 */
#include "services/paths.h"

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string journal_path(const std::string& archive_path) {
  const std::size_t slash = archive_path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  // For "area/new.zip" base is 5, giving "area/.new.zip.pkzip-journal"; a bare name has base 0 and
  // keeps no directory.
  return archive_path.substr(0, base) + "." + archive_path.substr(base) + ".pkzip-journal";
}

