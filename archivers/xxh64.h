// XXH64, the 64-bit hash of Yann Collet's xxHash: what the journal checks
// its own bytes with.  It reads eight bytes a step (about 0.07 ms a
// megabyte here, against 0.25 ms for zlib's CRC-32) and tells damaged or
// torn bytes apart as well; members' CRC-32 stays CRC-32, as the ZIP
// format has it.
#pragma once

#include <cstddef>
#include <cstdint>

// The hash of `size` bytes at `data`, with seed 0.
std::uint64_t xxh64(const void* data, std::size_t size);

// The same hash over bytes given piece by piece.
class Xxh64 {
 public:
  Xxh64();
  void update(const void* data, std::size_t size);
  std::uint64_t digest() const;

 private:
  std::uint64_t lanes_[4];
  unsigned char stripe_[32];  // bytes short of a whole stripe
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};
