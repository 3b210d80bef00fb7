// The real pkzip on a file system that cuts writes short: with
// short_write_shim preloaded, the update's writes (the journal's and the
// archive's) are cut after each byte count in turn and pkzip is killed at
// its next write.  The next run gives back the old archive or the new one,
// and so does a run on a copy of the area made with cp -a.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::read_file;
using harness::Result;
using harness::TempDir;

// The status of a program that SIGKILL ended.
constexpr int kKilled = 128 + 9;

// An archive t.zip (a member, then a description that an update in place
// replaces) and desc.sdi, the new description with a fixed time; and the
// archive as that update leaves it.
struct Area {
  std::string old_archive, new_archive;
  std::string description = "A new description, longer than the old";
};

// `dir`/`name` made anew with the archive as it was and the description.
void place(const TempDir& dir, const std::string& name, const Area& a) {
  std::filesystem::remove_all(dir / name);
  ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0);
  harness::write_file(dir / name + "/t.zip", a.old_archive);
  harness::write_file(dir / name + "/desc.sdi", a.description);
  const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / name + "/desc.sdi").c_str(), times, 0), 0);
}

Area area_in(const TempDir& dir) {
  Area a;
  mkdir((dir / "made").c_str(), 0755);
  harness::make_zip(dir / "made", "t.zip",
                    {{"a.bin", harness::noise(20000, 11)}, {"desc.sdi", "An old description"}});
  a.old_archive = read_file(dir / "made/t.zip");
  place(dir, "fresh", a);
  EXPECT_EQ(harness::run_program("pkzip", dir / "fresh", {"-a", "-k", "t", "desc.sdi"}).status, 0);
  a.new_archive = read_file(dir / "fresh/t.zip");
  EXPECT_NE(a.new_archive, a.old_archive);
  return a;
}

// pkzip's update in `dir`/`name`, made anew, its writes cut after `bytes`
// bytes and then killed; how it ended.
Result cut_update(const TempDir& dir, const std::string& name, const Area& a,
                  std::uint64_t bytes) {
  place(dir, name, a);
  const harness::RunOptions options =
      harness::with_preloaded(SHORT_WRITE_SHIM, {"BLURBER_CUT_AFTER=" + std::to_string(bytes)});
  return harness::run_program("pkzip", dir / name, {"-a", "-k", "t", "desc.sdi"}, options);
}

// The next run in `where`: pkunzip takes the description out of the old
// archive or the new one, and nothing of pkzip's is left.
void expect_old_or_new(const std::string& where, const Area& a, const std::string& trace) {
  unlink((where + "/desc.sdi").c_str());  // the new description, which pkunzip would not overwrite
  const Result r = harness::run_program("pkunzip", where, {"t", "desc.sdi"});
  EXPECT_EQ(r.status, 0) << trace << ": " << r.err;
  const std::string now = read_file(where + "/t.zip");
  EXPECT_TRUE(now == a.old_archive || now == a.new_archive) << trace << ": neither old nor new";
  EXPECT_EQ(harness::hidden_files(where), std::vector<std::string>{}) << trace;
}

// One cut after `bytes` bytes, then the next run: whether pkzip was
// killed, and whether it left the archive torn (neither old nor new).
struct Trial {
  bool killed = false, torn = false;
};
Trial cut_then_run(const TempDir& dir, const Area& a, std::uint64_t bytes) {
  const std::string trace = "cut after " + std::to_string(bytes) + " bytes";
  const Result r = cut_update(dir, "trial", a, bytes);
  Trial t;
  if (r.status == 0) return t;  // every write made before the cut
  EXPECT_EQ(r.status, kKilled) << trace << ": " << r.err;
  t.killed = true;
  const std::string now = read_file(dir / "trial/t.zip");
  t.torn = now != a.old_archive && now != a.new_archive;
  expect_old_or_new(dir / "trial", a, trace);
  return t;
}

// Every 9th byte count until the update is made whole, then every byte
// around the counts that left the archive torn: those of its writes.
TEST(ShortWrites, AWriteCutShortAtAnyByteThenAKillEndsOldOrNew) {
  TempDir dir;
  const Area a = area_in(dir);
  constexpr std::uint64_t kStride = 9;
  int killed = 0;
  std::uint64_t first_torn = 0, last_torn = 0;
  for (std::uint64_t bytes = 1; bytes < 20000 && !HasFailure(); bytes += kStride) {
    const Trial t = cut_then_run(dir, a, bytes);
    if (!t.killed) break;
    ++killed;
    if (t.torn && first_torn == 0) first_torn = bytes;
    if (t.torn) last_torn = bytes;
  }
  EXPECT_GT(killed, 20) << "the writes were never cut";
  ASSERT_GT(first_torn, 0u) << "no cut left the archive torn";
  for (std::uint64_t bytes = first_torn - kStride + 1; bytes < last_torn + kStride && !HasFailure();
       ++bytes)
    cut_then_run(dir, a, bytes);
}

TEST(ShortWrites, ACrashedAreaCopiedWithCpDashAIsRecoveredInTheCopy) {
  TempDir dir;
  const Area a = area_in(dir);
  int journals_copied = 0;
  for (std::uint64_t bytes = 1; bytes < 20000; bytes += 13) {
    const std::string trace = "cut after " + std::to_string(bytes) + " bytes";
    const Result r = cut_update(dir, "trial", a, bytes);
    if (r.status == 0) break;
    ASSERT_EQ(r.status, kKilled) << trace << ": " << r.err;
    if (!harness::hidden_files(dir / "trial").empty()) ++journals_copied;
    std::filesystem::remove_all(dir / "copy");
    ASSERT_EQ(harness::shell(dir.path(), "cp -a trial copy").status, 0);
    expect_old_or_new(dir / "copy", a, trace + ", in the copy");
    expect_old_or_new(dir / "trial", a, trace + ", in the original");
    if (HasFailure()) break;
  }
  EXPECT_GT(journals_copied, 5);
}

}  // namespace
