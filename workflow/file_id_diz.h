// FILE_ID.DIZ, the description file that many archives carry for boards:
// what of it can stand for a missing description.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The lines of a FILE_ID.DIZ (code page 437) that hold a letter or a
// digit, lines of art alone passed over: CRs dropped, the text ending at a
// Ctrl-Z, blanks, box drawing and other glyphs trimmed from each line's
// ends, each cut at a word boundary to kMaxDescription characters.  The
// first stands for a missing description; PCBoard's layout lists them all.
std::vector<std::string> diz_lines(std::string_view bytes);
