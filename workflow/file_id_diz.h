// FILE_ID.DIZ, the description file that many archives carry for boards:
// what of it can stand for a missing description.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The lines of a FILE_ID.DIZ (code page 437) that hold text: CR, LF and
// CR LF each end a line and a Ctrl-Z ends the text; ANSI escape sequences
// are removed (a cursor move forward becomes blanks, one to another line
// ends the line), so no ESC byte is left; lines of art alone (blocks, box
// drawing, rules of "-", "=", "*") are passed over; frames are trimmed from
// each line's ends: blanks, box drawing and other glyphs always, ASCII
// frames ("|", "+", "*", "#", "=", "~", "-") where both ends carry one.
// Each is cut at a word boundary to kMaxDescription characters.  The first
// stands for a missing description; PCBoard's layout lists them all.
std::vector<std::string> diz_lines(std::string_view bytes);
