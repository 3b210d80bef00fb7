#include "workflow/file_id_diz.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DizFirstLine, TakesTheFirstLineWithTextTrimmedAndCut) {
  struct Case {
    std::string diz, line;
  };
  const Case cases[] = {
      {"Great tool\r\nsecond\r\n", "Great tool"},
      {"\r\n   \r\n\t\r\n  Great tool v2  \r\nsecond", "Great tool v2"},
      {"Last line, no line end", "Last line, no line end"},
      {"\x1A" "after Ctrl-Z\r\n", ""},
      {"   \r\n\x1A" "after Ctrl-Z", ""},
      {"", ""},
      {"Caf\x82 \xB0\xB1\r\n", "Caf\x82"},  // its frame trimmed, its letters kept
      {std::string(70, 'x') + "\r\n", std::string(60, 'x')},
      {std::string(59, 'x') + "  yyy\r\n", std::string(59, 'x')},  // no blank left at the cut
      // Art: lines of it passed over, a frame trimmed, a long line cut at a word.
      {"\xC9\xCD\xCD\xCD\xCD\xBB\r\n\xBA  Great tool v2  \xBA\r\n\xC8\xCD\xBC\r\n", "Great tool v2"},
      {"\xDB\xDB\xB2\xB1\xB0\r\n-=*=-\r\n\xB3 A tool \xB3", "A tool"},
      {"The quick brown fox jumps over the lazy dog and keeps on running far away\r\n",
       "The quick brown fox jumps over the lazy dog and keeps on"},
      {"\x01\x02 Smiley art \x03\r\n", "Smiley art"},
      {"CR\ronly\r\n", "CRonly"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = diz_lines(c.diz);
    EXPECT_EQ(lines.empty() ? "" : lines.front(), c.line) << c.diz;
  }
}

}  // namespace
