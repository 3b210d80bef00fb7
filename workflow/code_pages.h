// How code page 437, in which an archive holds its description, meets the
// locale's character set, in which a file list is written and read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Takes the character set from the environment (LC_CTYPE); true when it is
// UTF-8.
bool take_locale_charset();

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

// A description of a list in code page 437 (--cp437), its bytes as they
// are: nothing, and in `why` the reason, when it holds a byte a first line
// cannot hold (LF, CR, Ctrl-Z) or is longer than kMaxDescription.
std::optional<std::string> description_from_cp437(std::string_view text, std::string& why);

// True when the stored description `stored` already is `wanted`, as far as
// a file list can tell: blanks at either end of `stored` make no
// difference, and outside UTF-8 a "?" stands for the control byte that was
// listed as "?".
bool same_description(std::string_view stored, std::string_view wanted, bool utf8);
