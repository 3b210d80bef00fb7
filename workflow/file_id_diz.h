// FILE_ID.DIZ, the description file that many archives carry for boards:
// what of it can stand for a missing description.
#pragma once

#include <string>
#include <string_view>

// The first line of a FILE_ID.DIZ with something other than blanks: CRs
// dropped, the text ending at a Ctrl-Z, without blanks at either end, cut
// to kMaxDescription characters.  Empty when there is none.
std::string diz_first_line(std::string_view bytes);
