// Text from outside (a file or member name, an archiver's words) made safe
// to show on a terminal: whatever is not a printable character in the
// locale's character set is written as octal escapes, so that no byte of
// it can steer the terminal (a C1 CSI, 0x9B, no more than an ESC).
#pragma once

#include <string>
#include <string_view>

// `text` with every byte that is not part of a printable character in the
// locale (LC_CTYPE) as "\ooo": control characters, C1 controls in any
// encoding, and bytes that are no character at all.  A backslash stays as
// it is.
std::string shown_text(std::string_view text);
