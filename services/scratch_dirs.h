// Private places for the files an archiver is given or leaves: a hidden
// directory ".blurber-XXXXXX" in the current directory with one
// subdirectory per place, "0", "1", ...  Nobody else's file can stand in
// the way of a description file there, and nothing of the user's is
// touched.  The
// directory goes with everything in it when the object goes, and when a
// fatal signal ends the program (fatal_signals.h).
#pragma once

#include <cstddef>
#include <string>

// Removes the directories ".blurber-XXXXXX" of this user's that a killed
// run left in the current directory.  Only safe while no other run can be
// using one: the caller holds the directory's lock (directory_lock.h).
void remove_stale_scratch_dirs();

class ScratchDirs {
 public:
  // Makes the directory (mode 0700) and `places` subdirectories; valid()
  // tells whether that worked, and error() why not.
  explicit ScratchDirs(std::size_t places);
  // Removes the directory with everything in it.
  ~ScratchDirs();
  ScratchDirs(const ScratchDirs&) = delete;
  ScratchDirs& operator=(const ScratchDirs&) = delete;

  bool valid() const { return !base_.empty(); }
  const std::string& error() const { return error_; }
  // The subdirectory of place `place`, relative to the current directory.
  std::string place(std::size_t place) const;
  // Removes everything in place `place`; false when something stays.
  bool empty_place(std::size_t place) const;

 private:
  // Removes the directory with what it holds, and its registration.
  void remove_all();
  std::string base_;
  int signal_slot_ = -1;  // the fatal-signal service's slot for base_
  std::string error_;
};
