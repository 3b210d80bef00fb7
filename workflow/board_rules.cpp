#include "workflow/board_rules.h"

#include <algorithm>
#include <optional>
#include <regex>

#include "services/dos_names.h"
#include "workflow/text_rules.h"

namespace {

// What an importer made of one line: an entry's name and description.
struct Imported {
  std::string name;
  std::string description;
};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_word_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// True when `entry`, read as `got`, came through as meant: the name in any
// letter case (every board finds the file so) and the description with
// blanks at its ends making no difference.
bool came_through(const BoardEntry& entry, const std::optional<Imported>& got) {
  if (entry.description.empty()) return !got || got->name == entry.name;
  return got && equal_ignoring_case(got->name, entry.name) &&
         trim_blanks(got->description) == trim_blanks(entry.description);
}

// ENiGMA½'s files.bbs reader (core/files_bbs_file.js) picks one layout for
// the whole list: the first of these whose line shape any of the list's
// first ten lines has, else the plain one.  Each gives the name and the
// description after its columns.
const char* const kEnigmaLayouts[] = {
    // A date MM/DD/YY (years 1x, 7x to 9x) before the description.
    R"(^([^ ]{1,12})\s{1,11}[0-3][0-9]/[0-3][0-9]/[1789][0-9] (.+)$)",
    // A download counter "[0]", then two blanks.
    R"(^(\S{1,12})\s{2,14}\[0\]\s\s(.+)$)",
    // A counter "[00]", then one blank.
    R"(^(\S{1,12})\s+\[00\]\s(.+)$)",
    // PCBoard's size and date MM-DD-YY (the same years): a list in PCBoard's
    // own layout loses every entry dated from 2000 to 2009 or 2020 on.
    R"(^([^ ]{1,12})\s{1,20}[0-9]+\s\s[0-3][0-9]-[0-3][0-9]-[1789][0-9]\s\s(.+)$)",
};
// The plain layout: a name of at most 12 characters and blanks before the
// description, which is trimmed.
const char kEnigmaPlain[] = R"(^([^ ]{1,12})\s{1,11}(.+)$)";
// Descriptions that ENiGMA½ takes for no description and leaves out.
const char* const kEnigmaIgnored[] = {"No description available",
                                      "No ID File Found For This Archive File."};

// The entry ENiGMA½ reads of `line` in the layout of `pattern`, if any.
std::optional<Imported> enigma_read(const std::string& line, const std::regex& pattern) {
  std::smatch match;
  if (!std::regex_match(line, match, pattern)) return std::nullopt;
  Imported got{match[1].str(), std::string(trim_blanks(match[2].str()))};
  for (const char* ignored : kEnigmaIgnored)
    if (got.description.starts_with(ignored)) return std::nullopt;
  if (got.description.empty()) return std::nullopt;
  return got;
}

// The layout ENiGMA½ reads `entries` in: an index in kEnigmaLayouts, or
// nothing for the plain one.
std::optional<std::size_t> enigma_layout(const std::vector<BoardEntry>& entries) {
  std::vector<std::string> first_ten;
  for (const BoardEntry& entry : entries)
    for (const std::string& line : entry.lines)
      if (first_ten.size() < 10) first_ten.push_back(line);
  for (std::size_t i = 0; i < std::size(kEnigmaLayouts); ++i) {
    const std::regex pattern(kEnigmaLayouts[i]);
    for (const std::string& line : first_ten)
      if (std::regex_match(line, pattern)) return i;
  }
  return std::nullopt;
}

// ENiGMA½'s losses: in the plain layout, names it cannot take and
// descriptions it ignores; in a layout one line switched it to, every
// entry without that line's shape, and the columns of those with it.
void enigma_losses(const std::vector<BoardEntry>& entries, std::vector<WarningGroup>& groups) {
  const std::optional<std::size_t> layout = enigma_layout(entries);
  const std::regex pattern(layout ? kEnigmaLayouts[*layout] : kEnigmaPlain);
  // Those whose lines switched the layout first, then those it cost.
  std::vector<std::pair<const BoardEntry*, std::optional<Imported>>> misread;
  for (const BoardEntry& entry : entries)
    if (std::optional<Imported> got = enigma_read(entry.lines.front(), pattern);
        !came_through(entry, got))
      misread.emplace_back(&entry, std::move(got));
  std::stable_partition(misread.begin(), misread.end(),
                        [](const auto& one) { return one.second.has_value(); });
  for (const auto& [entry_of, got] : misread) {
    const BoardEntry& entry = *entry_of;
    std::string kind;
    if (layout && got)
      kind = "whose description begins with a date or a counter among the list's first ten "
             "lines, which switches ENiGMA's reader to another layout for the whole list "
             "and drops those columns";
    else if (layout)
      kind = "which ENiGMA's reader leaves out, as another archive's description "
             "switched it to another layout for the whole list";
    else if (entry.name.size() > 12 || entry.name.find(' ') != std::string::npos)
      kind = "whose name has more than 12 characters or a blank, which ENiGMA's reader "
             "leaves out or takes for a shorter name";
    else
      kind = "whose description ENiGMA's reader takes for none (\"No description "
             "available\")";
    add_warning(groups, kind, entry.shown);
  }
}

// Synchronet's importer (exec/load/filelist_lib.js): a name starts with
// an ASCII letter, digit or _ and goes on with those and -!#.; after it,
// everything up to the description's first ASCII letter is dropped.  A
// line without such a name that holds "| " is more of the entry before.
std::vector<std::optional<Imported>> synchronet_read(const std::vector<BoardEntry>& entries) {
  const std::regex entry_line(R"(^(\w+[\w!#.-]*)\W+[^A-Za-z]*(.*))");
  const std::regex more_line(R"(\W+\|\s+(.*))");
  std::vector<std::optional<Imported>> read;
  for (const BoardEntry& entry : entries) {
    read.emplace_back();
    for (const std::string& line : entry.lines) {
      std::smatch match;
      if (std::regex_search(line, match, entry_line)) {
        read.back() = Imported{match[1].str(), match[2].str()};
      } else if (std::regex_search(line, match, more_line)) {
        // Joined to the entry before, within Synchronet's 58 characters.
        for (auto last = read.rbegin(); last != read.rend(); ++last) {
          if (!*last) continue;
          const std::string joined = (*last)->description + " " + match[1].str();
          if (joined.size() <= 58) (*last)->description = joined;
          break;
        }
      }
    }
  }
  return read;
}

// Synchronet's losses, each with the rule that causes it.
void synchronet_losses(const std::vector<BoardEntry>& entries, std::vector<WarningGroup>& groups) {
  const std::vector<std::optional<Imported>> read = synchronet_read(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const BoardEntry& entry = entries[i];
    std::optional<Imported> got = read[i];
    // Its one-line description holds 58 characters: the rest is kept only
    // as an extended description.
    if (got && got->description.size() > 58) got->description.resize(58);
    if (came_through(entry, got)) continue;
    const std::string& name = entry.name;
    std::string kind;
    if (name.empty() || !is_word_char(name.front()))
      kind = "whose name begins with a character other than an ASCII letter, a digit or _, "
             "which Synchronet's importer never takes for a name";
    else if (!std::all_of(name.begin(), name.end(), [](char c) {
               return is_word_char(c) || std::string_view("-!#.").find(c) != std::string_view::npos;
             }))
      kind = "whose name holds a character other than ASCII letters, digits and _-!#., at which "
             "Synchronet's importer ends the name, making up an entry for another file";
    else if (entry.description.empty())
      kind = "listed by name alone, which Synchronet's importer reads as an entry for another "
             "file (the part of the name before its last \".\"), so it adds none of them";
    else if (trim_blanks(entry.description).size() > 58)
      kind = "whose description is longer than 58 characters, which Synchronet cuts there";
    else if (!is_ascii_letter(trim_blanks(entry.description).front()))
      kind = "whose description does not begin with an ASCII letter, which Synchronet's "
             "importer drops all before its first one (\"3D Maze\" is \"D Maze\"), unless addfiles "
             "is given the description's offset, 13 (desc-off)";
    else
      kind = "which Synchronet's importer reads otherwise";
    add_warning(groups, kind, entry.shown);
  }
}

// Mystic's importer (mutil's FILES.BBS import, as its documentation gives
// the defaults): the name is the line's first word, the description all
// after it, wrapped at 50 characters onto more lines.
void mystic_losses(const std::vector<BoardEntry>& entries, std::vector<WarningGroup>& groups) {
  for (const BoardEntry& entry : entries) {
    if (entry.name.find(' ') != std::string::npos)
      add_warning(groups, "whose name has a blank, at which Mystic's importer ends the name",
                  entry.shown);
    else if (trim_blanks(entry.description).size() > 50)
      add_warning(groups, "whose description is longer than 50 characters, which Mystic's "
                          "importer wraps onto a second line", entry.shown);
  }
}

// True when `name` is an MS-DOS name: at most eight characters, a dot and
// at most three, none of them a blank.
bool is_8_3(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  return !base.empty() && base.size() <= 8 && ext.size() <= 3 &&
         ext.find('.') == std::string_view::npos && name.find(' ') == std::string_view::npos;
}

// PCBoard's DIR files: a name in twelve columns, MS-DOS's; each line of
// the description 45 characters from column 34, so a longer word is split
// across two lines.
void pcboard_losses(const std::vector<BoardEntry>& entries, std::vector<WarningGroup>& groups) {
  for (const BoardEntry& entry : entries) {
    if (!is_8_3(entry.name)) {
      add_warning(groups, "whose name is not an MS-DOS name (8 characters, a dot and 3), which "
                          "a PCBoard DIR file cannot hold", entry.shown);
      continue;
    }
    std::string_view rest = entry.description;
    bool long_word = false;
    while (!rest.empty() && !long_word) {
      const std::size_t blank = std::min(rest.find(' '), rest.size());
      long_word = blank > kPcboardWidth;
      rest.remove_prefix(std::min(blank + 1, rest.size()));
    }
    if (long_word)
      add_warning(groups, "whose description has a word longer than PCBoard's 45 columns, which "
                          "it shows split across two lines", entry.shown);
  }
}

}  // namespace

bool parse_board(std::string_view name, Board& board) {
  const std::pair<const char*, Board> boards[] = {{"enigma", Board::enigma},
                                                  {"synchronet", Board::synchronet},
                                                  {"mystic", Board::mystic},
                                                  {"pcboard", Board::pcboard}};
  for (const auto& [known, which] : boards) {
    if (name == known) {
      board = which;
      return true;
    }
  }
  return false;
}

ListFormat board_format(Board board) {
  // ENiGMA½'s PCBoard reader drops every entry dated 2000 or later, and
  // Synchronet's and Mystic's take the name and the text after it.
  return board == Board::pcboard ? ListFormat::pcboard : ListFormat::files_bbs;
}

void add_warning(std::vector<WarningGroup>& groups, const std::string& kind,
                 const std::string& name) {
  for (WarningGroup& group : groups) {
    if (group.kind == kind) {
      group.names.push_back(name);
      return;
    }
  }
  groups.push_back({kind, {name}});
}

std::string warning_line(const WarningGroup& group) {
  const std::size_t count = group.names.size();
  std::string line = "blurber: " + std::to_string(count) + (count == 1 ? " archive " : " archives ") +
                     group.kind + ": ";
  for (std::size_t i = 0; i < count; ++i) line += (i == 0 ? "" : ", ") + group.names[i];
  return line + "; listed all the same";
}

std::vector<BoardEntry> board_order(Board board, std::vector<BoardEntry> entries) {
  if (board != Board::enigma) return entries;
  // Each line that would switch the layout, moved past the first ten.
  std::vector<std::regex> layouts;
  for (const char* layout : kEnigmaLayouts) layouts.emplace_back(layout);
  std::vector<BoardEntry> plain, switching;
  for (BoardEntry& entry : entries) {
    const bool switches = std::any_of(layouts.begin(), layouts.end(), [&](const std::regex& r) {
      return std::regex_match(entry.lines.front(), r);
    });
    (switches ? switching : plain).push_back(std::move(entry));
  }
  const std::size_t head = std::min<std::size_t>(10, plain.size());
  std::vector<BoardEntry> ordered(std::make_move_iterator(plain.begin()),
                                  std::make_move_iterator(plain.begin() + static_cast<long>(head)));
  for (BoardEntry& entry : switching) ordered.push_back(std::move(entry));
  for (std::size_t i = head; i < plain.size(); ++i) ordered.push_back(std::move(plain[i]));
  return ordered;
}

std::vector<WarningGroup> board_losses(Board board, const std::vector<BoardEntry>& entries) {
  std::vector<WarningGroup> groups;
  switch (board) {
    case Board::none: break;
    case Board::enigma: enigma_losses(entries, groups); break;
    case Board::synchronet: synchronet_losses(entries, groups); break;
    case Board::mystic: mystic_losses(entries, groups); break;
    case Board::pcboard: pcboard_losses(entries, groups); break;
  }
  return groups;
}
