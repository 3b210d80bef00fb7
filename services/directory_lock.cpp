/*
 * Locks the current directory with flock, trying first without blocking so that `waiting` is
 * called only when another holder makes this run wait.
 */
#include "services/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

UniqueFd lock_current_directory(void (*waiting)()) {
  UniqueFd fd(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
  if (errno != EWOULDBLOCK) return UniqueFd();
  waiting();
  int result;
  while ((result = flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  return result == 0 ? std::move(fd) : UniqueFd();
}
