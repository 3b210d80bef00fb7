// The private places ".blurber-XXXXXX" (a subdirectory per description
// file) that earlier versions of blurber --from made in the current
// directory, and that a killed run of one may have left.
#pragma once

// Removes the directories ".blurber-XXXXXX" of this user's that a killed
// run left in the current directory.  Only safe while no other run can be
// using one: the caller holds the directory's lock (directory_lock.h).
void remove_stale_scratch_dirs();
