#include "services/update_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/dos_names.h"
#include "services/files.h"
#include "services/paths.h"

std::string archive_update_problem(std::string_view name) {
  const std::string path = find_as_dos(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  // As pkzip judges it: without its owner's write bit the archive is
  // read-only, to root too.
  if (is_read_only(st)) return "the file is read-only";
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return std::strerror(errno);
  const std::string directory = directory_of(path);
  if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "its directory " + directory + ": " + std::strerror(errno);
  // The add command keeps the archive's time (pkzip -k), which another
  // user's archive allows only as a new file of this user's: not in place
  // of its other links, nor in a sticky directory.
  struct stat dir;
  if (geteuid() != 0 && st.st_uid != geteuid()) {
    if (st.st_nlink > 1)
      return "it is another user's and has other links, which a new copy of yours would leave behind";
    if (stat(directory.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && dir.st_uid != geteuid())
      return "it is another user's, in a sticky directory where only its owner may replace it";
  }
  return "";
}

std::string directory_create_problem() {
  if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) return std::strerror(errno);
  return "";
}
