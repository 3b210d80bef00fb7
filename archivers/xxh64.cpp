/*
 * Hashes bytes to 64 bits, either a whole buffer in one call or pieces fed to an object. Both ways
 * set up four lanes, fold whole 32-byte stripes into them, and then mix in the total length and
 * the at most 31 bytes left over. The object holds those leftover bytes between updates, so how
 * the input is cut does not change the result.
 */
#include "archivers/xxh64.h"

#include <algorithm>
#include <cstring>

#include "archivers/little_endian.h"

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// `r` must be 1 to 63: at 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int r) { return x << r | x >> (64 - r); }

std::uint64_t load64(const unsigned char* p) { return load_le<std::uint64_t>(reinterpret_cast<const char*>(p)); }
std::uint64_t load32(const unsigned char* p) { return load_le<std::uint32_t>(reinterpret_cast<const char*>(p)); }

std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
  return rotl(lane + input * kPrime2, 31) * kPrime1;
}

std::uint64_t merge(std::uint64_t hash, std::uint64_t lane) {
  return (hash ^ round(0, lane)) * kPrime1 + kPrime4;
}

// Whole stripes of 32 bytes into the four lanes; the bytes taken.
std::size_t stripes(std::uint64_t* lanes, const unsigned char* p, std::size_t size) {
  std::uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
  std::size_t at = 0;
  for (; size - at >= 32; at += 32) {
    a = round(a, load64(p + at));
    b = round(b, load64(p + at + 8));
    c = round(c, load64(p + at + 16));
    d = round(d, load64(p + at + 24));
  }
  lanes[0] = a, lanes[1] = b, lanes[2] = c, lanes[3] = d;
  return at;
}

// The end of the hash: the lanes (when a stripe was taken), the length,
// the bytes short of a stripe, and the final mix.
std::uint64_t finish(const std::uint64_t* lanes, std::uint64_t total, const unsigned char* p,
                     std::size_t rest) {
  std::uint64_t h;
  // `total` decides, not `rest`: 64 bytes leave no rest, yet their lanes must count.
  if (total >= 32) {
    h = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18);
    for (int i = 0; i < 4; ++i) h = merge(h, lanes[i]);
  } else {
    h = kPrime5;
  }
  h += total;
  // A rest of 15 bytes goes in as one 8, one 4 and three single bytes.
  for (; rest >= 8; p += 8, rest -= 8) h = rotl(h ^ round(0, load64(p)), 27) * kPrime1 + kPrime4;
  if (rest >= 4) {
    h = rotl(h ^ load32(p) * kPrime1, 23) * kPrime2 + kPrime3;
    p += 4;
    rest -= 4;
  }
  for (; rest > 0; ++p, --rest) h = rotl(h ^ *p * kPrime5, 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

void start(std::uint64_t* lanes) {
  lanes[0] = kPrime1 + kPrime2;
  lanes[1] = kPrime2;
  lanes[2] = 0;
  lanes[3] = 0 - kPrime1;
}

}  // namespace

std::uint64_t xxh64(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t lanes[4];
  start(lanes);
  const std::size_t taken = stripes(lanes, p, size);
  return finish(lanes, size, p + taken, size - taken);
}

Xxh64::Xxh64() { start(lanes_); }

void Xxh64::update(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  total_ += size;
  // With 20 bytes held and 50 given, 12 complete the stripe, 32 are hashed straight from the input
  // and 6 are kept.
  if (buffered_ > 0) {
    const std::size_t n = std::min(size, sizeof stripe_ - buffered_);
    std::memcpy(stripe_ + buffered_, p, n);
    buffered_ += n;
    p += n;
    size -= n;
    if (buffered_ < sizeof stripe_) return;
    stripes(lanes_, stripe_, sizeof stripe_);
    buffered_ = 0;
  }
  const std::size_t taken = stripes(lanes_, p, size);
  // The held bytes are used up by now, so the copy may start at the front; it is under 32 bytes,
  // which keeps `buffered_` below a full stripe between calls.
  std::memcpy(stripe_, p + taken, size - taken);
  buffered_ = size - taken;
}

// Changes no state, so more updates may follow a digest.
std::uint64_t Xxh64::digest() const { return finish(lanes_, total_, stripe_, buffered_); }
