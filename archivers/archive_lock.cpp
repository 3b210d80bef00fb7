/*
 * Locks the file a path names, although flock holds an open file and not a name. Each round opens,
 * locks, then compares descriptor and name; on a mismatch the descriptor closes, dropping its
 * lock, and the round repeats.
 */
#include "archivers/archive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

UniqueFd open_locked(const std::string& path, int open_flags, bool exclusive,
                     const std::function<void()>& waited, struct stat* status, NameCheck check) {
  const int operation = exclusive ? LOCK_EX : LOCK_SH;
  bool told = false;
  for (;;) {
    UniqueFd fd(open(path.c_str(), open_flags | O_CLOEXEC));
    if (!fd) return fd;
    bool at_once = true;
    // Tried without blocking first, so that `waited` runs before the call that may block.
    if (flock(fd.get(), operation | LOCK_NB) != 0) {
      at_once = false;
      if (errno != EWOULDBLOCK) return UniqueFd();
      if (waited && !told) waited();
      told = true;
      int result;
      while ((result = flock(fd.get(), operation)) != 0 && errno == EINTR) {
      }
      if (result != 0) return UniqueFd();
    }
    struct stat held, named;
    if (fstat(fd.get(), &held) != 0) return UniqueFd();
    const bool as_it_is = at_once && !exclusive && check == NameCheck::kAfterAWait;
    // A failing stat, as when the name is gone, also goes round again and leaves the outcome to
    // the next open.
    if (as_it_is || (stat(path.c_str(), &named) == 0 && same_file(held, named))) {
      if (status) *status = held;
      return fd;
    }
    // The name was given to a new file while we waited: lock that one.
  }
}
