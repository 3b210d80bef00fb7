// A library preloaded into pkzip by short_write_test.cpp, standing for a
// file system that cuts a write short at any byte (a network share, FUSE):
// once BLURBER_CUT_AFTER bytes have been written to regular files by
// write, pwrite and pwritev, the write that crosses that count writes only
// up to it and says so, and the next write to a regular file kills the
// process with SIGKILL before it writes anything, as a kill between the
// two calls would.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

// What the cut has reached: a preloaded library has nowhere else to keep it.
struct Cut {
  std::uint64_t written = 0;  // to regular files so far
  bool cut = false;           // a write was cut short: the next one kills
};
Cut g_cut;

// The function `name` that the library stands in front of.
template <typename Function>
Function next_one(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// How many of `size` bytes a write to `fd` may write: all of them to what
// is not a regular file, or before the cut; at the cut, up to it.  Kills
// the process at a write after a cut one.
std::size_t allowed(int fd, std::size_t size) {
  const char* limit = std::getenv("BLURBER_CUT_AFTER");
  struct stat st;
  if (!limit || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size == 0) return size;
  if (g_cut.cut) raise(SIGKILL);
  const std::uint64_t at = std::strtoull(limit, nullptr, 10);
  if (g_cut.written + size <= at) {
    g_cut.written += size;
    return size;
  }
  g_cut.cut = true;
  const std::size_t part = static_cast<std::size_t>(at - g_cut.written);
  if (part == 0) raise(SIGKILL);
  g_cut.written += part;
  return part;
}

// The first pieces of `iov` that hold `size` bytes, in `out` (as many as
// `iov`, at most 1024); their count.
int first_pieces(const struct iovec* iov, int count, std::size_t size, struct iovec* out) {
  int n = 0;
  for (; n < count && n < 1024 && size > 0; ++n) {
    out[n] = iov[n];
    if (out[n].iov_len > size) out[n].iov_len = size;
    size -= out[n].iov_len;
  }
  return n;
}

std::size_t total(const struct iovec* iov, int count) {
  std::size_t sum = 0;
  for (int i = 0; i < count; ++i) sum += iov[i].iov_len;
  return sum;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
  return next_one<ssize_t (*)(int, const void*, std::size_t)>("write")(fd, data, allowed(fd, size));
}

extern "C" ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  return next_one<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite")(
      fd, data, allowed(fd, size), offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, std::size_t size, off_t offset) {
  return next_one<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite64")(
      fd, data, allowed(fd, size), offset);
}

// pwritev and pwritev64 alike.
ssize_t cut_pwritev(const char* name, int fd, const struct iovec* iov, int count, off_t offset) {
  const std::size_t size = total(iov, count);
  const std::size_t may = allowed(fd, size);
  auto real = next_one<ssize_t (*)(int, const struct iovec*, int, off_t)>(name);
  if (may == size) return real(fd, iov, count, offset);
  struct iovec part[1024];
  return real(fd, part, first_pieces(iov, count, may, part), offset);
}

extern "C" ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  return cut_pwritev("pwritev", fd, iov, count, offset);
}

extern "C" ssize_t pwritev64(int fd, const struct iovec* iov, int count, off_t offset) {
  return cut_pwritev("pwritev64", fd, iov, count, offset);
}
