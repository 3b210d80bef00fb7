/*
 * Feeds byte strings to take_first_line_text and checks both the line it builds and whether it
 * reports the end. The `taken` helper stands in for a reader: it passes successive blocks, carries
 * one `line` from call to call and stops once the line has ended. The first test runs its table
 * through this helper at many block sizes. The second calls the function directly with a line
 * already full, a state the helper's early stop rules out.
 */
#include "services/description.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first line of `bytes` as take_first_line_text takes it when they
// come in blocks of `block` bytes, with whether it ended.
std::pair<std::string, bool> taken(const std::string& bytes, std::size_t limit, std::size_t block) {
  std::string line;
  bool ended = false;
  for (std::size_t at = 0; at < bytes.size() && !ended; at += block)
    ended = take_first_line_text(std::string_view(bytes).substr(at, block), limit, line);
  return {line, ended};
}

TEST(TakeFirstLineText, TheTextModeRulesHoldHoweverTheBytesAreCut) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t limit;
    std::string line;
    bool ended;
  };
  const Case cases[] = {
      {"a line feed ends it and is kept", "ab\ncd", 60, "ab\n", true},
      {"CRs are dropped", "a\r\rb\r\nc", 60, "ab\n", true},
      {"a Ctrl-Z ends it, not kept", "ab\x1a" "cd\n", 60, "ab", true},
      {"a Ctrl-Z after CRs", "ab\r\x1a" "cd", 60, "ab", true},
      {"no end: not ended", "abc", 60, "abc", false},
      {"the limit ends it", "abcdef", 4, "abcd", true},
      {"the limit met by the last byte", "abcd", 4, "abcd", true},
      {"CRs do not count toward the limit", "a\r\r\rbcd\r\ne", 3, "abc", true},
      {"a line feed at the limit is not taken", "abc\n", 3, "abc", true},
      {"a line feed just before the limit is", "ab\nc", 3, "ab\n", true},
      {"only CRs", "\r\r\r", 60, "", false},
      {"bytes above 0x7F and zero bytes are kept", std::string("\x84\0\xff\n", 4), 60,
       std::string("\x84\0\xff\n", 4), true},
      {"nothing", "", 60, "", false},
  };
  // Sizes run from one byte to one more than the text, so a cut falls at each position and the
  // whole also comes at once. Empty bytes make no call at all, which leaves `ended` false.
  for (const Case& c : cases)
    for (std::size_t block = 1; block <= c.bytes.size() + 1; ++block) {
      SCOPED_TRACE(std::string(c.what) + ", in blocks of " + std::to_string(block));
      const auto [line, ended] = taken(c.bytes, c.limit, block);
      EXPECT_EQ(line, c.line);
      EXPECT_EQ(ended, c.ended);
    }
}

TEST(TakeFirstLineText, ALineAlreadyAtItsLimitTakesOneByteMore) {
  // As reading one byte at a time would: the byte is taken, then the limit
  // is seen.
  std::string line = "abc";
  // The CR is skipped without ending the line, so x is the extra byte.
  EXPECT_TRUE(take_first_line_text("\rxy", 3, line));
  EXPECT_EQ(line, "abcx");
  line = "abc";
  EXPECT_TRUE(take_first_line_text("\x1a" "xy", 3, line));
  EXPECT_EQ(line, "abc");
}

}  // namespace
