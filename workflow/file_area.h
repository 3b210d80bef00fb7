// File areas: a directory of archives described all at once.  The rules
// that "blurber --list" and "blurber --from" share: which archives a
// directory holds, how a name and a description stand on one line of a
// file list (the FILES.BBS layout: the name, blanks, the description), how
// code page 437 meets the locale's character set, and how every archive is
// read through pkunzip.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/archiver_calls.h"  // kMaxDescription, and how archives are read

// The width of the name field of a file list.
constexpr std::size_t kListNameWidth = 12;

// Takes the character set from the environment (LC_CTYPE); true when it is
// UTF-8.
bool take_locale_charset();

// --- Names ---

// The archives of the current directory: every regular file whose name
// ends in ".zip" in any letter case, sorted by name (bytes).
std::vector<std::string> archives_here();

// The file an archive name stands for: the file of that name when there is
// one, else as the interactive run finds it (a to z upper-cased, ".ZIP"
// appended unless present, any letter case on disk).
std::string find_archive(std::string_view name);

// Why the archivers cannot be asked to read `path`, or "" when they can.
std::string why_not_readable(std::string_view path);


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

// What a line of a file list says.
struct ListLine {
  enum class Kind {
    skipped,    // empty, a continuation line, or a name without a description
    entry,      // a name and its description
    malformed,  // a quoted name that is not well formed; `why` says how
  };
  Kind kind = Kind::skipped;
  std::string name;
  std::string text;  // in the locale's character set, blanks at both ends removed
  std::string why;
};

// Reads one line (without its line feed; a CR before it and trailing
// blanks are dropped).
ListLine parse_list_line(std::string_view line);

// --- Descriptions ---

// Code page 437 text as the locale shows it, as the screen shows it: in
// UTF-8 each byte as its character, control bytes as their glyphs; in any
// other character set the bytes as they are, control bytes as "?".
std::string description_for_locale(std::string_view cp437, bool utf8);

// The way back: `text` in the locale's character set as code page 437
// (glyphs of control bytes included, but not those of the bytes a first
// line cannot hold: LF, CR, Ctrl-Z).  Nothing, and in `why` the reason,
// when a character has no byte or the text is longer than kMaxDescription.
std::optional<std::string> description_from_locale(std::string_view text, bool utf8,
                                                   std::string& why);

// True when the stored description `stored` already is `wanted`, as far as
// a file list can tell: blanks at either end of `stored` make no
// difference, and outside UTF-8 a "?" stands for the control byte that was
// listed as "?".
bool same_description(std::string_view stored, std::string_view wanted, bool utf8);

// The first line of a FILE_ID.DIZ with something other than blanks: CRs
// dropped, the text ending at a Ctrl-Z, without blanks at either end, cut
// to kMaxDescription characters.  Empty when there is none.
std::string diz_first_line(std::string_view bytes);

// --- The two modes ---

// "blurber --list [--diz] [ARCHIVE...]": one line per archive on standard
// output; ends the program.
[[noreturn]] void list_mode(int argc, char** argv);

// "blurber --from FILE": gives each archive of the file list its
// description; ends the program.
[[noreturn]] void from_mode(int argc, char** argv);
