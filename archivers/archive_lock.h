// One writer at a time on an archive: pkzip holds an exclusive flock on the
// archive file from open to the end, pkunzip a shared one.  A waiting run
// then works on the archive as the run before it left it.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "services/unique_fd.h"

// When open_locked looks at the name again once it holds the lock.
enum class NameCheck {
  kAlways,
  // Only after a wait: a shared lock had at once is kept as it is.  For a
  // reader that only reads, and does nothing that holding the archive's
  // lock would allow (such as removing a new copy left beside it): the
  // file it holds may be one that a new copy replaced a moment before,
  // whose bytes are still whole, as no update writes a file in place
  // without its exclusive lock.
  kAfterAWait,
};

// Opens `path` with `open_flags` and takes a flock on it (exclusive or
// shared), waiting for any holder.  If meanwhile the name came to stand for
// another file (an update replaced it), that file is opened and locked
// instead (but see NameCheck).  `waited` is called once, before the first
// wait, so the caller can say why it stops.  With `status`, the file's
// status as it was locked.  An invalid descriptor on failure, with errno
// set.
UniqueFd open_locked(const std::string& path, int open_flags, bool exclusive,
                     const std::function<void()>& waited = {}, struct stat* status = nullptr,
                     NameCheck check = NameCheck::kAlways);
