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
      {"norton\rShareware\r\n", "norton"},  // a lone CR ends a line
      // ANSI: colours and clears removed, a line of colour codes and blocks
      // passed over, a cursor move forward shown as blanks.
      {"\x1B[1;33mArchiver Deluxe 1992\x1B[0m\r\n", "Archiver Deluxe 1992"},
      {"\x1B[0;1;30m\xDC\xDC\x1B[33m\xDF\xDF\x1B[0m\r\nA tool\r\n", "A tool"},
      {"\x1B[2J\x1B[1;1HTitle", "Title"},
      {"A\x1B[5Cgap", "A     gap"},
      {"A\x1B[Cgap", "A gap"},
      {"\x1B" "cReset done", "Reset done"},
      {"Cut short\x1B[1;3", "Cut short"},
      {"Lone\x1B", "Lone"},
      // ASCII frames: trimmed where both ends carry one, kept where one does.
      {"| Compiler Deluxe 1994 |\r\n", "Compiler Deluxe 1994"},
      {"+-------+\r\n| A tool |\r\n+-------+\r\n", "A tool"},
      {"-= Demo maker =-", "Demo maker"},
      {"** \xB3 Boxed in stars \xB3 **", "Boxed in stars"},
      {"A compiler for C++", "A compiler for C++"},
      {"*** NEW *** game", "*** NEW *** game"},
      {"=====\r\n*****\r\n-----\r\nAfter rules", "After rules"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = diz_lines(c.diz);
    EXPECT_EQ(lines.empty() ? "" : lines.front(), c.line) << c.diz;
    for (const std::string& line : lines) EXPECT_EQ(line.find('\x1B'), std::string::npos) << c.diz;
  }
}

TEST(DizLines, EachLineEndAndEachMoveToAnotherLineEndsALine) {
  const std::vector<std::string> want = {"one", "two", "three", "four", "five"};
  EXPECT_EQ(diz_lines("one\rtwo\nthree\r\nfour\x1B[5;1Hfive"), want);
  EXPECT_EQ(diz_lines("one\r\r\ntwo\n\rthree\n\nfour\x1B[Bfive\r\n"), want);
}

}  // namespace
