/*
 * Runs real shell commands several at a time in scratch directories, and follows each place from
 * being given out to being reported. The callbacks share `busy` and `statuses` without a lock, as
 * run_commands_in_parallel calls them on the calling thread.
 */
#include "services/parallel_commands.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "services/command.h"
#include "services/scratch_dirs.h"
#include "tests/harness.h"

namespace {

using harness::read_file;

// Runs the test in a scratch directory, as the current directory.
class InScratch : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    unsetenv("COMSPEC");  // /bin/sh
  }
  // Runs before `dir` is destroyed, so the process is no longer inside the directory when it goes.
  void TearDown() override { ASSERT_EQ(chdir(before), 0); }
  harness::TempDir dir;
  char before[4096];
};

TEST_F(InScratch, EachCommandRunsInItsPlaceAndReportsItsStatusBeforeThePlaceIsReused) {
  constexpr std::size_t kCount = 23, kWidth = 4;
  ScratchDirs places(kWidth);
  ASSERT_TRUE(places.valid()) << places.error();
  // -99 is no status a command here can give, so one never reported shows up in the last loop.
  std::vector<int> statuses(kCount, -99);
  std::set<std::size_t> busy;  // places whose command has not been reported yet
  std::size_t most_busy = 0;
  run_commands_in_parallel(
      kCount, kWidth,
      [&](std::size_t i, std::size_t) {
        return i == 7 ? std::string(kMaxCommandLine + 1, 'x')  // too long: never runs
                      : "echo " + std::to_string(i) + " > mine; echo noise >nul; exit " +
                            std::to_string(i % 5);
      },
      [&](std::size_t place) {
        // directory_for is called once for each command started, so a place still in `busy` would
        // mean its last command was not yet reported.
        EXPECT_EQ(busy.count(place), 0u) << "place " << place << " given out twice";
        busy.insert(place);
        most_busy = std::max(most_busy, busy.size());
        return places.place(place);
      },
      [&](std::size_t i, std::size_t place, int status) {
        statuses[i] = status;
        if (status >= 0) {
          // Each command writes "mine" by a relative name, so finding its own number there proves
          // where it ran.
          EXPECT_EQ(read_file(places.place(place) + "/mine"), std::to_string(i) + "\n");
        }
        EXPECT_TRUE(places.empty_place(place));
        busy.erase(place);
      });
  for (std::size_t i = 0; i < kCount; ++i)
    EXPECT_EQ(statuses[i], i == 7 ? -1 : static_cast<int>(i % 5)) << "command " << i;
  EXPECT_LE(most_busy, kWidth);
  // The first round fills all four places before any end is looked for, so this does not depend on
  // timing.
  EXPECT_GT(most_busy, 1u) << "several at once";
}

TEST_F(InScratch, ScratchPlacesGoWithEverythingInThem) {
  std::string base;
  {
    ScratchDirs places(3);
    ASSERT_TRUE(places.valid());
    // Place names are relative, so the part before the first slash is the directory that holds all
    // three.
    base = places.place(0).substr(0, places.place(0).find('/'));
    EXPECT_EQ(base.rfind(".blurber-", 0), 0u) << base;
    // A file left behind makes the removal deal with a place that is not empty.
    harness::write_file(places.place(2) + "/left", "x");
    EXPECT_EQ(harness::list_dir(base), (std::vector<std::string>{"0", "1", "2"}));
  }
  EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{});
}

}  // namespace
