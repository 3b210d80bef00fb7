/*
 * Draws the rule above a description and waits for a deciding key.
 */
#include "workflow/frame.h"

#include <string>

#include "services/console.h"
#include "services/description.h"

void write_description_frame() {
  std::string rule = "\n\n\xDA";
  // The two corners come on top of this width.
  rule.append(kMaxDescription, '\xC4');
  rule += "\xBF\n ";
  write_text("%s", {rule});
}

bool wait_for_enter_or_esc() {
  KeyWait wait;  // raw mode once for the whole wait
  for (;;) {
    const int key = read_key();
    // Key 27 is Esc, 13 is Enter.
    if (key == 27) return false;
    if (key == 13) return true;
  }
}
