// A whole file list as --from reads it: its character set and its dialect
// decided from all of its bytes, its header and rule lines set aside, and
// each entry's description as its sysop meant it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/list_dialect.h"

// The character set of a list: decided from its bytes, or forced.
enum class ListCharset { detect, utf8, cp437 };

// What the reader is told, and what it asks of the file area.
struct ReadingRules {
  std::optional<Dialect> dialect;  // forced (--format), or decided from the list
  ListCharset charset = ListCharset::detect;
  // True when the area holds a file a word alone may name (the word, or
  // the word as an archive name): else such a word is a header.
  std::function<bool(std::string_view)> names_a_file;
};

// One entry of a list.
struct ListEntry {
  std::size_t line_number = 0;
  std::string name;  // as the list gives it
  // Its description in the list's character set: its first line, and the
  // lines after it joined by single blanks while they fit in a description.
  std::string text;
};

// A line that could not be read, and why.
struct BadLine {
  std::size_t line_number = 0;
  std::string why;
};

// What a list holds.
struct ReadList {
  bool utf8 = false;  // its character set: UTF-8, else code page 437
  Dialect dialect = Dialect::plain;
  std::vector<ListEntry> entries;  // in order, a name alone with an empty text
  std::vector<BadLine> bad;
};

// The character set of `bytes`: UTF-8 when they begin with a byte-order
// mark, or are valid UTF-8 with characters beyond ASCII; else code page 437.
bool list_is_utf8(std::string_view bytes);

// Reads `bytes`, a whole list (a byte-order mark at its start skipped).
// Lines end in LF, CR LF or CR.  Empty lines, comments (";"), rules (a
// word of "-", "=", "*" or "_" alone), headers (a word with no extension
// that names no file, or a line before the first entry that starts with a
// blank) are no entries, and the continuation lines after them belong to
// none.
ReadList read_list(std::string_view bytes, const ReadingRules& rules);
