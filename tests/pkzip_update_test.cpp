// How pkzip updates an archive: in place at its end under a journal, or as
// a new copy when the change is early; one run at a time; and what the
// file keeps either way.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"
#include "tests/torn_update.h"

namespace {

using harness::read_file;
using harness::Result;
using harness::TempDir;
using harness::write_file;

using harness::noise;

// Waits until `path` exists or `child` has ended; false when it ended.
bool wait_for_file(const std::string& path, harness::Child& child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!harness::exists(path) && std::chrono::steady_clock::now() < deadline) {
    if (child.ended()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

TEST(InPlace, KilledWhileALargeMemberIsAddedTheNextRunPutsTheArchiveBack) {
  TempDir dir;
  harness::make_zip(dir.path(), "t.zip", {{"a.bin", noise(4 << 20, 1)}, {"b.txt", "b"}});
  write_file(dir / "big.bin", noise(12 << 20, 2));
  const std::string original = read_file(dir / "t.zip");
  std::mt19937 random(42);
  int old_seen = 0, new_seen = 0;
  // The new end is written in a few milliseconds once the journal is
  // there: kills from at once to well after the end.
  const int delays_ms[] = {0, 0, 1, 2, 4, 8, 500, 1000};
  for (int round = 0; round < 8; ++round) {
    write_file(dir / "t.zip", original);
    harness::Child pkzip = harness::start({harness::program("pkzip"), "-a", "t", "big.bin"}, dir.path());
    const bool started = wait_for_file(dir / ".t.zip.pkzip-journal", pkzip);
    std::this_thread::sleep_for(std::chrono::microseconds(delays_ms[round] * 1000 + random() % 500));
    if (started) pkzip.kill(SIGKILL);
    pkzip.finish();

    // The next run, whichever archiver it is, finds the journal first.
    Result next = harness::run_program("pkunzip", dir.path(), {"t", "nothere"});
    EXPECT_EQ(next.status, 3) << next.err;
    EXPECT_EQ(harness::hidden_files(dir.path()), std::vector<std::string>{}) << "round " << round;
    ASSERT_TRUE(harness::unzip_t(dir / "t.zip")) << "round " << round;
    const std::string now = read_file(dir / "t.zip");
    if (now == original) {
      ++old_seen;
    } else {
      ASSERT_EQ(harness::unzip_p(dir / "t.zip", "big.bin"), read_file(dir / "big.bin"))
          << "neither the old archive nor the new one, round " << round;
      ++new_seen;
    }
  }
  EXPECT_GT(old_seen, 0) << "no kill landed during the update";
  EXPECT_GT(new_seen, 0) << "no update ended before its kill";
}

TEST(InPlace, AJournalThatCannotBeActedOnIsRefusedAndChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user who may not write";
  TempDir dir;
  // A journal as a killed update leaves it: from a large member's update,
  // killed while it is written.
  ASSERT_FALSE(harness::torn_update(dir.path(), "t.zip").empty()) << "no torn archive to refuse";
  const std::string journal = read_file(dir / ".t.zip.pkzip-journal");
  const std::string torn = read_file(dir / "t.zip");
  chmod(dir.path().c_str(), 0755);

  harness::RunOptions as_nobody;
  as_nobody.uid = static_cast<int>(harness::nobody());
  Result r = harness::run_program("pkunzip", dir.path(), {"t", "desc.sdi"}, as_nobody);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("half-updated"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("as a user who may write it"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "t.zip"), torn);
  EXPECT_EQ(read_file(dir / ".t.zip.pkzip-journal"), journal);

  // Its owner puts it back.
  EXPECT_EQ(harness::run_program("pkunzip", dir.path(), {"t", "desc.sdi"}).status, 0);
  EXPECT_TRUE(harness::unzip_t(dir / "t.zip"));
  EXPECT_EQ(read_file(dir / "desc.sdi"), "old");
}

TEST(OneAtATime, TwoPkzipRunsOnOneArchiveBothKeepTheirUpdates) {
  // one.bin is added at the end (in place), or replaces the first member
  // (a new copy); two.txt is added meanwhile.
  for (const char* first : {"a-first.bin", "one.bin"}) {
    SCOPED_TRACE(first);
    TempDir dir;
    harness::make_zip(dir.path(), "t.zip",
                      {{first, "first"}, {"z.bin", noise(16 << 20, 4)}});
    write_file(dir / "one.bin", noise(6 << 20, 5));
    write_file(dir / "two.txt", "two");
    harness::Child one = harness::start({harness::program("pkzip"), "-a", "t", "one.bin"}, dir.path());
    harness::Child two = harness::start({harness::program("pkzip"), "-a", "t", "two.txt"}, dir.path());
    EXPECT_EQ(one.finish(), 0);
    EXPECT_EQ(two.finish(), 0);
    EXPECT_TRUE(harness::unzip_t(dir / "t.zip"));
    EXPECT_EQ(harness::unzip_p(dir / "t.zip", "two.txt"), "two");
    EXPECT_EQ(harness::unzip_p(dir / "t.zip", "one.bin"), read_file(dir / "one.bin"));
  }
}

TEST(Keeps, LinksAttributesAndAclsOnBothPaths) {
  struct Case {
    const char* what;
    const char* first;  // the first member; DESC.SDI is replaced, so all is rewritten
    bool link;
  };
  const Case cases[] = {
      {"a change at the end, in place", "a.txt", false},
      {"a change at the start, a new copy", "DESC.SDI", false},
      {"a change at the start with a hard link, in place", "DESC.SDI", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    harness::make_zip(dir.path(), "t.zip", {{c.first, "first"}, {"z.bin", noise(100000, 6)}});
    chmod((dir / "t.zip").c_str(), 0640);
    ASSERT_EQ(harness::shell(dir.path(), "setfattr -n user.origin -v bbs t.zip && "
                             "setfacl -m u:nobody:r t.zip").status, 0);
    if (c.link) {
      ASSERT_EQ(link((dir / "t.zip").c_str(), (dir / "other.zip").c_str()), 0);
    }
    const std::string attributes = harness::shell(dir.path(), "getfattr -d -m - t.zip; getfacl t.zip").out;
    struct stat before;
    ASSERT_EQ(stat((dir / "t.zip").c_str(), &before), 0);

    write_file(dir / "desc.sdi", "new");
    Result r = harness::run_program("pkzip", dir.path(), {"-a", "-k", "t", "desc.sdi"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::shell(dir.path(), "getfattr -d -m - t.zip; getfacl t.zip").out, attributes);
    struct stat after;
    ASSERT_EQ(stat((dir / "t.zip").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (c.link) {
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_nlink, 2u);
      EXPECT_EQ(harness::unzip_p(dir / "other.zip", "desc.sdi"), "new");
    }
    EXPECT_TRUE(harness::unzip_t(dir / "t.zip"));
    EXPECT_EQ(harness::unzip_p(dir / "t.zip", "desc.sdi"), "new");
  }
}

TEST(CannotWrite, AnotherUsersArchiveIsRefusedWhateverTheDirectoryAllows) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  TempDir dir;
  chmod(dir.path().c_str(), 0777);
  harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}});
  chmod((dir / "t.zip").c_str(), 0644);  // root's, writable by root alone
  write_file(dir / "desc.sdi", "new");
  chmod((dir / "desc.sdi").c_str(), 0644);
  const std::string before = read_file(dir / "t.zip");
  harness::RunOptions as_nobody;
  as_nobody.uid = static_cast<int>(harness::nobody());
  Result r = harness::run_program("pkzip", dir.path(), {"-a", "-k", "t", "desc.sdi"}, as_nobody);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Permission denied; nothing changed"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "t.zip"), before);
  struct stat st;
  ASSERT_EQ(stat((dir / "t.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(harness::list_dir(dir.path()), (std::vector<std::string>{"desc.sdi", "t.zip"}));
}

TEST(Leftovers, ATemporaryFileOfAKilledRunIsRemovedByTheNext) {
  // pkunzip too: a listing of an area runs nothing else.
  for (const char* program : {"pkzip", "pkunzip"}) {
    SCOPED_TRACE(program);
    TempDir dir;
    harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}, {"desc.sdi", "old"}});
    write_file(dir / ".t.zip.pkzip-new", "half a copy");
    write_file(dir / ".t.zip.keep", "not ours");
    write_file(dir / ".other.zip.pkzip-new-Ab3xYz", "another archive's");
    const bool zip = std::string(program) == "pkzip";
    if (zip) write_file(dir / "desc.sdi", "new");
    const Result r = harness::run_program(program, dir.path(),
                                          zip ? std::vector<std::string>{"-a", "t", "desc.sdi"}
                                              : std::vector<std::string>{"t", "desc.sdi"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::hidden_files(dir.path()),
              (std::vector<std::string>{".other.zip.pkzip-new-Ab3xYz", ".t.zip.keep"}));
  }
}

}  // namespace

namespace {

// A killed run's copy is found by its one name: no run on an archive named
// exactly reads its directory, which in a file area holds thousands of
// other files.
TEST(Leftovers, NoRunReadsTheArchivesDirectory) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}, {"desc.sdi", "old"}});
  write_file(dir / "desc.sdi", "new");
  for (const std::vector<std::string>& run :
       // Exact names: another letter case is looked for in the directory.
       {std::vector<std::string>{"pkzip", "-a", "-k", "t.zip", "desc.sdi"},
        std::vector<std::string>{"pkunzip", "t.zip", "a.txt"}}) {
    SCOPED_TRACE(run[0]);
    const harness::RunOptions options = harness::under_strace(dir.path());
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-o", dir / "calls",
                                     "-e", "trace=getdents64,getdents", harness::program(run[0])};
    argv.insert(argv.end(), run.begin() + 1, run.end());
    const Result r = harness::run(argv, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "calls"), "") << "the directory was read";
  }
}

}  // namespace
