/*
 * Feeds small hand-made entries to the board rules and checks the layout, the order and the
 * warnings that come back. The loss tests for Synchronet and PCBoard list one entry at a time, so
 * a warning can only be about that entry. The ENiGMA½ test needs longer lists, because there one
 * entry's line changes how the others are read.
 */
#include "workflow/board_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(BoardRules, EachBoardIsNamedAndReadsItsOwnLayout) {
  const struct {
    const char* name;
    Board board;
    ListFormat format;
  } cases[] = {{"enigma", Board::enigma, ListFormat::files_bbs},
               {"synchronet", Board::synchronet, ListFormat::files_bbs},
               {"mystic", Board::mystic, ListFormat::files_bbs},
               {"pcboard", Board::pcboard, ListFormat::pcboard}};
  for (const auto& c : cases) {
    Board board = Board::none;
    EXPECT_TRUE(parse_board(c.name, board)) << c.name;
    EXPECT_EQ(board, c.board) << c.name;
    EXPECT_EQ(board_format(board), c.format) << c.name;
  }
  Board board = Board::none;
  for (const char* wrong : {"", "ENIGMA", "wildcat", "enigma "})
    EXPECT_FALSE(parse_board(wrong, board)) << wrong;
}

TEST(BoardRules, WarningsOfAKindShareOneLine) {
  std::vector<WarningGroup> groups;
  add_warning(groups, "whose name is long", "A.ZIP");
  add_warning(groups, "whose text is short", "B.ZIP");
  add_warning(groups, "whose name is long", "C.ZIP");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(warning_line(groups[0]),
            "blurber: 2 archives whose name is long: A.ZIP, C.ZIP; listed all the same");
  EXPECT_EQ(warning_line(groups[1]),
            "blurber: 1 archive whose text is short: B.ZIP; listed all the same");
}

// An entry of a files.bbs list for `name` with `description`.
BoardEntry entry(const std::string& name, const std::string& description) {
  return {name, name, description, {list_line(name, description, false)}};
}

TEST(BoardRules, EnigmaGetsTenPlainLinesBeforeOneThatWouldSwitchItsLayout) {
  for (std::size_t plain : {0u, 3u, 10u, 12u}) {
    // Both stand first, so with plain entries behind them a list left in its given order fails.
    std::vector<BoardEntry> entries = {entry("DATED.ZIP", "12/24/96 Dated"),
                                       entry("COUNT.ZIP", "[0]  Counted")};
    for (std::size_t i = 0; i < plain; ++i) {
      std::string name(1, 'P');  // built in place: GCC 12 warns wrongly of "P" + to_string
      name += std::to_string(i);
      name += ".ZIP";
      entries.push_back(entry(name, "Plain"));
    }
    const std::vector<BoardEntry> ordered = board_order(Board::enigma, entries);
    ASSERT_EQ(ordered.size(), entries.size());
    const std::size_t head = std::min<std::size_t>(plain, 10);
    for (std::size_t i = 0; i < head; ++i) EXPECT_EQ(ordered[i].description, "Plain") << plain;
    EXPECT_EQ(ordered[head].name, "DATED.ZIP") << plain;
    EXPECT_EQ(ordered[head + 1].name, "COUNT.ZIP") << plain;
    // With ten plain lines ahead the plain layout stays, and the date and "[0]" are read as text.
    // With three, DATED.ZIP is the fourth line, its layout is picked, and the plain entries are
    // lost.
    EXPECT_EQ(board_losses(Board::enigma, ordered).empty(), plain >= 10) << plain;
    // The other boards keep the order.
    EXPECT_EQ(board_order(Board::synchronet, entries)[0].name, "DATED.ZIP");
  }
}

// The text read starts at the first ASCII letter: "(c) 1994 Maze" comes back as "c) 1994 Maze",
// "..." as nothing. Blanks in front cost nothing, since both sides are trimmed before they are
// compared.
TEST(BoardRules, SynchronetLosesWhatComesBeforeTheFirstLetter) {
  const struct {
    const char* description;
    bool lost;
  } cases[] = {{"Maze", false},          {"3D Maze", true}, {"\x9A" "ber", true},
               {"  Blanks first", false}, {"...", true},    {"(c) 1994 Maze", true}};
  for (const auto& c : cases) {
    const std::vector<WarningGroup> groups =
        board_losses(Board::synchronet, {entry("MAZE.ZIP", c.description)});
    EXPECT_EQ(!groups.empty(), c.lost) << c.description;
  }
}

TEST(BoardRules, PcboardNamesWhatItsDirFilesCannotHold) {
  const struct {
    const char* name;
    const char* description;
    // At most 1, as a bad name skips the check of the description. The first URL has 48
    // characters, over the 45 columns; the last has exactly 45 and fits.
    std::size_t warnings;
  } cases[] = {{"PROG.ZIP", "A program", 0},
               {"PROGRAMS1.ZIP", "Nine before the dot", 1},
               {"My Game.zip", "A blank", 1},
               {"A.B.ZIP", "Two dots", 1},
               {"URL.ZIP", "See https://example.com/a/very/long/path/to/the/file", 1},
               {"URL.ZIP", "A word of 45: https://example.com/a/very/long/path/to/fil.x", 0}};
  for (const auto& c : cases) {
    const std::vector<WarningGroup> groups =
        board_losses(Board::pcboard, {entry(c.name, c.description)});
    EXPECT_EQ(groups.size(), c.warnings) << c.name << " " << c.description;
  }
}

}  // namespace
