/*
 * Checks the parts of a file list: quoting of names, layout and parsing of lines, conversion of
 * descriptions to the locale and back, comparison with a stored description, and the first line of
 * a description file. Tables of cases cover the forms and limits of each function. Two further
 * tests run a pair of functions against each other, list_line with parse_list_line and
 * description_for_locale with description_from_locale, so that neither side of a pair can change
 * its format alone. No test here touches an archive or the locale; the character set is passed in
 * as a flag.
 */
#include "workflow/file_area.h"

#include <gtest/gtest.h>

#include <string>

#include "services/cp437.h"

namespace {

// The quoting is the list's own and not a shell's: parentheses and single quotes need none, since
// parse_list_line gives them no meaning.
TEST(ListedName, QuotesOnlyNamesWithABlankAQuoteOrABackslash) {
  struct Case {
    std::string name, listed;
  };
  const Case cases[] = {
      {"PLAIN.ZIP", "PLAIN.ZIP"},
      {"caf\xC3\xA9-1.0_(x).zip", "caf\xC3\xA9-1.0_(x).zip"},
      {"My Prog.zip", "\"My Prog.zip\""},
      {"say\"hi\".zip", "\"say\\\"hi\\\".zip\""},
      {"back\\slash.zip", "\"back\\\\slash.zip\""},
      {"'single'.zip", "'single'.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(listed_name(c.name), c.listed) << c.name;
}


TEST(ListLine, TheNameFillsTwelveCharactersAndOneBlankBeforeTheDescription) {
  struct Case {
    std::string name, description;
    bool utf8;
    std::string line;
  };
  // The quotes count towards the width: "a b.zip" is 7 characters and 9 when quoted, so 3 blanks
  // fill the column and 1 separates. The same accented name takes 5 blanks in UTF-8 (8 characters)
  // and 4 outside it (9 bytes).
  const Case cases[] = {
      {"A.ZIP", "Text", false, "A.ZIP        Text"},
      {"ABCDEFGH.ZIP", "Text", false, "ABCDEFGH.ZIP Text"},            // exactly 12
      {"ABCDEFGHI.ZIP", "Text", false, "ABCDEFGHI.ZIP Text"},          // longer: one blank
      {"My Prog.zip", "Text", false, "\"My Prog.zip\" Text"},          // 13 with its quotes
      {"a b.zip", "Text", false, "\"a b.zip\"    Text"},
      {"caf\xC3\xA9.zip", "Text", true, "caf\xC3\xA9.zip     Text"},   // 8 characters
      {"caf\xC3\xA9.zip", "Text", false, "caf\xC3\xA9.zip    Text"},   // 9 bytes
      {"caf\xC3\xA9\xFF.zip", "Text", true, "caf\xC3\xA9\xFF.zip   Text"},  // not UTF-8: bytes
      {"A.ZIP", "", false, "A.ZIP"},                                  // no description
      {"My Prog.zip", "", true, "\"My Prog.zip\""},
  };
  for (const Case& c : cases) EXPECT_EQ(list_line(c.name, c.description, c.utf8), c.line);
}

TEST(ParseListLine, ReadsANameBlanksAndTheRestAsTheDescription) {
  using Kind = ListLine::Kind;
  struct Case {
    std::string line;
    Kind kind;
    std::string name, text;
  };
  // Quotes and backslashes are special only when the line begins with a quote, which is why
  // un"quoted\.zip is read as it stands.
  const Case cases[] = {
      {"A.ZIP        Text here", Kind::entry, "A.ZIP", "Text here"},
      {"A.ZIP Text  with  blanks  \r", Kind::entry, "A.ZIP", "Text  with  blanks"},
      {"A.ZIP\tTabbed", Kind::entry, "A.ZIP", "Tabbed"},
      {"\"My Prog.zip\" Text", Kind::entry, "My Prog.zip", "Text"},
      {"\"a\\\"b\\\\c.zip\"   Text", Kind::entry, "a\"b\\c.zip", "Text"},
      {"un\"quoted\\.zip Text", Kind::entry, "un\"quoted\\.zip", "Text"},
      {"A.ZIP", Kind::skipped, "", ""},                     // a name alone
      {"A.ZIP    \r", Kind::skipped, "", ""},
      {"\"My Prog.zip\"", Kind::skipped, "", ""},
      {"", Kind::skipped, "", ""},
      {"\r", Kind::skipped, "", ""},
      {"   | a second line of the one above", Kind::skipped, "", ""},  // continuation
      {"\tcontinued", Kind::skipped, "", ""},
      {"\"no end.zip Text", Kind::malformed, "", ""},
      {"\"bad\\escape.zip\" Text", Kind::malformed, "", ""},
      {"\"glued.zip\"Text", Kind::malformed, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ListLine parsed = parse_list_line(c.line);
    EXPECT_EQ(parsed.kind, c.kind);
    // Name and text are compared for entries only. The parser may leave a name, or a part of one,
    // in a skipped or malformed line, so the empty strings of those cases are not tested.
    if (c.kind == Kind::entry) {
      EXPECT_EQ(parsed.name, c.name);
      EXPECT_EQ(parsed.text, c.text);
    }
    // Only the presence of a reason is tested, which leaves its wording free to change.
    if (c.kind == Kind::malformed) {
      EXPECT_FALSE(parsed.why.empty());
    }
  }
}

TEST(ParseListLine, ReadsBackEveryNameAsListLineWritesIt) {
  // A name of one quote or one backslash puts the escape right beside the closing quote, where a
  // wrong step would end the name too early or too late. The two blanks in the last name must
  // survive as two.
  for (const std::string name : {"A.ZIP", "My Prog.zip", "q\"uo\\te.zip", "\"", "\\", "a  b.zip"}) {
    const ListLine parsed = parse_list_line(list_line(name, "Some text", true));
    EXPECT_EQ(parsed.kind, ListLine::Kind::entry) << name;
    EXPECT_EQ(parsed.name, name);
    EXPECT_EQ(parsed.text, "Some text");
  }
}

TEST(DescriptionForLocale, ShowsCodePage437AsTheScreenDoes) {
  EXPECT_EQ(description_for_locale("Caf\x82 \x01\x1B\x7F\xB0", true),
            "Caf\xC3\xA9 \xE2\x98\xBA\xE2\x86\x90\xE2\x8C\x82\xE2\x96\x91");  // é ☺ ← ⌂ ░
  // Three control bytes give three question marks, while the bytes from 80 up stay as they are.
  EXPECT_EQ(description_for_locale("Caf\x82 \x01\x1B\x7F\xB0", false), "Caf\x82 ???\xB0");
  EXPECT_EQ(description_for_locale("\t", true), "\xE2\x97\x8B");  // ○: one line whatever it holds
  EXPECT_EQ(description_for_locale("", true), "");
}

TEST(DescriptionFromLocale, TakesBackWhatTheListShowsAndRefusesTheRest) {
  struct Case {
    std::string text;
    bool utf8;
    bool stored;
    std::string cp437_or_reason;  // the bytes, or a part of the reason
  };
  // The table goes from texts that convert, through characters that are refused, to the length
  // limit at 60 and 61 characters, and ends with the same rules outside UTF-8.
  const Case cases[] = {
      {"Plain text", true, true, "Plain text"},
      {"Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", true, true, "Cr\x8Ame br\x96l\x82" "e"},
      {"\xE2\x98\xBA \xE2\x8C\x82 \xE2\x94\x80", true, true, "\x01 \x7F \xC4"},  // ☺ ⌂ ─
      {"Price 5 \xE2\x82\xAC", true, false, "\xE2\x82\xAC (U+20AC), which code page 437 lacks"},
      {"Line \xE2\x97\x99 feed", true, false, "U+25D9"},   // ◙, LF's glyph: not in a line
      {"Ctrl-Z \xE2\x86\x92", true, false, "U+2192"},      // →, Ctrl-Z's glyph
      {"Tab\there", true, false, "control character"},
      {"Bad \xC3 UTF-8", true, false, "not valid UTF-8"},
      {std::string(60, 'x'), true, true, std::string(60, 'x')},
      {std::string(61, 'x'), true, false, "61 characters long"},
      {[] { std::string s; for (int i = 0; i < 60; ++i) s += "\xC3\xA9"; return s; }(), true,
       true, std::string(60, '\x82')},  // 60 characters, 120 bytes
      {"Caf\x82 \xB0", false, true, "Caf\x82 \xB0"},  // other locales: the bytes as they are
      {"Tab\there", false, false, "control character"},
      {std::string(61, 'y'), false, false, "at most 60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const auto got = description_from_locale(c.text, c.utf8, why);
    // Stops the test on a mismatch, because the branch below reads *got, which holds nothing after
    // a refusal.
    ASSERT_EQ(got.has_value(), c.stored) << why;
    if (c.stored) {
      EXPECT_EQ(*got, c.cp437_or_reason);
    } else {
      // Looks for a part of the reason, so the words around it may change without breaking the
      // case.
      EXPECT_NE(why.find(c.cp437_or_reason), std::string::npos) << why;
    }
  }
}

TEST(DescriptionFromLocale, EveryByteAFirstLineCanHoldComesBackFromItsListedForm) {
  for (int b = 1; b < 256; ++b) {
    // These bytes would end or break the first line, so description_from_locale refuses their
    // glyphs and they cannot come back.
    if (b == '\n' || b == '\r' || b == 0x1A) continue;
    const std::string byte(1, static_cast<char>(b));
    std::string why;
    EXPECT_EQ(description_from_locale(description_for_locale(byte, true), true, why), byte)
        << "byte " << b << ": " << why;
    // Left out below are the control bytes, which are all listed as "?" outside UTF-8 and would
    // come back as a plain question mark.
    if (b >= 0x20 && b != 0x7F) {
      EXPECT_EQ(description_from_locale(description_for_locale(byte, false), false, why), byte);
    }
  }
}

TEST(SameDescription, WhatAFileListCannotShowMakesNoDifference) {
  EXPECT_TRUE(same_description("Text", "Text", true));
  EXPECT_TRUE(same_description("  Text \t", "Text", true));   // blanks at either end
  EXPECT_FALSE(same_description("Text", "Text!", true));
  // Blanks inside the text do count; only those at the ends are ignored.
  EXPECT_FALSE(same_description("Te  xt", "Te xt", true));
  EXPECT_FALSE(same_description("", "Text", true));
  EXPECT_TRUE(same_description("Bell\x07", "Bell?", false));  // listed as "?" outside UTF-8
  EXPECT_FALSE(same_description("Bell\x07", "Bell?", true));
  // The "?" stands in for a control byte only, not for a printable character such as "!".
  EXPECT_FALSE(same_description("Bell!", "Bell?", false));
}

TEST(DizFirstLine, TakesTheFirstLineWithTextTrimmedAndCut) {
  struct Case {
    std::string diz, line;
  };
  // "\x1A" is closed before "after" because the "a" would otherwise be read as one more hex digit.
  // Both cases with it expect an empty line: Ctrl-Z ends the text, even when only blank lines came
  // before it.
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
