// Preloaded into pkunzip and blurber by member_methods_test.cpp: every dlopen
// fails, as on a system without the library, and each name asked for is
// written on a line of the file that BLURBER_DLOPEN_LOG names.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" void* dlopen(const char* name, int) {
  if (const char* log = std::getenv("BLURBER_DLOPEN_LOG")) {
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const char* shown = name ? name : "(null)";
      if (write(fd, shown, std::strlen(shown)) < 0 || write(fd, "\n", 1) < 0) {
        // Nothing to do: the test finds the line missing.
      }
      close(fd);
    }
  }
  return nullptr;
}
