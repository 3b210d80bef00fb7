// A test whose fork fails fails there, saying why, and signals nothing: the
// tests that kill what they started are run again, in a child of their own,
// with fork_fails_shim preloaded, which makes fork fail and refuses (and
// notes) any kill of a pid of 0 or less instead of sending it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

// This test program.
std::string self() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "";
}

TEST(ForkFailure, ATestWhoseForkFailsSaysWhyAndSignalsNothing) {
  struct Case {
    const char* test;
    int forks_allowed;  // before every fork fails
    bool needs_root = false;  // the test mounts, which only root may
  };
  const Case cases[] = {
      // Info-ZIP zip making the archive; then the pkzip the test kills.
      {"Recovery.TheNextRunPutsBackATornArchiveWhateverItsJournalsDeviceSays", 0},
      {"Recovery.TheNextRunPutsBackATornArchiveWhateverItsJournalsDeviceSays", 1},
      // The terminal's session leader; then the program under it, which
      // the test sends SIGTERM.
      {"ReadLineOnATerminal.SigtermInTheMiddleRestoresTheTerminal", 0},
      {"ReadLineOnATerminal.SigtermInTheMiddleRestoresTheTerminal", 1},
      // The child in a mount namespace of its own; then, in it, the
      // archive's making.
      {"FullDisk.ASmallTmpfsFillsUpDuringTheUpdate", 0, true},
      {"FullDisk.ASmallTmpfsFillsUpDuringTheUpdate", 1, true},
  };
  const std::string program = self();
  ASSERT_FALSE(program.empty());
  harness::TempDir dir;
  for (const Case& c : cases) {
    if (c.needs_root && geteuid() != 0) continue;  // it would skip, not fail
    SCOPED_TRACE(std::string(c.test) + ", forks allowed: " + std::to_string(c.forks_allowed));
    const std::string log = dir / "kills";
    unlink(log.c_str());
    harness::RunOptions options = harness::with_preloaded(
        FORK_FAILS_SHIM,
        {"BLURBER_FORKS_ALLOWED=" + std::to_string(c.forks_allowed), "BLURBER_KILL_LOG=" + log});
    options.cwd = dir.path();
    options.timeout_seconds = 120;
    const harness::Result r = harness::run({program, std::string("--gtest_filter=") + c.test}, options);
    EXPECT_EQ(r.status, 1) << "the test failed\n" << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("fork failed: ") + std::strerror(EAGAIN)), std::string::npos)
        << "and said why\n" << r.out;
    EXPECT_EQ(harness::read_file(log), "") << "no kill of a pid of 0 or less";
  }
}

}  // namespace
