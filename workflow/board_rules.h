// The boards whose importers read the lists of "blurber --list --board":
// which layout each reads best, and what of a list each would still lose
// or make up, from the rules of its importer, one place per board.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "workflow/list_layout.h"

// A board whose importer a list is written for (--board); none: no board.
enum class Board { none, enigma, synchronet, mystic, pcboard };

// The board `name` stands for ("enigma", "synchronet", "mystic",
// "pcboard"); false for any other.
bool parse_board(std::string_view name, Board& board);

// The layout `board`'s importer reads best.  Every board reads code page
// 437 with CR LF.
ListFormat board_format(Board board);

// One archive as it stands in a list for a board.
struct BoardEntry {
  std::string shown;        // its name as a warning shows it
  std::string name;         // its name in the list, code page 437
  std::string description;  // its description as meant, code page 437
  std::vector<std::string> lines;  // its lines in the list, without line ends
};

// A kind of warning and the archives it names, in list order: one line
// of standard error however many there are.
struct WarningGroup {
  std::string kind;  // what befalls them, to follow "N archives "
  std::vector<std::string> names;
};

// Adds `name` to the group of `kind`, which is made when it is new.
void add_warning(std::vector<WarningGroup>& groups, const std::string& kind,
                 const std::string& name);

// The line of standard error for `group`, without its line feed:
// "blurber: 2 archives whose ...: A.ZIP, B.ZIP; listed all the same".
std::string warning_line(const WarningGroup& group);

// The entries in the order the list gives them for `board`: for ENiGMA½,
// those whose first line would switch its reader to another layout come
// after the first ten lines, which alone it looks at to decide.
std::vector<BoardEntry> board_order(Board board, std::vector<BoardEntry> entries);

// What `board`'s importer would lose or make up of the list `entries`
// (in list order), each kind of loss once with the archives it strikes.
std::vector<WarningGroup> board_losses(Board board, const std::vector<BoardEntry>& entries);
