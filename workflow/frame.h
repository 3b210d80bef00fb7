// The pieces of screen text the review and the entry share.
#pragma once

// Two line breaks, the top rule of the description's width (kMaxDescription), a line
// break and one blank: what follows starts under the rule's first dash.
void write_description_frame();

// Reads keys until Enter or Esc; true for Enter.  Every other key is
// passed over, and nothing is shown.
bool wait_for_enter_or_esc();
