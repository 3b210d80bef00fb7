/*
 * Runs whole lists, given as string literals, through read_list and compares what comes back. The
 * tests of entries go through entries_of, which stands in for the file area with a fixed set of
 * names and reduces the result to name and text pairs. The tests of character set, forced dialect
 * and malformed lines call read_list directly, because they look at other members of the result or
 * set other rules.
 */
#include "workflow/list_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;  // name, text

// The entries `list` gives, as name and text, when the area holds only
// the files `files`.
Entries entries_of(const std::string& list, const std::vector<std::string>& files = {},
                   ListCharset charset = ListCharset::detect) {
  // rules.dialect stays empty, so each list has its dialect decided from the votes of its own
  // entry lines.
  ReadingRules rules;
  rules.charset = charset;
  // The lambda holds its own copy of `files`, so the function kept in the rules does not depend on
  // the caller's vector. Words are compared exactly, letter case included.
  rules.names_a_file = [files](std::string_view word) {
    for (const std::string& f : files)
      if (f == word) return true;
    return false;
  };
  Entries got;
  // The range is a member of the temporary that read_list returns, which keeps the whole ReadList
  // alive until the loop ends.
  for (const ListEntry& e : read_list(list, rules).entries) got.emplace_back(e.name, e.text);
  return got;
}

TEST(ReadList, EachEntryIsItsFirstLineAndTheWholeLinesAfterItThatFit) {
  struct Case {
    const char* what;
    std::string list;
    Entries entries;
  };
  // With 50 columns taken, a blank and "and some more" would make 64, over the limit of 60. "ok"
  // would make only 53, but the line before it has marked the entry full, so it is dropped too.
  const std::string fifty(50, 'x');
  // In the size/date case the empty line ends 2all.zip, whose text is no longer empty. "At the
  // margin" looks like a header, yet it is taken as the description of b.zip because that entry
  // has no text so far.
  const Case cases[] = {
      {"plain", "A.ZIP  One\nB.ZIP  Two\n", {{"A.ZIP", "One"}, {"B.ZIP", "Two"}}},
      {"continuations joined by single blanks",
       "A.ZIP  A tool\n              that helps\n              | you\n",
       {{"A.ZIP", "A tool that helps you"}}},
      {"a continuation that does not fit stays in the list, and so do all after it",
       "A.ZIP " + fifty + "\n   and some more\n   ok\n", {{"A.ZIP", fifty}}},
      {"a first line over 60 takes no continuation",
       "A.ZIP " + std::string(61, 'y') + "\n  more\n", {{"A.ZIP", std::string(61, 'y')}}},
      {"counters", "A.ZIP [0] One\nB.ZIP [00] Two\n", {{"A.ZIP", "One"}, {"B.ZIP", "Two"}}},
      {"dates", "A.ZIP 04/07/93 One\nB.ZIP 12-24-96 Two\n", {{"A.ZIP", "One"}, {"B.ZIP", "Two"}}},
      {"sizes", "A.ZIP 27K One\nB.ZIP 1200K Two\n", {{"A.ZIP", "One"}, {"B.ZIP", "Two"}}},
      {"PCBoard",
       "A.ZIP         1234  12-24-96  The first part of it that is\n"
       "                               | long\nB.ZIP 99 01-01-01 Two\n",
       {{"A.ZIP", "The first part of it that is long"}, {"B.ZIP", "Two"}}},
      {"size/date lines, the description after",
       "2all.zip  12/15/2010 06:34 PM  11258 Bytes\n   Two for all\n   a card game\n\n"
       "b.zip  01/02/2009 10:00 AM  1,024 Bytes\nAt the margin\n",
       {{"2all.zip", "Two for all a card game"}, {"b.zip", "At the margin"}}},
      {"columns in one line of a plain list are its description",
       "A.ZIP One\nB.ZIP Two\nC.ZIP 123456  01-02-96  fake columns\n",
       {{"A.ZIP", "One"}, {"B.ZIP", "Two"}, {"C.ZIP", "123456  01-02-96  fake columns"}}},
      {"headers and rules",
       "   Welcome to the file area\n     (indented)\nUTILITIES\n-----------\n"
       "A.ZIP One\n=========== more ===========\n   not A's\nGames for DOS\n  not A's\n",
       {{"A.ZIP", "One"}}},
      {"a word that names a file is an entry", "README\nPROG Its text\n",
       {{"PROG", "Its text"}}},
      {"DESCRIPT.ION", "\"My Prog.zip\" Its text\nplain.zip Other\n",
       {{"My Prog.zip", "Its text"}, {"plain.zip", "Other"}}},
      {"a name alone", "A.ZIP\nB.ZIP Two\n", {{"A.ZIP", ""}, {"B.ZIP", "Two"}}},
      {"a BOM, CR LF, a lone CR", "\xEF\xBB\xBF" "A.ZIP One\r\nB.ZIP Two\rC.ZIP Three",
       {{"A.ZIP", "One"}, {"B.ZIP", "Two"}, {"C.ZIP", "Three"}}},
      {"comments and empty lines end an entry", "A.ZIP One\n; note\n  not A's\n",
       {{"A.ZIP", "One"}}},
  };
  // PROG is the one file of the area: README has no dot and names no file, so it is a header,
  // while PROG, equally without a dot, is an entry.
  for (const Case& c : cases) EXPECT_EQ(entries_of(c.list, {"PROG"}), c.entries) << c.what;
}

// 55 characters, a blank and "four" make exactly 60, the widest description that still takes a
// continuation.
TEST(ReadList, ContinuationsFitByCharactersInUtf8AndByBytesInCodePage437) {
  std::string utf8_first;
  for (int i = 0; i < 55; ++i) utf8_first += "\xC3\xA9";  // 55 characters, 110 bytes
  EXPECT_EQ(entries_of("A.ZIP " + utf8_first + "\n  four\n"),
            (Entries{{"A.ZIP", utf8_first + " four"}}));
  // A lone 0x82 is no valid UTF-8, so detection falls back to code page 437, where each byte
  // counts as one column.
  const std::string cp437_first(55, '\x82');
  EXPECT_EQ(entries_of("A.ZIP " + cp437_first + "\n  four\n"),
            (Entries{{"A.ZIP", cp437_first + " four"}}));
  // One letter more makes 61: the continuation is left out whole, not cut to fit.
  EXPECT_EQ(entries_of("A.ZIP " + cp437_first + "\n  fives\n"),
            (Entries{{"A.ZIP", cp437_first}}));
}

// A byte-order mark decides for UTF-8 even when only ASCII follows, and one invalid byte decides
// against it for the whole list. A forced character set skips the detection, so it holds even for
// bytes that do not fit it.
TEST(ReadList, TheCharacterSetComesFromTheBytesUnlessForced) {
  struct Case {
    std::string list;
    ListCharset charset;
    bool utf8;
  };
  const Case cases[] = {
      {"A.ZIP Plain ASCII\n", ListCharset::detect, false},
      {"A.ZIP Caf\xC3\xA9\n", ListCharset::detect, true},
      {"A.ZIP Caf\x82\n", ListCharset::detect, false},
      {"\xEF\xBB\xBF" "A.ZIP ASCII after a BOM\n", ListCharset::detect, true},
      {"A.ZIP Caf\xC3\xA9 and \x82\n", ListCharset::detect, false},  // not valid UTF-8
      {"A.ZIP Caf\xC3\xA9\n", ListCharset::cp437, false},
      {"A.ZIP Caf\x82\n", ListCharset::utf8, true},
  };
  for (const Case& c : cases) {
    ReadingRules rules;
    rules.charset = c.charset;
    EXPECT_EQ(read_list(c.list, rules).utf8, c.utf8) << c.list;
  }
}

// With a dialect given, no votes are taken. Under the dated one the date is cut from the first
// line, and the second, which has none, keeps its text whole.
TEST(ReadList, AForcedDialectIsTakenForEveryLine) {
  ReadingRules rules;
  rules.dialect = Dialect::dated;
  const ReadList list = read_list("A.ZIP 04/07/93 One\nB.ZIP Two\n", rules);
  EXPECT_EQ(list.dialect, Dialect::dated);
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].text, "One");
  EXPECT_EQ(list.entries[1].text, "Two");
  // The same line read as plain has no columns to cut, so the date stays in the description.
  rules.dialect = Dialect::plain;
  EXPECT_EQ(read_list("A.ZIP 04/07/93 One\n", rules).entries.at(0).text, "04/07/93 One");
}

TEST(ReadList, AMalformedLineIsReportedWithItsNumber) {
  const ReadList list = read_list("A.ZIP One\n\"no end.zip Text\n", ReadingRules{});
  ASSERT_EQ(list.bad.size(), 1u);
  EXPECT_EQ(list.bad[0].line_number, 2u);
  EXPECT_NE(list.bad[0].why.find("closing quote"), std::string::npos);
}

}  // namespace
