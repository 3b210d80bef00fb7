// Code page 437, the PC's character set, against Unicode.  The program's
// texts and descriptions are code page 437 bytes; a UTF-8 terminal shows
// and types them through these two conversions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Appends the UTF-8 form of code page 437 byte `byte` (0x80 to 0xFF) to
// `out`; bytes below 0x80 are appended unchanged.
void append_cp437_as_utf8(unsigned char byte, std::string& out);

// Appends the UTF-8 form of the glyph that code page 437 shows for control
// byte `byte` (0x00 to 0x1F and 0x7F: ☺ for 0x01, ← for ESC, ⌂ for DEL).
void append_cp437_glyph_as_utf8(unsigned char byte, std::string& out);

// The code page 437 byte for Unicode code point `code_point`: ASCII from
// 0x20 to 0x7E as itself, and the 128 characters of 0x80 to 0xFF.  Nothing
// for control characters and for characters the code page lacks.
std::optional<unsigned char> cp437_from_unicode(std::uint32_t code_point);

// As cp437_from_unicode, and also the control byte whose glyph
// append_cp437_glyph_as_utf8 shows as `code_point` (0x01 for ☺, 0x7F for ⌂):
// the way back from a text shown with glyphs.
std::optional<unsigned char> cp437_from_glyph(std::uint32_t code_point);
