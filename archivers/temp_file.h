// A new file next to the one it will become, that does not outlive a
// failure: it is removed when dropped unfinished, and on SIGINT, SIGTERM,
// SIGHUP or SIGQUIT while it exists.
#pragma once

#include <string>

#include "services/unique_fd.h"

class TempFile {
 public:
  // Creates a hidden, uniquely named file (mode 0600) in the directory of
  // `target`, named ".TARGET.<kind>-XXXXXX" so that it is never taken for
  // anything else; valid() tells whether that worked.
  TempFile(const std::string& target, const std::string& kind);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { discard(); }

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // Closes the descriptor, reporting a failed close (a late write error).
  bool close();
  // Gives the file the name `target`, which must not exist yet: nothing is
  // ever overwritten.
  bool link_as_target();
  // Removes the file, if it is still there.
  void discard();

 private:
  std::string target_;
  std::string name_;
  UniqueFd fd_;
  int slot_ = -1;  // its removal on a fatal signal
};

// Removes the temporary files of `kind` for `target` that a killed run left
// behind.  Only safe while nothing else can be making one: pkzip calls it
// holding the archive's lock.
void remove_stale_temp_files(const std::string& target, const std::string& kind);

// The directory that holds `path` ("." for a bare name).
std::string directory_of(const std::string& path);

// Syncs the directory that holds `path`, so that a rename in it is on disk.
bool sync_directory_of(const std::string& path);

// What the temporary files of `kind` for `target` are named before their
// six unique characters: "DIR/.TARGET.<kind>-".
std::string temp_file_prefix(const std::string& target, const std::string& kind);
