// Removal of a directory with everything in it, by async-signal-safe calls
// only and without taking memory, so that the fatal-signal handler can
// clear away a directory of the program's own making as well as the
// program's ordinary course can.
#pragma once

// Removes everything in directory `path`, leaving the directory; a
// symbolic link is removed, never followed.  Goes at most a few levels
// down.  False when something is left.
bool empty_directory(const char* path);

// Removes directory `path` and everything in it, as empty_directory
// empties it; a `path` that is a symbolic link is not followed.  False
// when something is left.
bool remove_tree(const char* path);
