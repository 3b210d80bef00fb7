// The journal's hash gives XXH64's values (as xxhsum -H64 prints them),
// whole or piece by piece.
#include "archivers/xxh64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bytes_0_to_255_five_times() {
  std::string s;
  for (int n = 0; n < 5; ++n)
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

TEST(Xxh64, GivesTheValuesOfTheReferenceTool) {
  struct Case {
    std::string bytes;
    std::uint64_t hash;
  };
  // Below a stripe, a stripe and more, and many stripes with a remainder.
  const Case cases[] = {
      {"", 0xef46db3751d8e999ULL},
      {"a", 0xd24ec4f1a98c6e5bULL},
      {"abc", 0x44bc2cf5ad770999ULL},
      {std::string(31, 'x'), 0x60dd0d01083b99f0ULL},
      {bytes_0_to_255_five_times(), 0xafc184ad7938a354ULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xxh64(c.bytes.data(), c.bytes.size()), c.hash) << c.bytes.size() << " bytes";
    // Piece by piece, in every split of it into two and in uneven steps.
    for (std::size_t split = 0; split <= c.bytes.size(); split += split < 40 ? 1 : 97) {
      Xxh64 h;
      h.update(c.bytes.data(), split);
      h.update(c.bytes.data() + split, c.bytes.size() - split);
      EXPECT_EQ(h.digest(), c.hash) << c.bytes.size() << " bytes split at " << split;
    }
    Xxh64 h;
    for (std::size_t at = 0, step = 1; at < c.bytes.size(); at += step, step = step % 37 + 5)
      h.update(c.bytes.data() + at, std::min(step, c.bytes.size() - at));
    EXPECT_EQ(h.digest(), c.hash) << c.bytes.size() << " bytes in uneven steps";
  }
}

}  // namespace
