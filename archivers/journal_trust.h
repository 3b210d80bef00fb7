// Whom a journal is trusted from: the rules of a recovery's step 2
// (journal.h), which a file that a mark leads to must pass too.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "archivers/file_ops.h"

// How a journal, or what a mark names, is opened: no link followed, no
// wait on a FIFO or a device, never the controlling terminal.
inline constexpr int kJournalOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// Why a journal with the owner, links and mode of `journal` may not be
// acted on for the archive `target`; "" when it may.
std::string untrusted_because(FileOps& ops, const struct stat& journal, const struct stat& target);
