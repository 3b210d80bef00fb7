/*
 * Runs run_jobs_in_order with real threads and records which jobs ran, on which threads, and in
 * what order their ends were taken. The signal test runs in a child process and reports through
 * its exit status.
 */
#include "services/job_pool.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/harness.h"

namespace {

TEST(JobPool, EndsAreTakenInOrderWhateverTheWidthAndHowTheJobsInterleave) {
  struct Case {
    std::size_t count, width;
  };
  // Covers the ends of the width's range: 64 for 3 jobs comes down to 3 threads, 0 for 7 jobs is
  // raised to 1, and with no jobs no thread is made.
  const Case cases[] = {{0, 4}, {1, 1}, {1, 8}, {5, 1}, {9, 3}, {20, 8}, {3, 64}, {7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " jobs, width " + std::to_string(c.width));
    std::vector<std::size_t> done;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<int> ran(c.count, 0);
    const int signal = run_jobs_in_order(
        c.count, c.width,
        [&](std::size_t n) {
          // Early jobs last longest, so that later ones end first.
          std::this_thread::sleep_for(std::chrono::milliseconds(2 * (c.count - n)));
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
          ++ran[n];
        },
        [&](std::size_t n) {
          // Read without the test's mutex: the job's end is posted and awaited under the pool's
          // own lock, so the count is already visible here.
          EXPECT_EQ(ran[n], 1) << "done before its job ended";
          done.push_back(n);
        });
    EXPECT_EQ(signal, 0);
    std::vector<std::size_t> expected(c.count);
    for (std::size_t i = 0; i < c.count; ++i) expected[i] = i;
    EXPECT_EQ(done, expected);
    // Only an upper bound, since one quick thread may take several jobs.
    EXPECT_LE(threads.size(), std::max<std::size_t>(c.width, 1));
    EXPECT_FALSE(threads.count(std::this_thread::get_id())) << "a job ran on the caller's thread";
  }
}

TEST(JobPool, AFatalSignalStartsNoJobAfterItAndIsGivenBack) {
  // In a child of its own: the signal is the child's.
  harness::Child child([] {
    std::vector<std::size_t> done;
    // One thread makes the result certain: job 2 leaves SIGTERM waiting, and the look before job 3
    // stops the dealing. Jobs 0 to 2 still have their ends taken.
    const int signal = run_jobs_in_order(
        6, 1, [](std::size_t n) { if (n == 2) kill(getpid(), SIGTERM); },
        [&](std::size_t n) { done.push_back(n); });
    const bool right = signal == SIGTERM && done == std::vector<std::size_t>{0, 1, 2};
    _exit(right ? 0 : 1);
  });
  EXPECT_EQ(child.finish(20), 0) << "jobs 0 to 2 ended, none after, SIGTERM given back";
}

}  // namespace
