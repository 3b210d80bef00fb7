// FILE_ID.DIZ, the description file that many archives carry for boards:
// what of it can stand for a missing description.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The first line of a FILE_ID.DIZ (code page 437) that holds a letter or
// a digit, lines of art alone passed over: CRs dropped, the text ending at
// a Ctrl-Z, blanks, box drawing and other glyphs trimmed from its ends,
// cut at a word boundary to kMaxDescription characters.  Empty when there
// is none.
std::string diz_first_line(std::string_view bytes);

// Every line of a FILE_ID.DIZ that holds a letter or a digit, each as
// diz_first_line takes the first: what PCBoard's layout lists of it.
std::vector<std::string> diz_lines(std::string_view bytes);
