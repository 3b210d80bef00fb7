/*
 * Holds the column rules of the list dialects to tables of literal lines. The first test takes
 * columns off one line for a given dialect, the second picks a dialect from a whole list, and the
 * last turns dialects into names and back. The tests share no state.
 */
#include "workflow/list_dialect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PastColumns, TakesEachDialectsColumnsOffAndLeavesTextWithoutThem) {
  struct Case {
    Dialect dialect;
    std::string rest, text;
  };
  // Rows whose text equals their rest are near misses that must stay whole: a year of three
  // digits, a size run into a word, a PCBoard size with no date.
  const Case cases[] = {
      {Dialect::counter, "[0]  A game", "A game"},
      {Dialect::counter, "[00] A game", "A game"},
      {Dialect::counter, "[ 12] A game", "A game"},
      {Dialect::counter, "[x] A game", "[x] A game"},
      {Dialect::dated, "04/07/93  Utility", "Utility"},
      {Dialect::dated, "04-07-93 Utility", "Utility"},
      {Dialect::dated, "4/7/1993 Utility", "Utility"},
      {Dialect::dated, "04/07-93 Utility", "04/07-93 Utility"},  // one separator throughout
      {Dialect::dated, "04/07/993 Utility", "04/07/993 Utility"},
      {Dialect::sized, "27K  Utility", "Utility"},
      {Dialect::sized, "1.2M Utility", "Utility"},
      {Dialect::sized, "27KB Utility", "Utility"},
      {Dialect::sized, "27648 Utility", "Utility"},
      {Dialect::sized, "27K  04/07/93  Utility", "Utility"},
      {Dialect::sized, "27Kilo Utility", "27Kilo Utility"},
      {Dialect::sized, "1. Utility", "1. Utility"},
      {Dialect::pcboard, "12345  12-24-96  A program", "A program"},
      {Dialect::pcboard, "12345 A size alone", "12345 A size alone"},
      {Dialect::dir, "12/15/2010 06:34 PM  11258 Bytes", ""},
      {Dialect::dir, "12/15/2010 06:34PM 11,258 bytes", ""},
      {Dialect::dir, "12/15/2010 18:34 11258", ""},
      {Dialect::dir, "12/15/2010 A date alone", "12/15/2010 A date alone"},
      {Dialect::plain, "123456  01-02-96  fake columns", "123456  01-02-96  fake columns"},
      {Dialect::descript_ion, "[0] kept", "[0] kept"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(past_columns(c.rest, c.dialect), c.text) << dialect_name(c.dialect) << ": " << c.rest;
}

TEST(DecideDialect, TheColumnsOfAtLeastHalfTheLinesDecideTheWholeList) {
  struct Case {
    std::vector<std::string_view> rests;
    Dialect dialect;
  };
  // Two counters in three lines are enough, one date in three is not. The pcboard rows also begin
  // with a size and the dir rows with a date, so the more specific dialect has to win.
  const Case cases[] = {
      {{"A game", "Another", "123456  01-02-96  fake columns"}, Dialect::plain},
      {{"[0] A game", "[12] Another", "Plain one"}, Dialect::counter},
      {{"04/07/93 A", "04/08/93 B"}, Dialect::dated},
      {{"27K A", "1M B", "3K C"}, Dialect::sized},
      {{"12345  12-24-96  A", "99  01-01-01  B"}, Dialect::pcboard},
      {{"12/15/2010 06:34 PM  11258 Bytes", "01/02/2009 01:00 AM  1 Bytes"}, Dialect::dir},
      {{"A", "B", "04/07/93 C"}, Dialect::plain},
      {{}, Dialect::plain},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_dialect(c.rests), c.dialect);
}

TEST(ParseDialect, EveryNameComesBackAsItsDialect) {
  for (Dialect d : {Dialect::plain, Dialect::counter, Dialect::dated, Dialect::sized,
                    Dialect::pcboard, Dialect::dir, Dialect::descript_ion}) {
    Dialect back = Dialect::plain;
    // Stops the test here on failure, since `back` would still hold its starting value and the
    // comparison would mean nothing.
    ASSERT_TRUE(parse_dialect(dialect_name(d), back));
    EXPECT_EQ(back, d);
  }
  // Needs no starting value: only the returned false is looked at.
  Dialect ignored;
  EXPECT_FALSE(parse_dialect("wildcat", ignored));
}

}  // namespace
