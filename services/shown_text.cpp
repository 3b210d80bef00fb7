#include "services/shown_text.h"

#include <cwchar>
#include <cwctype>

std::string shown_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  std::mbstate_t state{};
  for (std::size_t at = 0; at < text.size();) {
    wchar_t wide = 0;
    const std::size_t length = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
    // A C1 control (U+0080 to U+009F) is no printable character, whatever
    // the C library of a locale says of it.
    if (length != 0 && length <= text.size() - at && std::iswprint(static_cast<wint_t>(wide)) &&
        !(wide >= 0x80 && wide <= 0x9F)) {
      shown.append(text, at, length);
      at += length;
      continue;
    }
    state = std::mbstate_t{};
    const auto byte = static_cast<unsigned char>(text[at]);
    shown += '\\';
    shown += static_cast<char>('0' + (byte >> 6));
    shown += static_cast<char>('0' + ((byte >> 3) & 7));
    shown += static_cast<char>('0' + (byte & 7));
    ++at;
  }
  return shown;
}
