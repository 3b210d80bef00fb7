// A library preloaded into a test program by fork_failure_test.cpp, so that
// the test program meets forks that fail, and can harm nothing meanwhile.
// fork succeeds BLURBER_FORKS_ALLOWED times (counted on in the children,
// from the count when they were made), then fails with EAGAIN.  A kill of
// a pid of 0 or less, or a killpg of a group of 1 or less, is never sent:
// it fails with EPERM and is noted, one line each, in the file
// BLURBER_KILL_LOG.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The forks made so far: a preloaded library has nowhere else to keep it.
int g_forks = 0;

// The function `name` that the library stands in front of.
template <typename Function>
Function next_one(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Notes a signal that was not sent, and refuses it.
int refuse(const char* what, long pid, int sig) {
  if (const char* log = std::getenv("BLURBER_KILL_LOG")) {
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char line[64];
      const int n = std::snprintf(line, sizeof line, "%s(%ld, %d)\n", what, pid, sig);
      if (n > 0 && write(fd, line, static_cast<std::size_t>(n)) < 0) {
      }
      close(fd);
    }
  }
  errno = EPERM;
  return -1;
}

}  // namespace

extern "C" pid_t fork() {
  const char* allowed = std::getenv("BLURBER_FORKS_ALLOWED");
  if (allowed && g_forks >= std::atoi(allowed)) {
    errno = EAGAIN;
    return -1;
  }
  ++g_forks;
  return next_one<pid_t (*)()>("fork")();
}

extern "C" int kill(pid_t pid, int sig) {
  if (pid <= 0) return refuse("kill", pid, sig);
  return next_one<int (*)(pid_t, int)>("kill")(pid, sig);
}

extern "C" int killpg(pid_t group, int sig) {
  if (group <= 1) return refuse("killpg", group, sig);
  return next_one<int (*)(pid_t, int)>("killpg")(group, sig);
}
