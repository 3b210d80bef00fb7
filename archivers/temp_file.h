// A new file next to the one it will become, that does not outlive a
// failure: it is removed when dropped unfinished, and on SIGINT, SIGTERM or
// SIGHUP while it exists.
#pragma once

#include <string>

#include "services/unique_fd.h"

class TempFile {
 public:
  // Creates a hidden, uniquely named file (mode 0600) in the directory of
  // `target`; valid() tells whether that worked.
  explicit TempFile(const std::string& target);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { discard(); }

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // Closes the descriptor, reporting a failed close (a late write error).
  bool close();
  // Puts the file in the place of `target`, replacing what is there.
  bool replace_target();
  // Gives the file the name `target`, which must not exist yet: nothing is
  // ever overwritten.
  bool link_as_target();
  // Removes the file, if it is still there.
  void discard();

 private:
  std::string target_;
  std::string name_;
  UniqueFd fd_;
};

// Syncs the directory that holds `path`, so that a rename in it is on disk.
bool sync_directory_of(const std::string& path);
