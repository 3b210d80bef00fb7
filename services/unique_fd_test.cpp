/*
 * Checks when an FdOwner closes its descriptor and what it reports. Most tests use a closer that
 * only notes the numbers, so 7 and 8 need not be open files; the last one lets UniqueFd close the
 * end of a real pipe.
 */
#include "services/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

// A closer that notes each descriptor it is given, and closes nothing.
struct NotedClose {
  // A pointer, because the owner keeps its own copy of the closer. The vector must outlive the
  // owner, whose destructor may still add to it.
  std::vector<int>* closed = nullptr;
  int result = 0;
  int operator()(int fd) const {
    closed->push_back(fd);
    return result;
  }
};

using NotedFd = FdOwner<NotedClose>;

TEST(FdOwner, ClosesItsDescriptorOnceAtTheEndOfScope) {
  std::vector<int> closed;
  {
    NotedFd fd(NotedClose{&closed}, 7);
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(fd.get(), 7);
  }
  EXPECT_EQ(closed, std::vector<int>{7});
}

TEST(FdOwner, ResetClosesNowAndGivesCloseResult) {
  std::vector<int> closed;
  NotedFd fd(NotedClose{&closed, -1}, 7);
  // The closer's failure is passed on, yet the descriptor counts as gone afterwards and is not
  // closed a second time.
  EXPECT_EQ(fd.reset(), -1);
  EXPECT_FALSE(fd);
  EXPECT_EQ(fd.reset(), 0);  // none open: nothing closed
  EXPECT_EQ(closed, std::vector<int>{7});
}

TEST(FdOwner, AMoveHandsTheDescriptorOn) {
  std::vector<int> closed;
  {
    NotedFd from(NotedClose{&closed}, 7);
    NotedFd to(std::move(from));
    EXPECT_FALSE(from.valid());
    EXPECT_EQ(to.get(), 7);
    NotedFd other(NotedClose{&closed}, 8);
    other = std::move(to);  // 8 is closed, 7 taken over
    EXPECT_EQ(closed, std::vector<int>{8});
    EXPECT_EQ(other.get(), 7);
  }
  // By the end of the scope "from" and "to" hold -1 and close nothing, so 7 is noted once, by
  // "other".
  EXPECT_EQ(closed, (std::vector<int>{8, 7}));
}

TEST(FdOwner, ReleaseGivesTheDescriptorUpUnclosed) {
  std::vector<int> closed;
  {
    NotedFd fd(NotedClose{&closed}, 7);
    EXPECT_EQ(fd.release(), 7);
    EXPECT_FALSE(fd.valid());
  }
  EXPECT_TRUE(closed.empty());
}

TEST(UniqueFd, ClosesASystemDescriptor) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  UniqueFd write_end(ends[1]);
  int read_end = -1;
  {
    UniqueFd owner(ends[0]);
    // The bare number is kept beyond its owner, to ask the system about it afterwards.
    read_end = owner.get();
  }
  errno = 0;
  // No descriptor is opened in between, which could have been given the same number.
  EXPECT_EQ(fcntl(read_end, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(write_end.reset(), 0);
}

}  // namespace
