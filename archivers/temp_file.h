// Temporary files beside the file they will become, that do not outlive a
// failure: removed when dropped unfinished, on SIGINT, SIGTERM, SIGHUP or
// SIGQUIT while they exist, and by the next run when a kill left them.
#pragma once

#include <string>

#include "archivers/file_ops.h"

// The one maker of our temporary files: a new file (mode 0600, no link
// followed) named "DIR/.TARGET.<kind>-XXXXXX" beside `target`, so that it
// is never taken for anything else, made through `ops` and registered at
// once for removal on a fatal signal.  Its name in `name` and its slot in
// `slot` (for forget_on_fatal_signal); an invalid descriptor, errno set,
// when it cannot be made.
OpsFd make_temp_file(FileOps& ops, const std::string& target, const std::string& kind,
                     std::string& name, int& slot);

class TempFile {
 public:
  // Creates a temporary file for `target` (make_temp_file) on the real
  // file system; valid() tells whether that worked.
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
  OpsFd fd_;
  int slot_ = -1;  // its removal on a fatal signal
};

// The one temporary file of `kind` for `target` that only a holder of the
// target's exclusive lock makes: "DIR/.TARGET.<kind>", made as
// make_temp_file makes one.  One there already was left by a killed run,
// and is removed first.
OpsFd make_locked_temp_file(FileOps& ops, const std::string& target, const std::string& kind,
                            std::string& name, int& slot);

// Removes the file of `kind` for `target` that make_locked_temp_file makes
// and a killed run left: one lookup, no scan of the directory, and the
// directory's lock taken only when one is there.  Only safe while nothing
// else can be making one: pkzip and pkunzip call it holding the archive's
// lock.
void remove_stale_temp_file(const std::string& target, const std::string& kind);
