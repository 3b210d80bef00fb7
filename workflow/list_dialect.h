// The dialects of the file lists that boards, CD-ROMs and sysops wrote:
// what stands between an entry's name and its description, and how a
// list's dialect is decided from all of its lines at once, as a board
// decides it, never line by line.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// What follows the name on an entry's line.
enum class Dialect {
  plain,         // FILES.BBS: blanks, the description
  counter,       // a download counter: "[0]", "[00]", then the description
  dated,         // a date: MM/DD/YY, MM-DD-YY (or the year in four digits)
  sized,         // a size: "27K", "1.2M", "27648", perhaps a date after it
  pcboard,       // PCBoard's size and date columns: "12345  12-24-96"
  dir,           // a size/date line, "12/15/2010 06:34 PM  11258 Bytes",
                 // its description on the lines after it
  descript_ion,  // 4DOS: the name (quoted with a blank), a blank, the description
};

// The dialect --format names ("files.bbs", "counter", "dated", "sized",
// "pcboard", "dir", "descript.ion"); false for any other name.
bool parse_dialect(std::string_view name, Dialect& dialect);
const char* dialect_name(Dialect dialect);

// `rest` (a line after its name, blanks at both ends removed) past the
// columns of `dialect`, with the blanks after them; `rest` itself when it
// does not begin with them.
std::string_view past_columns(std::string_view rest, Dialect dialect);

// True when `rest` begins with the columns of `dialect` (plain and
// descript.ion have none: always true).
bool has_columns(std::string_view rest, Dialect dialect);

// The count of entry lines that begin with each dialect's columns, taken
// one line at a time, so that a list is decided without keeping its lines.
struct DialectVotes {
  std::size_t lines = 0;      // every entry line with text after its name
  std::size_t with[7] = {};   // by Dialect: how many begin with its columns
  bool quoted = false;        // a name in double quotes was seen
  void vote(std::string_view rest);
  // Of the dialects with columns, the one at least half of the lines begin
  // with (the most specific on a tie); else descript.ion when a name was
  // quoted; else plain.
  Dialect decided() const;
};

// The dialect of a list whose entry lines, after their names, are
// `rests`: of the dialects with columns, the one at least half of them
// begin with (the most specific on a tie), else plain.  So a description
// that merely looks like columns in a plain list stays as it is.
Dialect decide_dialect(const std::vector<std::string_view>& rests);
