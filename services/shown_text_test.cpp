/*
 * Puts one table of strings through shown_in_message in two locales and compares each result with
 * the text expected there.
 */
#include "services/shown_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// The same bytes in the C locale and a UTF-8 one.
TEST(ShownText, WhatIsNotPrintableInTheLocaleIsEscaped) {
  struct Case {
    const char* what;
    std::string text;
    std::string in_c;
    std::string in_utf8;
  };
  // An escape has three octal digits: byte 0x9B is 2, 3, 3. Some literals are split after a hex
  // escape, which would otherwise take the next "2" or "b" as a further digit.
  const Case cases[] = {
      {"plain", "A.ZIP", "A.ZIP", "A.ZIP"},
      {"ESC and DEL", "a\033[2Jb\177", "a\\033[2Jb\\177", "a\\033[2Jb\\177"},
      {"a raw C1 CSI", "a\x9b" "2Jb", "a\\2332Jb", "a\\2332Jb"},
      {"a C1 CSI in UTF-8", "a\xc2\x9b" "2J", "a\\302\\2332J", "a\\302\\2332J"},
      {"a letter in UTF-8", "caf\xc3\xa9", "caf\\303\\251", "caf\xc3\xa9"},
      {"a newline", "new\nline", "new\\012line", "new\\012line"},
      {"a no-break space", "a\xc2\xa0" "b", "a\\302\\240b", "a\xc2\xa0" "b"},
      {"a cut UTF-8 character", "caf\xc3", "caf\\303", "caf\\303"},
      {"a backslash", "a\\b", "a\\b", "a\\b"},
  };
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
    const bool utf8 = std::string(locale) != "C";
    for (const Case& c : cases)
      EXPECT_EQ(shown_in_message(c.text), utf8 ? c.in_utf8 : c.in_c) << c.what << " in " << locale;
  }
  // The locale belongs to the whole process, so it is put back for whatever runs next.
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
