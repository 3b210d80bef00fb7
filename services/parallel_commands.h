// Many command lines through the command interpreter, several at a time,
// each in a directory of its own: for reading every archive of a file area
// without waiting on one archiver after another.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Runs `count` commands, at most `width` at once.  Command `index` is the
// line `command_for(index)`, run as run_command runs one (same interpreter,
// environment and ">nul"), in the directory `directory_for(place)` of the
// place it was given (0 to width - 1).  `finished(index, place, status)` is
// called as each ends, before its place takes the next command; status as
// run_command gives it.
//
// While the commands run, SIGINT, SIGTERM, SIGHUP and SIGQUIT are taken by
// this function: the commands running are ended (SIGTERM to each one's
// process group) and waited for, and the signal's number is returned for
// the caller to clean up and end by it.  Otherwise 0 once all have ended.
int run_commands_in_parallel(std::size_t count, std::size_t width,
                             const std::function<std::string(std::size_t index)>& command_for,
                             const std::function<std::string(std::size_t place)>& directory_for,
                             const std::function<void(std::size_t index, std::size_t place,
                                                      int status)>& finished);

// Ends the program by signal `sig`, as it would have ended had nothing
// taken the signal.
[[noreturn]] void end_by_signal(int sig);
