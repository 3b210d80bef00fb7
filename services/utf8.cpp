/*
 * Decodes UTF-8 a character at a time: the lead byte gives the length, utf8_at checks and joins
 * the bytes, and valid_utf8 steps through a text by those lengths.
 */
#include "services/utf8.h"

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they begin nothing here.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

long utf8_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The caller must keep `at` below text.size(); only the bytes after the lead are checked against
  // the end.
  const unsigned char lead = byte(at);
  length = utf8_length(lead);
  if (length == 0) return -1;
  if (length == 1) return lead;
  static const unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  long cp = lead & kLeadBits[length];
  if (at + length > text.size()) return -1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return -1;
    // For C3 A9 the lead leaves 3, and 3 << 6 | 0x29 gives 0xE9.
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  // The smallest code point that needs each length: E0 80 80 decodes to 0, below 0x800, and is
  // refused.
  const long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t at = 0, length = 0; at < text.size(); at += length)
    if (utf8_at(text, at, length) < 0) return false;
  return true;
}
