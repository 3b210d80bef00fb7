// The small rules of text that the file-area files share: blanks.  What
// a control byte is stands in services/shown_text.h.
#pragma once

#include <string_view>

// A blank of a file list: a space or a tab.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// `text` without blanks at either end.
inline std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}
