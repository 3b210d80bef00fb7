// The one UTF-8 decoder: for names shown, keys typed, and file lists read
// and written.
#pragma once

#include <cstddef>
#include <string_view>

// The length of the UTF-8 character that begins with byte `lead`; 0 when
// no valid character begins with it.
std::size_t utf8_length(unsigned char lead);

// The code point of the valid UTF-8 character at `at` in `text`, and its
// length in `length`; -1 when the bytes there are no valid character.
long utf8_at(std::string_view text, std::size_t at, std::size_t& length);

// True when `text` is valid UTF-8 throughout.
bool valid_utf8(std::string_view text);
