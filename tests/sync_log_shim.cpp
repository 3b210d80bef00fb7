// Preloaded into blurber by from_jobs_test.cpp: each fsync, fdatasync and
// syncfs is made as it would be, and its name written on a line of the
// file that BLURBER_SYNC_LOG names.  A faulty disk besides: with
// BLURBER_SYNCFS_FAILS set every syncfs fails with EIO, and an fsync of
// the file whose path ends in "/" and BLURBER_FSYNC_FAILS_FOR too.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Writes `what` on a line of the log.
void log(const char* what) {
  const char* path = std::getenv("BLURBER_SYNC_LOG");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[16];
  const std::size_t n = std::strlen(what);
  std::memcpy(line, what, n);
  line[n] = '\n';
  if (write(fd, line, n + 1) < 0) {
    // Nothing to do: the test finds the line missing.
  }
  close(fd);
}

// The function `name` that the library stands in front of.
template <typename Function>
Function next_one(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// True when `fd` is the file that BLURBER_FSYNC_FAILS_FOR names.
bool fsync_fails(int fd) {
  const char* name = std::getenv("BLURBER_FSYNC_FAILS_FOR");
  if (!name || !*name) return false;
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return false;
  path[n] = '\0';
  const std::size_t length = std::strlen(name), size = static_cast<std::size_t>(n);
  return size > length && path[size - length - 1] == '/' &&
         std::strcmp(path + size - length, name) == 0;
}

}  // namespace

extern "C" int fsync(int fd) {
  log("fsync");
  if (fsync_fails(fd)) {
    errno = EIO;
    return -1;
  }
  return next_one<int (*)(int)>("fsync")(fd);
}

extern "C" int fdatasync(int fd) {
  log("fdatasync");
  return next_one<int (*)(int)>("fdatasync")(fd);
}

extern "C" int syncfs(int fd) {
  log("syncfs");
  if (std::getenv("BLURBER_SYNCFS_FAILS")) {
    errno = EIO;
    return -1;
  }
  return next_one<int (*)(int)>("syncfs")(fd);
}
