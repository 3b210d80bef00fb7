// One writer at a time on an archive: pkzip holds an exclusive flock on the
// archive file from open to the end, pkunzip a shared one.  A waiting run
// then works on the archive as the run before it left it.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "services/unique_fd.h"

// Opens `path` with `open_flags` and takes a flock on it (exclusive or
// shared), waiting for any holder.  If meanwhile the name came to stand for
// another file (an update replaced it), that file is opened and locked
// instead.  `waited` is called once, before the first wait, so the caller
// can say why it stops.  With `status`, the file's status as it was
// locked.  An invalid descriptor on failure, with errno set.
UniqueFd open_locked(const std::string& path, int open_flags, bool exclusive,
                     const std::function<void()>& waited = {}, struct stat* status = nullptr);
