// What a description is, wherever the program meets one: one line of code
// page 437 text, at most kMaxDescription characters, that an archive
// carries as the first line of its member desc.sdi.  desc.sdi is an MS-DOS
// text file: written with CR LF line ends, and read with its CRs dropped up
// to its first line feed, its first Ctrl-Z or a zero byte.  In a file list
// and on a UTF-8 screen a description meets the locale's character set:
// shown_description (shown_text.h) takes it there, description_from_locale
// (workflow/code_pages.h) back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest description, in characters (bytes of code page 437).
inline constexpr std::size_t kMaxDescription = 60;

// Ctrl-Z, where MS-DOS text mode ends a file's text.
inline constexpr char kCtrlZ = 0x1A;

// True for a byte that no first line can hold, so that no description
// holds it: LF (which ends it), CR (which reading drops) and Ctrl-Z.
inline bool first_line_cannot_hold(char c) { return c == '\n' || c == '\r' || c == kCtrlZ; }

// `text` with every line feed as CR LF, as MS-DOS text mode writes it: in
// desc.sdi, and in everything the console shows.
std::string dos_line_ends(std::string_view text);

// Takes the bytes of `block` into `line` by the text-mode rules of a first
// line: CRs dropped, the line ended by a line feed (kept) or a Ctrl-Z, or
// once it holds `limit` characters.  True once it has ended.
bool take_first_line_text(std::string_view block, std::size_t limit, std::string& line);

// `line`, which take_first_line_text filled, cut at its first zero byte:
// a first line ends there too.
std::string cut_at_zero(std::string line);
