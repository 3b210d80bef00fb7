// How code page 437, in which an archive holds its description, meets the
// locale's character set, in which a file list is written and read.  The
// way there is shown_description (services/shown_text.h), which the screen
// shows a description by too; the ways back stand here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// What becomes of a text longer than a description: it fails, saying
// where the cut would fall, or it is cut (cut_description).
enum class TooLong { fails, cut };

// Takes the character set from the environment (LC_CTYPE); true when it is
// UTF-8.
bool take_locale_charset();

// The way back from shown_description: `text` in the locale's character
// set as code page 437 (glyphs of control bytes included, but not those of
// the bytes a first line cannot hold: LF, CR, Ctrl-Z).  Nothing, and in `why` the reason,
// when a character has no byte or the text is longer than kMaxDescription
// (every problem at once: each character, and the length).
std::optional<std::string> description_from_locale(std::string_view text, bool utf8,
                                                   std::string& why,
                                                   TooLong too_long = TooLong::fails);

// A description of a list in code page 437 (--cp437), its bytes as they
// are: nothing, and in `why` the reason, when it holds a byte a first line
// cannot hold (LF, CR, Ctrl-Z) or is longer than kMaxDescription.
std::optional<std::string> description_from_cp437(std::string_view text, std::string& why,
                                                  TooLong too_long = TooLong::fails);

// `cp437` cut to a description: at its last blank before the 61st
// character (at the 60th when there is none), blanks at its end removed.
std::string cut_description(std::string_view cp437);

// True when the stored description `stored` already is `wanted`, as far as
// a file list can tell: blanks at either end of `stored` make no
// difference, and outside UTF-8 a "?" stands for the control byte that was
// listed as "?".
bool same_description(std::string_view stored, std::string_view wanted, bool utf8);

// `name` (the system's bytes) in code page 437, for a list in it: a UTF-8
// name's characters as their bytes, a name that is not UTF-8 (from MS-DOS
// already) as it is; nothing when a character has no byte.
std::optional<std::string> name_in_cp437(std::string_view name);
