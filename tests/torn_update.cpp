#include "tests/torn_update.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "tests/harness.h"

namespace harness {

namespace {

// The size of the file at `path`, 0 when there is none.
std::uintmax_t size_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// Kills a pkzip adding big.bin to `dir`/`name` in the middle of its
// update: under strace at its `when`th write of the archive (of a
// megabyte each; only the archive's are counted, as the journal is
// written with pwritev too), an exact point; without strace once its
// journal is there and the archive of `size` bytes has grown by `when` - 1
// of those writes, as far as watching from outside can tell.  pkzip's
// status.
int interrupt_update(const std::string& dir, const std::string& name, std::uintmax_t size, int when) {
  if (access("/usr/bin/strace", X_OK) == 0) {
    const std::string kill_at = "inject=pwritev:signal=KILL:when=" + std::to_string(when);
    return harness::run({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P",
                         harness::real_path(dir + "/" + name), "-e", kill_at, harness::program("pkzip"),
                         "-a", name, "big.bin"},
                        harness::under_strace(dir))
        .status;
  }
  const std::string journal = dir + "/." + name + ".pkzip-journal";
  harness::Child pkzip = harness::start({harness::program("pkzip"), "-a", name, "big.bin"}, dir);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::uintmax_t grown = size + static_cast<std::uintmax_t>(when - 2) * (1 << 20) + 4096;
  while (!(harness::exists(journal) && size_of(dir + "/" + name) > grown) &&
         std::chrono::steady_clock::now() < deadline && !pkzip.ended())
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  pkzip.kill(SIGKILL);
  return pkzip.finish();
}

}  // namespace

std::string torn_update(const std::string& dir, const std::string& name,
                        const std::string& second_name) {
  const std::string archive = dir + "/" + name;
  const std::string journal = dir + "/." + name + ".pkzip-journal";
  std::string tries;
  for (int when = 2; when <= 4; ++when) {
    // Each try from the start: a try that was not caught may have left the
    // update made, or a journal with the archive as it was.
    unlink(journal.c_str());
    unlink(archive.c_str());
    if (!second_name.empty()) unlink(second_name.c_str());
    make_zip(dir, name, {{"a.bin", noise(200000, 7)}, {"desc.sdi", "old"}});
    if (!second_name.empty()) {
      EXPECT_EQ(link(archive.c_str(), second_name.c_str()), 0) << second_name << ": " << std::strerror(errno);
    }
    write_file(dir + "/big.bin", noise(24 << 20, 3));
    const std::string before = read_file(archive);
    const int status = interrupt_update(dir, name, before.size(), when);
    unlink((dir + "/big.bin").c_str());
    const bool grown = read_file(archive) != before;
    if (exists(journal) && grown) return before;
    tries += "\n  to be killed at the archive's write " + std::to_string(when) + ": status " +
             std::to_string(status) + ", " + (exists(journal) ? "a journal" : "no journal") +
             ", the archive " + (grown ? "changed" : "as it was");
  }
  ADD_FAILURE() << "pkzip's update was not caught in the middle at any of its tries"
                << (access("/usr/bin/strace", X_OK) == 0 ? "" : " (without strace, by watching it)")
                << ":" << tries;
  return "";
}

}  // namespace harness
