// Text from outside (a file or member name, an archiver's words, a
// description) made safe to show: no byte of it can steer a terminal (a
// C1 CSI, 0x9B, no more than an ESC).  Every way of showing it stands here,
// one function a purpose, each different from the others on purpose:
//   shown_in_message        a message on standard error: octal escapes
//   shown_name              the same, for pkzip and pkunzip
//   shown_on_screen         the interactive screen: glyphs or "?"
//   shown_description       a description in the locale's character set
//   shown_list_line         a line of a file list that goes to a terminal
//   holds_terminal_control  whether a name can be listed at all
#pragma once

#include <string>
#include <string_view>

// A C0 control byte or DEL: what a plain screen, and a file list outside
// UTF-8, show as "?".
inline bool is_control(unsigned char b) { return b < 0x20 || b == 0x7F; }

// `text` as a message on standard error shows it: every byte that is not
// part of a printable character in the locale (LC_CTYPE) as "\ooo":
// control characters, C1 controls in any encoding, and bytes that are no
// character at all.  A backslash stays as it is.  Nothing is lost, so that
// the name in a message can be told from any other.
std::string shown_in_message(std::string_view text);

// `name` as shown_in_message shows it, for a program that has not taken
// the locale: the locale's character type is taken the first time a name
// is shown, so that a run of pkzip or pkunzip that says nothing never
// loads it.
std::string shown_name(std::string_view name);

// Where a piece of text comes from, which decides how a terminal is shown
// it.  Text from outside never reaches a terminal as control codes.
enum class Origin {
  program,      // the program's own text, code page 437
  cp437_text,   // code page 437 text from outside: a description read back
  system_name,  // a name of this system from outside: the archive's name
};

// What kind of terminal standard output is, if it is one.
enum class Screen { none, plain, utf8 };

// `text` from outside as `screen` is to be shown it, line feeds as CR LF,
// as the screen of DOS showed it: control bytes (0x00 to 0x1F but the line
// feed, and 0x7F) become the code page 437 glyphs they stand for on a UTF-8
// terminal and "?" on a plain one.  On a UTF-8 terminal a system name that
// is valid UTF-8 is shown as UTF-8 (its controls as above, the C1 controls
// U+0080 to U+009F as "?"); other text as code page 437 (shown_description).
// On a plain terminal a system name's bytes 0x80 to 0x9F are "?" too.  A
// file or pipe (Screen::none), and the program's own text, get every byte.
std::string shown_on_screen(std::string_view text, Origin origin, Screen screen);

// A description (code page 437) in the locale's character set, as a file
// list holds it and as the screen shows it: in UTF-8 each byte as its
// character, control bytes as their glyphs, so that the way back
// (description_from_locale) gives every byte again; in any other character
// set the bytes as they are, control bytes as "?".  A line feed too: the
// screen shows a description's lines one by one.
std::string shown_description(std::string_view cp437, bool utf8);

// A line of a file list as it may reach a terminal, when the list goes to
// one: control bytes, and unless `utf8` (a list in UTF-8, whose C1
// controls are refused in names and never made of a description) bytes
// 0x80 to 0x9F, which an 8-bit terminal takes for C1 controls (0x9B is
// CSI), as "?".  Only a terminal gets it: a file gets the list's bytes.
std::string shown_list_line(std::string_view line, bool utf8);

// True when `name` holds a control character a terminal may act on: C0
// and DEL, a C1 control written in UTF-8 (U+0080 to U+009F), or a raw byte
// 0x80 to 0x9F that is no part of a UTF-8 character (0x9B is the 8-bit
// CSI).  A file list refuses such a name instead of showing it otherwise.
// With `cp437_bytes`, a raw byte that is no part of a UTF-8 character is
// a letter of code page 437, as in a DOS upload's name (CAF\x82.ZIP), and
// is not refused: for a name that is never written to a terminal raw.
bool holds_terminal_control(std::string_view name, bool cp437_bytes = false);
