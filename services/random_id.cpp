/*
 * Draws a 64-bit number from the kernel, with the C++ library as second source.
 */
#include "services/random_id.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

std::uint64_t random_id() {
  std::uint64_t id = 0;
  ssize_t got;
  while ((got = getrandom(&id, sizeof id, 0)) < 0 && errno == EINTR) {
  }
  // A short count is refused like an error.
  if (got == static_cast<ssize_t>(sizeof id)) return id;
  std::random_device seed;
  return static_cast<std::uint64_t>(seed()) << 32 | seed();
}
