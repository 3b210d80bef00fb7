// Many command lines through the command interpreter, several at a time,
// each in a directory of its own: for storing the descriptions of a whole
// file area without waiting on one archiver after another.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Runs `count` commands, at most `width` (1 to kForwardedGroups) at once.
// Command `index` is the line `command_for(index, place)` (which may ready
// the place for it), started as
// start_command starts one (same interpreter, environment and ">nul"), in
// the directory `directory_for(place)` of the place it was given (0 to
// width - 1).  `finished(index, place, status)` is called as each ends,
// before its place takes the next command; status as run_command gives it
// (-1 when it could not be started, errno then saying why).
//
// A fatal signal that arrives meanwhile is met as `on_signal` says; the
// signal that arrived is given back with OnFatalSignal::let_finish, else 0.
enum class OnFatalSignal {
  // Sent on to every command running (fatal_signals.h); no command starts
  // after it, and once those running have ended the program ends by the
  // signal, with the clean-up the fatal-signal service was given.
  end_all,
  // Held: no command starts after it, those running finish, and the
  // caller, told which signal it was, ends the program by it.
  let_finish,
};
int run_commands_in_parallel(std::size_t count, std::size_t width,
                             const std::function<std::string(std::size_t index, std::size_t place)>&
                                 command_for,
                             const std::function<std::string(std::size_t place)>& directory_for,
                             const std::function<void(std::size_t index, std::size_t place,
                                                      int status)>& finished,
                             OnFatalSignal on_signal = OnFatalSignal::end_all);
