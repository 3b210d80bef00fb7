// Private places for files taken out of archives: a hidden directory
// ".blurber-XXXXXX" in the current directory with one subdirectory per
// place, "0", "1", ...  Nobody else's file can stand in the way of an
// archiver's output there, and nothing of the user's is touched.
#pragma once

#include <cstddef>
#include <string>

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
  // Removes every file in place `place`; false when one stays.
  bool empty_place(std::size_t place) const;

 private:
  // Removes the places and the directory, with what they hold.
  void remove_all();
  std::string base_;
  std::size_t places_ = 0;
  std::string error_;
};
