#include "services/job_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "services/fatal_signals.h"

namespace {

// What the threads and the caller share: which job is dealt next, which
// have ended, and whether dealing has stopped.
struct Board {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;
  bool stopped = false;
  std::vector<char> ended;
};

// One thread's loop: takes the next job until none is left or a fatal
// signal waits.
void deal(Board& board, std::size_t count, const std::function<void(std::size_t)>& work) {
  for (;;) {
    std::size_t index;
    {
      std::lock_guard lock(board.mutex);
      if (!board.stopped && fatal_signal_pending()) board.stopped = true;
      if (board.stopped || board.next >= count) {
        board.changed.notify_all();
        return;
      }
      index = board.next++;
    }
    work(index);
    std::lock_guard lock(board.mutex);
    board.ended[index] = 1;
    board.changed.notify_all();
  }
}

}  // namespace

int run_jobs_in_order(std::size_t count, std::size_t width,
                      const std::function<void(std::size_t)>& work,
                      const std::function<void(std::size_t)>& done) {
  // Held before the threads start, so that they start with the hold too.
  FatalSignalsHeld held;
  Board board;
  board.ended.assign(count, 0);
  {
    std::vector<std::jthread> threads;
    width = std::clamp<std::size_t>(width, 1, std::max<std::size_t>(count, 1));
    for (std::size_t t = 0; t < width && count > 0; ++t) {
      // A thread the system will not make (a limit on processes, or
      // memory): the jobs go to those already made.
      try {
        threads.emplace_back([&] { deal(board, count, work); });
      } catch (const std::system_error&) {
        break;
      }
    }
    // Not one: the jobs run here, one by one, before their ends are taken.
    if (threads.empty()) deal(board, count, work);
    for (std::size_t index = 0; index < count; ++index) {
      {
        std::unique_lock lock(board.mutex);
        board.changed.wait(lock, [&] {
          return board.ended[index] != 0 || (board.stopped && index >= board.next);
        });
        if (board.ended[index] == 0) break;  // never started: a signal came first
      }
      done(index);
    }
  }  // the threads are joined here
  return take_pending_fatal_signal();
}
