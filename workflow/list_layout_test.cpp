/*
 * Checks both directions of a file list's line: quoting a name and padding it to its field, then
 * splitting a line into name and text. The writing tests compare exact bytes, so a blank too many
 * fails them. The last test joins the two sides by parsing what list_line wrote, which catches a
 * quoting change made on one side only.
 */
#include "workflow/list_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ListedName, QuotesOnlyNamesWithABlankAQuoteOrABackslash) {
  struct Case {
    std::string name, listed;
  };
  // Only a blank, a double quote or a backslash brings quotes on here; bytes beyond ASCII,
  // parentheses and single quotes pass through as they are.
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
  // The padding is 12 less the width of the listed name, quotes included, plus one blank. With
  // `utf8` the accented name counts 8 characters, so 4 + 1 = 5 blanks follow; without it 9 bytes
  // give 3 + 1 = 4. The stray FF byte makes the name invalid UTF-8, so its 10 bytes count and 3
  // blanks follow.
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
  // A double quote or backslash is special only in a name that opens with a quote. PCBoard's
  // columns go only as a pair: a size with no date after it, or with a year of three digits, stays
  // in the text.
  const Case cases[] = {
      {"A.ZIP        Text here", Kind::entry, "A.ZIP", "Text here"},
      {"A.ZIP Text  with  blanks  \r", Kind::entry, "A.ZIP", "Text  with  blanks"},
      {"A.ZIP\tTabbed", Kind::entry, "A.ZIP", "Tabbed"},
      {"\"My Prog.zip\" Text", Kind::entry, "My Prog.zip", "Text"},
      {"\"a\\\"b\\\\c.zip\"   Text", Kind::entry, "a\"b\\c.zip", "Text"},
      {"un\"quoted\\.zip Text", Kind::entry, "un\"quoted\\.zip", "Text"},
      {"A.ZIP", Kind::without_description, "A.ZIP", ""},  // a name alone
      {"A.ZIP    \r", Kind::without_description, "A.ZIP", ""},
      {"\"My Prog.zip\"", Kind::without_description, "My Prog.zip", ""},
      {"", Kind::skipped, "", ""},
      {"\r", Kind::skipped, "", ""},
      {"; a comment", Kind::comment, "", ""},
      {"                               | a second line of PCBoard's", Kind::continuation, "",
       "a second line of PCBoard's"},
      {"\tcontinued", Kind::continuation, "", "continued"},
      {"+ Maximus's", Kind::continuation, "", "Maximus's"},
      {"|", Kind::continuation, "", ""},
      // PCBoard's columns: name, size, date, description.
      {"PROG.ZIP        12345  12-24-96  A program", Kind::entry, "PROG.ZIP", "A program"},
      {"PROG.ZIP 7 01-02-03 x", Kind::entry, "PROG.ZIP", "x"},
      {"PROG.ZIP 12345 A size alone stays", Kind::entry, "PROG.ZIP", "12345 A size alone stays"},
      {"PROG.ZIP 1 12-24-1996 Its date in four digits", Kind::entry, "PROG.ZIP",
       "Its date in four digits"},
      {"PROG.ZIP 1 12-24-996 Not a date", Kind::entry, "PROG.ZIP", "1 12-24-996 Not a date"},
      {"\"no end.zip Text", Kind::malformed, "", ""},
      {"\"bad\\escape.zip\" Text", Kind::malformed, "", ""},
      {"\"glued.zip\"Text", Kind::malformed, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ListLine parsed = parse_list_line(c.line);
    EXPECT_EQ(parsed.kind, c.kind);
    if (c.kind == Kind::continuation) {
      EXPECT_EQ(parsed.text, c.text);
    }
    // Skipped and comment lines are checked by kind alone, as the parser returns before it fills
    // in a name or text.
    if (c.kind == Kind::entry || c.kind == Kind::without_description) {
      EXPECT_EQ(parsed.name, c.name);
      EXPECT_EQ(parsed.text, c.text);
    }
    // The name is not compared: the parser stops midway and leaves the characters it had read so
    // far, so the row's empty name would not match.
    if (c.kind == Kind::malformed) {
      EXPECT_FALSE(parsed.why.empty());
    }
  }
}

TEST(ParseListLine, ReadsBackEveryNameAsListLineWritesIt) {
  for (const std::string name : {"A.ZIP", "My Prog.zip", "q\"uo\\te.zip", "\"", "\\", "a  b.zip"}) {
    // The text must not begin like a size and a date, because parse_list_line would take those off
    // as columns and the round trip would fail for a reason other than the name.
    const ListLine parsed = parse_list_line(list_line(name, "Some text", true));
    EXPECT_EQ(parsed.kind, ListLine::Kind::entry) << name;
    EXPECT_EQ(parsed.name, name);
    EXPECT_EQ(parsed.text, "Some text");
  }
}

}  // namespace
