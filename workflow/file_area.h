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

// The width of the name field of a file list, and the longest description.
constexpr std::size_t kListNameWidth = 12;
constexpr std::size_t kMaxDescription = 60;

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

// --- Reading archives ---

// What pkunzip found in one archive.
struct ArchiveContents {
  bool read = false;  // false: `why` says what went wrong
  std::string why;
  std::optional<std::string> description;  // the first line, at most 60 characters, no LF
  std::string diz_line;                    // with FILE_ID.DIZ asked for: its first line
  std::string note;  // read, but a member failed: pkunzip's reason
};

// Reads the description (and, with `with_diz`, the first line of
// FILE_ID.DIZ) of each of `paths`, several archives at once, each through
// "pkunzip NAME desc.sdi >nul" run by the command interpreter in a place
// of its own (ScratchDirs).  A fatal signal meanwhile ends the archivers
// and then the program, the places removed.  When those places cannot be
// made, nothing is read and `no_place` says why.
void read_archives(const std::vector<std::string>& paths, bool with_diz,
                   std::vector<ArchiveContents>& contents, std::string& no_place);

// --- What became of a store ---

// What an archive holds once pkzip, asked to store a description in it,
// did not end well.
enum class StoreOutcome {
  stored,     // the description asked for
  unchanged,  // the description it held before, or still none
  not_known,  // something else, or it cannot be read
};

struct AfterStore {
  StoreOutcome outcome = StoreOutcome::not_known;
  std::string words;  // what became of the archive, to follow pkzip's reason
  bool read = false;  // the archive was read again: `now` is what it holds
  std::optional<std::string> now;
};

// Says what became of archive `path` after the add command that was to
// store `wanted` ended with run_command's `status`, not 0.  When nothing
// ran (-1), or the interpreter could not run pkzip (127, 126), the archive
// is as it was.  Otherwise, a signal or a failure having ended pkzip at any
// point of its work, the archive is read again, as read_archives reads it,
// and its description now is compared with `wanted` and with `before`, the
// one it held (nothing: none).  A `wanted` that it held already counts as
// stored.
AfterStore after_failed_store(const std::string& path, int status, std::string_view wanted,
                              const std::optional<std::string>& before);

// --- The two modes ---

// "blurber --list [--diz] [ARCHIVE...]": one line per archive on standard
// output; ends the program.
[[noreturn]] void list_mode(int argc, char** argv);

// "blurber --from FILE": gives each archive of the file list its
// description; ends the program.
[[noreturn]] void from_mode(int argc, char** argv);
