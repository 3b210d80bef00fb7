#include "services/fatal_signals.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/harness.h"

namespace {

using harness::exists;
using harness::TempDir;
using harness::write_file;

TEST(FatalSignals, RemoveWhatIsRegisteredAndOnlyFilesOfOursWhenAskedSo) {
  TempDir dir;
  write_file(dir / "always", "x");
  write_file(dir / "ours", "x");
  write_file(dir / "forgotten", "x");
  write_file(dir / "linked", "x");
  ASSERT_EQ(link((dir / "linked").c_str(), (dir / "second-link").c_str()), 0);
  write_file(dir / "target", "x");
  ASSERT_EQ(symlink("target", (dir / "symlink").c_str()), 0);
  const bool root = geteuid() == 0;
  if (root) {
    write_file(dir / "theirs", "x");
    ASSERT_EQ(chown((dir / "theirs").c_str(), harness::nobody(), harness::nobody()), 0);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    remove_on_fatal_signal((dir / "always").c_str());
    remove_on_fatal_signal((dir / "ours").c_str(), RemoveIf::ours);
    forget_on_fatal_signal(remove_on_fatal_signal((dir / "forgotten").c_str()));
    remove_on_fatal_signal((dir / "linked").c_str(), RemoveIf::ours);
    // Four slots, one freed above: this one and no more.
    remove_on_fatal_signal((dir / "symlink").c_str(), RemoveIf::ours);
    if (remove_on_fatal_signal((dir / "target").c_str()) != -1) _exit(2);
    raise(SIGTERM);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(exists(dir / "always"));
  EXPECT_FALSE(exists(dir / "ours"));
  EXPECT_TRUE(exists(dir / "forgotten"));
  EXPECT_TRUE(exists(dir / "linked")) << "a second link: not only ours";
  EXPECT_TRUE(exists(dir / "symlink")) << "a link is not a file of ours";
  EXPECT_TRUE(exists(dir / "target"));

  if (!root) return;
  const pid_t other = fork();
  if (other == 0) {
    remove_on_fatal_signal((dir / "theirs").c_str(), RemoveIf::ours);
    raise(SIGHUP);
    _exit(1);
  }
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
  EXPECT_TRUE(exists(dir / "theirs")) << "another user's file stays";
}

TEST(FatalSignals, AnIgnoredSignalStaysIgnored) {
  TempDir dir;
  write_file(dir / "kept", "x");
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGHUP, SIG_IGN);
    remove_on_fatal_signal((dir / "kept").c_str());
    raise(SIGHUP);
    _exit(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
  EXPECT_TRUE(exists(dir / "kept"));
}

}  // namespace
