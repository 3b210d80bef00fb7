// "blurber --list --board": each board's importer, re-implemented here
// from what it does to a line (ENiGMA½'s files.bbs reader, Synchronet's
// addfiles), reads the list whole, or each archive it loses or reads
// otherwise is named in a warning, and none that it reads as meant.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::Result;
using harness::TempDir;

// An archive of an area and its description (code page 437).
struct Held {
  std::string name;
  std::string description;
};

// What an importer made of a list: each name it took and its description.
using Imported = std::vector<std::pair<std::string, std::string>>;

// The lines of a list with CR LF line ends.
std::vector<std::string> crlf_lines(const std::string& list) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
    if (end == std::string::npos) break;
    lines.push_back(list.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool word(char c) { return letter(c) || digit(c) || c == '_'; }

// ENiGMA½'s two-digit years: 1x, 7x, 8x, 9x; months and days as digits
// whose first is 0 to 3.
bool enigma_date(const std::string& s, std::size_t at, char separator) {
  if (at + 8 > s.size()) return false;
  const char* d = s.data() + at;
  return d[0] >= '0' && d[0] <= '3' && digit(d[1]) && d[2] == separator && d[3] >= '0' &&
         d[3] <= '3' && digit(d[4]) && d[5] == separator && std::string("1789").find(d[6]) !=
         std::string::npos && digit(d[7]);
}

// A line split as ENiGMA½'s readers split it: the first word (at most 12
// characters), the blanks after it, and where the rest begins.
struct Split {
  std::string name;
  std::size_t blanks = 0;
  std::size_t rest = 0;
};
std::optional<Split> enigma_split(const std::string& line) {
  Split split;
  split.name = line.substr(0, line.find(' '));
  if (split.name.empty() || split.name.size() > 12 || split.name.size() == line.size())
    return std::nullopt;
  split.rest = split.name.size();
  while (split.rest < line.size() && line[split.rest] == ' ') ++split.rest;
  split.blanks = split.rest - split.name.size();
  return split;
}

// ENiGMA½'s readers, one a layout: the description a line gives in it.
std::optional<std::string> enigma_line(const std::string& line, int layout) {
  const std::optional<Split> s = enigma_split(line);
  if (!s) return std::nullopt;
  const std::string rest = line.substr(s->rest);
  switch (layout) {
    case 0:  // a date MM/DD/YY, one blank, the description
      if (s->blanks > 11 || !enigma_date(line, s->rest, '/') || rest.size() < 10 || rest[8] != ' ')
        return std::nullopt;
      return trimmed(rest.substr(9));
    case 1:  // [0], two blanks
      if (s->blanks < 2 || s->blanks > 14 || rest.rfind("[0]  ", 0) != 0 || rest.size() < 6)
        return std::nullopt;
      return trimmed(rest.substr(5));
    case 2:  // [00], one blank
      if (rest.rfind("[00] ", 0) != 0 || rest.size() < 6) return std::nullopt;
      return trimmed(rest.substr(5));
    case 3: {  // size, two blanks, MM-DD-YY, two blanks
      std::size_t at = s->rest;
      while (at < line.size() && digit(line[at])) ++at;
      if (s->blanks > 20 || at == s->rest || line.compare(at, 2, "  ") != 0 ||
          !enigma_date(line, at + 2, '-') || line.compare(at + 10, 2, "  ") != 0 ||
          line.size() <= at + 12)
        return std::nullopt;
      return trimmed(line.substr(at + 12));
    }
    default: {  // plain: the rest, trimmed
      std::string text = trimmed(rest);
      for (const char* none : {"No description available", "No ID File Found For This Archive File."})
        if (text.rfind(none, 0) == 0) return std::nullopt;
      if (text.empty()) return std::nullopt;
      return text;
    }
  }
}

// ENiGMA½: the first layout any of the first ten lines has, for all lines.
Imported enigma_import(const std::vector<std::string>& lines) {
  int layout = 4;
  for (int candidate = 0; candidate < 4 && layout == 4; ++candidate)
    for (std::size_t i = 0; i < std::min<std::size_t>(10, lines.size()); ++i)
      if (enigma_line(lines[i], candidate)) layout = candidate;
  Imported imported;
  for (const std::string& line : lines)
    if (const std::optional<std::string> text = enigma_line(line, layout))
      imported.emplace_back(line.substr(0, line.find(' ')), *text);
  return imported;
}

// Synchronet: a name starts with a letter, digit or _ and goes on with
// those and -!#.; at least one other character follows it; the description
// starts at the next ASCII letter.  A line without such a name, with a
// "|" after another character and before a blank, goes on the last entry.
Imported synchronet_import(const std::vector<std::string>& lines) {
  auto in_name = [](char c) { return word(c) || c == '-' || c == '!' || c == '#' || c == '.'; };
  Imported imported;
  for (const std::string& line : lines) {
    std::size_t end = 0;
    while (end < line.size() && in_name(line[end])) ++end;
    // With nothing after the name, it ends before its last character that
    // is not a letter, digit or _.
    while (end == line.size() && end > 0) {
      --end;
      while (end > 0 && word(line[end])) --end;
    }
    if (end > 0 && word(line[0]) && end < line.size()) {
      std::size_t text = end + 1;
      while (text < line.size() && !letter(line[text])) ++text;
      imported.emplace_back(line.substr(0, end), line.substr(text));
      continue;
    }
    for (std::size_t bar = 1; bar + 1 < line.size(); ++bar) {
      if (line[bar] != '|' || word(line[bar - 1]) || !std::isspace(line[bar + 1])) continue;
      const std::string more = trimmed(line.substr(bar + 1));
      if (!imported.empty() && imported.back().second.size() + 1 + more.size() <= 58)
        imported.back().second += " " + more;
      break;
    }
  }
  // Its one-line description holds 58 characters.
  for (auto& entry : imported)
    if (entry.second.size() > 58) entry.second.resize(58);
  return imported;
}

// The archives of `held` that `imported` does not give as meant: found by
// its name in any letter case, the description with blanks at its ends no
// difference.  An archive without a description is lost only when the
// importer takes its line for another file's.
std::set<std::string> misread(const std::vector<Held>& held, const Imported& imported,
                              const std::vector<std::string>& lines) {
  auto same_name = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  std::set<std::string> lost;
  for (const Held& h : held) {
    bool found = false;
    for (const auto& [name, text] : imported)
      found = found || (same_name(name, h.name) && trimmed(text) == trimmed(h.description));
    if (h.description.empty()) {
      const bool line_made_an_entry =
          std::find(lines.begin(), lines.end(), h.name) != lines.end() &&
          std::any_of(imported.begin(), imported.end(), [&](const auto& entry) {
            return h.name.rfind(entry.first, 0) == 0 && entry.first != h.name;
          });
      if (line_made_an_entry) lost.insert(h.name);
      continue;
    }
    if (!found) lost.insert(h.name);
  }
  return lost;
}

// The archives named in the warnings of `err` about a board (not those
// about blurber's own reading), and how many warning lines there are.
std::set<std::string> warned(const std::string& err, std::size_t& warning_lines) {
  std::set<std::string> names;
  const std::string tail = "; listed all the same";
  warning_lines = 0;
  for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = err.substr(at, end - at);
    if (line.size() < tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0 ||
        line.find("blurber --from") != std::string::npos)
      continue;
    ++warning_lines;
    const std::size_t colon = line.rfind(": ", line.size() - tail.size());
    std::string list = line.substr(colon + 2, line.size() - tail.size() - colon - 2);
    for (std::size_t from = 0;;) {
      const std::size_t comma = list.find(", ", from);
      names.insert(list.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 2;
    }
  }
  return names;
}

// The archives the importers stumble on, and others they read well.
const std::vector<Held> kTroubles = {
    {"3DMAZE.ZIP", "3D Maze in a box"},
    {"UBER.ZIP", "\x9A" "ber alles"},
    {"-DASH.ZIP", "Dash first"},
    {"NODESC.ZIP", ""},
    {"VERYLONGNAME1.ZIP", "Long name"},
    {"My Game.zip", "Blank in its name"},
    {"DATED.ZIP", "12/24/96 Dated like a column"},
    {"COUNTER.ZIP", "[0]  Like a download counter"},
    {"NOTHING.ZIP", "No description available, it says"},
    {"AMP&.ZIP", "Ampersand in its name"},
    {"LONGDESC.ZIP", "Sixty characters of description, which is more than fifty-80"},
    {"PROG.ZIP", "A program"},
};
std::vector<Held> with_fillers(std::vector<Held> held, int count) {
  for (int i = 0; i < count; ++i)
    held.push_back({harness::numbered("FILL", i, ".ZIP"), "Filler number " + std::to_string(i)});
  return held;
}

// An area of archives in a scratch directory.
class BoardLists : public testing::Test {
 protected:
  void make_area(const std::vector<Held>& held) {
    mkdir(area.c_str(), 0755);
    for (const Held& h : held) {
      std::map<std::string, std::string> members = {{"readme.txt", "Read me."}};
      if (!h.description.empty()) members["desc.sdi"] = h.description;
      harness::make_zip(area, "t.zip", members);
      ASSERT_EQ(rename((area + "/t.zip").c_str(), (area + "/" + h.name).c_str()), 0);
    }
  }
  Result blurber(const std::vector<std::string>& args, const std::string& input = "") {
    harness::RunOptions options;
    options.input = input;
    options.env = harness::test_env("C.UTF-8", {"TZ=UTC"});
    return harness::run_program("blurber", area, args, options);
  }
  TempDir dir;
  std::string area = dir / "area";
};

TEST_F(BoardLists, EachImporterReadsTheListWholeOrEachLossIsNamed) {
  struct Case {
    const char* board;
    Imported (*import)(const std::vector<std::string>&);
    std::vector<Held> held;
  };
  // Too few plain lines to come first: ENiGMA½ switches layout.
  const std::vector<Held> few = {{"3DMAZE.ZIP", "3D Maze in a box"},
                                 {"DATED.ZIP", "12/24/96 Dated like a column"},
                                 {"PROG.ZIP", "A program"}};
  const Case cases[] = {{"enigma", enigma_import, kTroubles},
                        {"enigma", enigma_import, with_fillers(kTroubles, 10)},
                        {"enigma", enigma_import, few},
                        {"synchronet", synchronet_import, kTroubles},
                        {"synchronet", synchronet_import, few}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.board) + " with " + std::to_string(c.held.size()) + " archives");
    area = dir / ("area" + std::to_string(n++));
    const std::vector<Held>& held = c.held;
    make_area(held);
    Result r = blurber({"--list", "--board", c.board});
    EXPECT_EQ(r.status, 0) << "warnings only warn: " << r.err;
    const std::vector<std::string> lines = crlf_lines(r.out);
    EXPECT_EQ(lines.size(), held.size()) << r.out;
    const std::set<std::string> lost = misread(held, c.import(lines), lines);
    EXPECT_FALSE(lost.empty()) << "the fixture has something for each board to lose";
    std::size_t warning_lines = 0;
    EXPECT_EQ(warned(r.err, warning_lines), lost) << r.out << r.err;
    if (lost.size() > 3) {
      EXPECT_LT(warning_lines, lost.size()) << "one line per kind, not per archive";
    }
    // And blurber reads a board's list back as it was.
    const auto without = std::count_if(held.begin(), held.end(),
                                       [](const Held& h) { return h.description.empty(); });
    Result back = blurber({"--from", "--cp437", "-"}, r.out);
    EXPECT_EQ(back.err, "blurber: 0 described, " + std::to_string(held.size() - without) +
                            " unchanged, " + std::to_string(without) +
                            " without a description, 0 failed\n");
  }
}

TEST_F(BoardLists, EnigmaReadsADatedDescriptionWholeWhenTenPlainLinesComeFirst) {
  make_area(with_fillers({{"DATED.ZIP", "12/24/96 Dated like a column"}}, 10));
  Result r = blurber({"--list", "--board", "enigma"});
  const std::vector<std::string> lines = crlf_lines(r.out);
  const Imported imported = enigma_import(lines);
  EXPECT_EQ(imported.size(), 11u) << r.out;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[10].substr(0, 9), "DATED.ZIP") << "after the first ten";
}

TEST_F(BoardLists, WhatEachBoardIsWrittenIn) {
  make_area({{"PROG.ZIP", "Caf\x82 program"}});
  const struct timespec times[2] = {{851385600, 0}, {851385600, 0}};  // 1996-12-24 UTC
  utimensat(AT_FDCWD, (area + "/PROG.ZIP").c_str(), times, 0);
  struct stat st;
  ASSERT_EQ(stat((area + "/PROG.ZIP").c_str(), &st), 0);
  char size[16];
  std::snprintf(size, sizeof size, "%7lld", static_cast<long long>(st.st_size));
  struct Case {
    const char* board;
    std::string out;
  };
  const Case cases[] = {
      {"enigma", "PROG.ZIP     Caf\x82 program\r\n"},
      {"synchronet", "PROG.ZIP     Caf\x82 program\r\n"},
      {"mystic", "PROG.ZIP     Caf\x82 program\r\n"},
      {"pcboard", "PROG.ZIP      " + std::string(size) + "  12-24-96  Caf\x82 program\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    Result r = blurber({"--list", "--board", c.board});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << "code page 437, CR LF, the board's layout";
    EXPECT_EQ(r.err, "");
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--list", "--board", "wildcat"},
        std::vector<std::string>{"--list", "--board"},
        std::vector<std::string>{"--list", "--board", "enigma", "--format", "pcboard"},
        std::vector<std::string>{"--list", "--format", "files.bbs", "--board", "enigma"},
        std::vector<std::string>{"--from", "--board", "enigma", "-"}}) {
    SCOPED_TRACE(args.back());
    Result wrong = blurber(args);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("blurber: usage: blurber --"), std::string::npos) << wrong.err;
  }
  Result wrong = blurber({"--list", "--board", "wildcat"});
  EXPECT_NE(wrong.err.find("--board enigma|synchronet|mystic|pcboard"), std::string::npos)
      << wrong.err;
}

TEST_F(BoardLists, MysticAndPcboardNameWhatTheirDocumentedRulesLose) {
  make_area(kTroubles);
  struct Case {
    const char* board;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"mystic",
       {"blurber: 1 archive whose name has a blank, at which Mystic's importer ends the name: "
        "My Game.zip; listed all the same\n",
        "blurber: 1 archive whose description is longer than 50 characters, which Mystic's "
        "importer wraps onto a second line: LONGDESC.ZIP; listed all the same\n"}},
      {"pcboard",
       {"blurber: 2 archives whose name is not an MS-DOS name (8 characters, a dot and 3), which "
        "a PCBoard DIR file cannot hold: My Game.zip, VERYLONGNAME1.ZIP; listed all the same\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    Result r = blurber({"--list", "--board", c.board});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& part : c.parts) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  }
}

}  // namespace
