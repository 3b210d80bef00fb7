// How a name and a description stand on one line of a file list: the
// FILES.BBS layout, the name in a field of twelve characters, blanks, the
// description.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// What a line of a file list says.  The layouts boards keep are told
// apart line by line: FILES.BBS (a name, blanks, the description),
// PCBoard's (the name, the size, the date MM-DD-YY, the description) and
// DESCRIPT.ION (a name with a blank or a quote in double quotes).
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
