// Jobs run side by side on a few threads, their ends taken in order.
#pragma once

#include <cstddef>
#include <functional>

// Runs `work(index)` for each index below `count` on up to `width` threads,
// and calls `done(index)` on the calling thread for each in index order, as
// soon as that job and every one before it has ended: what it says comes
// out in the same order however the jobs interleave.  The fatal signals
// are held in every thread meanwhile; once one is waiting, no job starts,
// those running finish, and `done` is called for those that ran.  Gives
// that signal, taken (0: none), for the caller to end by once it has said
// what was done.  The jobs share nothing of the process that changes:
// `work` must change no directory, mask, locale or other process-wide
// setting.
int run_jobs_in_order(std::size_t count, std::size_t width,
                      const std::function<void(std::size_t index)>& work,
                      const std::function<void(std::size_t index)>& done);
