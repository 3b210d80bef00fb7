// The new end of an archive, as an update writes it from its rewrite point
// K on: made from the plan's pieces and handed on in batches that end on
// page boundaries of the file, so that no page, and no 512-byte sector, of
// the new end is written by two calls.  A crash then leaves each sector of
// it wholly as it was, wholly new, or (never written) zero: the states that
// the journal's recovery tells apart (journal.h).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <functional>

#include "archivers/update_plan.h"

// Batches end on multiples of this, in the file, but for the last.
inline constexpr std::uint64_t kPageSize = 4096;

// Bytes of the new end, in order: `size` of them from file offset `at`, in
// `count` pieces.  Valid only during the call that hands it on.
struct EndBatch {
  struct iovec* iov = nullptr;
  int count = 0;
  std::uint64_t at = 0;
  std::size_t size = 0;
};

// Reads `size` bytes of the old archive at `at`: the count, or -1.
using ReadOld = std::function<ssize_t(char* data, std::size_t size, std::uint64_t at)>;
// Takes a batch; false to stop.
using BatchSink = std::function<bool(EndBatch& batch)>;

// Gives the whole new end of `plan` to `sink`, the old archive's bytes read
// with `read_old`.  False when a read fails (errno set, and `read_failed`)
// or the sink refuses.
bool produce_new_end(const UpdatePlan& plan, const ReadOld& read_old, const BatchSink& sink,
                     bool& read_failed);
