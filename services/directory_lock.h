// One blurber at a time in a directory: runs in one directory share its
// desc.sdi.
#pragma once

#include "services/unique_fd.h"

// An exclusive lock on the current directory, held while the descriptor
// given is open; waits while another run holds it, calling `waiting` once
// before the wait.  An invalid descriptor when the directory cannot be
// locked.
UniqueFd lock_current_directory(void (*waiting)());
