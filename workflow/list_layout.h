// How a name and a description stand on one line of a file list: the
// FILES.BBS layout, the name in a field of twelve characters, blanks, the
// description.
#pragma once

#include <ctime>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The width of the name field of a file list.
constexpr std::size_t kListNameWidth = 12;

// `name` as a file list writes it: in double quotes, with \" and \\ inside,
// when it holds a blank, a double quote or a backslash; else as it is.
std::string listed_name(std::string_view name);

// How many characters `text` shows: its code points when `utf8` and it is
// valid UTF-8, else its bytes.
std::size_t shown_width(std::string_view text, bool utf8);

// One line of a file list, without its line feed: the listed name in a
// field of kListNameWidth characters and one blank (a longer name and one
// blank), then `description` (already in the locale's character set).  An
// empty description gives the listed name alone.
std::string list_line(std::string_view name, std::string_view description, bool utf8);

// What one line of a file list says on its own: a name (in double quotes
// when it holds a blank or a quote, as DESCRIPT.ION has it) and the text
// after it.  What columns stand in that text, and which lines are headers,
// is decided for the whole list (list_reader.h).
struct ListLine {
  enum class Kind {
    skipped,              // empty
    comment,              // starts with ";"
    continuation,         // starts with a blank, "|" or "+": more of the entry before
    without_description,  // a name alone
    entry,                // a name and its description
    malformed,            // a quoted name that is not well formed; `why` says how
  };
  Kind kind = Kind::skipped;
  std::string name;
  std::string text;  // the description, or a continuation's text, blanks at both ends removed
  std::string why;
};

// Reads one line (without its line feed; a CR before it and trailing
// blanks are dropped).  PCBoard's size and date columns, when a line has
// them, are not part of the description.
ListLine parse_list_line(std::string_view line);

// As parse_list_line, but an entry's text is all that follows its name,
// columns included: what they are is decided for the whole list
// (list_dialect.h).
ListLine split_list_line(std::string_view line);

// The layouts a list is written in (--format).
enum class ListFormat {
  files_bbs,     // the name in twelve columns, a blank, the description
  pcboard,       // name, size, date, and the description from column 34
  descript_ion,  // 4DOS: the name (quoted with a blank or a quote), a blank, the description
};

// The format of `name` ("files.bbs", "pcboard", "descript.ion"); false for
// any other.
bool parse_list_format(std::string_view name, ListFormat& format);
const char* format_name(ListFormat format);

// One archive as a list writes it.
struct ListedArchive {
  std::string name;         // its name, in the list's character set
  std::string description;  // its description, in the list's character set
  std::vector<std::string> more;  // further lines (FILE_ID.DIZ's), pcboard only
  std::uint64_t size = 0;   // its length (pcboard)
  time_t mtime = 0;         // its modification time (pcboard)
  bool one_line = false;    // a board's list: only the form its importer reads
};

// The width of a PCBoard description line, and where it stands.
constexpr std::size_t kPcboardWidth = 45;
constexpr std::size_t kPcboardColumn = 34;

// The lines of `archive` in `format`, without line ends: one, or with
// pcboard a long description's rest on continuation lines (31 blanks, "|",
// a blank), which PCBoard and the readers of its layout join.  Unless
// `one_line`, a form that blurber --from reads back as it is: a text that
// would be taken for columns on a line of its own after the name, and in
// pcboard a word longer than a line not cut.  In `reads_back`, when
// given: whether blurber --from reads the lines back as they were meant.
std::vector<std::string> list_lines(ListFormat format, const ListedArchive& archive, bool utf8,
                                    bool* reads_back = nullptr);

// What of `archive` the readers of `format` cannot take as meant, each to
// follow "N archives " in a warning: a name of more than twelve
// characters, or with one other than ASCII letters, digits and _-!#.
// (files.bbs, pcboard: descript.ion carries it); a description that
// begins with a date, or with no letter before its first blank, which
// readers take for a column (files.bbs, pcboard); a description longer
// than a PCBoard line.
std::vector<std::string> layout_problems(ListFormat format, const ListedArchive& archive,
                                         bool utf8);
