// A fixed-width text field: a zero-terminated string in a character array
// of Width bytes, so it holds at most Width - 1 characters.  Every way of
// changing it checks the width first and refuses (leaving the field as it
// was) when the result would not fit; the array can never be overrun.
#pragma once

#include <cstddef>
#include <string_view>

template <std::size_t Width>
class TextField {
  static_assert(Width >= 1, "a field needs room for its terminator");

 public:
  // The most characters the field can hold.
  static constexpr std::size_t capacity = Width - 1;

  TextField() { chars_[0] = '\0'; }

  // Replaces the contents with `text`; false (field unchanged) when it does
  // not fit.
  bool assign(std::string_view text) {
    if (text.size() > capacity) return false;
    length_ = 0;
    chars_[0] = '\0';
    return append(text);
  }

  // Adds `text` at the end; false (field unchanged) when it does not fit.
  bool append(std::string_view text) {
    if (text.size() > capacity - length_) return false;
    for (char c : text) chars_[length_++] = c;
    chars_[length_] = '\0';
    return true;
  }

  std::string_view view() const { return {chars_, length_}; }
  const char* c_str() const { return chars_; }
  std::size_t size() const { return length_; }

 private:
  char chars_[Width];
  std::size_t length_ = 0;
};
