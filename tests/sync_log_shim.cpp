// Preloaded into blurber by from_jobs_test.cpp: each fsync, fdatasync and
// syncfs is made as it would be, and its name written on a line of the
// file that BLURBER_SYNC_LOG names.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

extern "C" int fsync(int fd) {
  log("fsync");
  return next_one<int (*)(int)>("fsync")(fd);
}

extern "C" int fdatasync(int fd) {
  log("fdatasync");
  return next_one<int (*)(int)>("fdatasync")(fd);
}

extern "C" int syncfs(int fd) {
  log("syncfs");
  return next_one<int (*)(int)>("syncfs")(fd);
}
