#include "workflow/file_id_diz.h"

#include <gtest/gtest.h>

#include <string>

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
      {"Caf\x82 \xB0\xB1\r\n", "Caf\x82 \xB0\xB1"},
      {std::string(70, 'x') + "\r\n", std::string(60, 'x')},
      {std::string(59, 'x') + "  yyy\r\n", std::string(59, 'x')},  // no blank left at the cut
      {"CR\ronly\r\n", "CRonly"},
  };
  for (const Case& c : cases) EXPECT_EQ(diz_first_line(c.diz), c.line) << c.diz;
}

}  // namespace
