// A new member's data is deflated to the bytes zlib's largest window and
// memory level give, with zlib's state sized to the data.
#include "archivers/update_plan.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/harness.h"

namespace {

// Raw deflate at the best compression with zlib's largest state.
std::string reference(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string text_of(std::size_t size) {
  const std::string words = "A fine description of a file, with words that come back: file, fine. ";
  std::string s;
  while (s.size() < size) s += words;
  s.resize(size);
  return s;
}

TEST(Deflated, GivesTheBytesOfTheLargestStateWithAStateToFitTheData) {
  const struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"a description", text_of(60)},
      {"a few hundred bytes", text_of(300)},
      {"repeats far back in a few kilobytes", text_of(3000) + harness::noise(1500, 1) + text_of(3000)},
      {"past the largest symbol buffer", text_of(40000)},
      {"past the largest window", text_of(20000) + harness::noise(40000, 2) + text_of(20000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(deflated(c.data) == reference(c.data));
  }
  EXPECT_EQ(deflated(harness::noise(500, 3)), "") << "what does not shrink is stored";
  int window = 0, level = 0;
  deflate_window(60, window, level);
  EXPECT_EQ(window, 9);
  EXPECT_EQ(level, 1);
  deflate_window(1 << 20, window, level);
  EXPECT_EQ(window, 15);
  EXPECT_EQ(level, 8);
}

}  // namespace
