// blurber --from's updates, made in process side by side: the same outcome
// and the same words whatever --jobs says, a signal that stops the run
// where every archive is old or new, a kill at any moment that the next
// reader puts right, and the progress line of a long run.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/unique_fd.h"
#include "tests/own_mounts.h"
#include "tests/harness.h"

namespace {

using harness::read_file;
using harness::Result;
using harness::TempDir;
using harness::write_file;

// Another process's hold on an archive, as a pkzip or pkunzip at work on
// it has one: an exclusive flock, until release() or the end of scope.
class HeldArchive {
 public:
  explicit HeldArchive(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!fd_ || flock(fd_.get(), LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
  }
  void release() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// Makes archive `name` in `area`, with a member of `size` random bytes
// and desc.sdi "Old".
void make_archive(const std::string& area, const std::string& name, std::size_t size,
                  unsigned seed) {
  harness::make_zip(area, name, {{"data.bin", harness::noise(size, seed)}, {"desc.sdi", "Old"}});
}

// "blurber --from FILES.BBS" and `more` in `area`, standard error into
// `err`: started, for a test to signal.
harness::Child start_from(const std::string& area, const std::string& err,
                          const std::vector<std::string>& more) {
  return harness::Child([=] {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, 2) != 2 || chdir(area.c_str()) != 0) _exit(126);
    const std::vector<std::string> env = harness::test_env("C");
    const std::string program = harness::program("blurber");
    std::vector<std::string> args = {program, "--from", "FILES.BBS"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  });
}

// The inode of `path`, or 0.
ino_t inode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Waits up to 20 seconds for `path` to be another file than inode
// `before`: a new copy renamed over it, once the updates have begun (the
// archives are all read before the first).
bool wait_for_new_copy(const std::string& path, ino_t before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (inode_of(path) == before) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// An area of ten archives a0.zip to a9.zip and FILES.BBS that gives each
// "New N".  The first five are large, with desc.sdi first, so that each
// update copies the whole archive (make_zip puts members in by name):
// slow enough for a test to take hold of
// a5.zip while they are written.
struct TenArchives {
  TempDir dir;
  std::vector<std::string> before;
  ino_t first_inode = 0;  // a0.zip's

  TenArchives() {
    std::string list;
    for (int i = 0; i < 10; ++i) {
      const std::string name = harness::numbered("a", i, ".zip");
      harness::make_zip(dir.path(), name,
                        {{"desc.sdi", "Old"},
                         {"z.bin", harness::noise(i < 5 ? 8 << 20 : 10, static_cast<unsigned>(i))}});
      before.push_back(read_file(dir / name));
      list += name + " New " + std::to_string(i) + "\n";
    }
    write_file(dir / "FILES.BBS", list);
    first_inode = inode_of(path(0));
  }
  std::string path(int i) const { return dir / harness::numbered("a", i, ".zip"); }
};

// Waits up to 20 seconds for file `path` to hold `text`.
bool wait_for_text(const std::string& path, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_file(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// An area whose list names archives of every outcome: stored (large and
// small ones, which are updated in place and as a copy), unchanged,
// missing, not an archive, read-only, a name alone.
struct MixedArea {
  TempDir dir;
  std::vector<std::string> archives;

  MixedArea() {
    std::string list;
    for (int i = 0; i < 14; ++i) {
      const std::string name = harness::numbered("m", i, ".zip");
      make_archive(dir.path(), name, i % 2 ? 300000 : 100, static_cast<unsigned>(i));
      archives.push_back(name);
      list += name + (i == 5 ? " Old\n" : " New " + std::to_string(i) + "\n");
    }
    chmod((dir / "m9.zip").c_str(), 0444);
    write_file(dir / "notzip.zip", "not an archive");
    list += "missing.zip Nowhere\nnotzip.zip Not one\nm03.zip\n";
    write_file(dir / "FILES.BBS", list);
  }
};

TEST(FromJobs, OneJobAndManyGiveTheSameArchivesAndTheSameWords) {
  std::vector<Result> runs;
  std::vector<std::vector<std::string>> contents;
  for (const char* jobs : {"1", "3", "8"}) {
    SCOPED_TRACE(jobs);
    MixedArea area;
    const Result r =
        harness::run_program("blurber", area.dir.path(), {"--from", "--jobs", jobs, "FILES.BBS"});
    std::vector<std::string> seen;
    for (const std::string& name : area.archives) {
      const std::string path = area.dir / name;
      EXPECT_TRUE(harness::unzip_t(path)) << name;
      seen.push_back(name + ": " + harness::unzip_p(path, "desc.sdi") + " / " +
                     std::to_string(read_file(path).size()) + " bytes / " +
                     harness::unzip_p(path, "data.bin").substr(0, 16));
    }
    EXPECT_EQ(harness::hidden_files(area.dir.path()), std::vector<std::string>{});
    runs.push_back(r);
    contents.push_back(seen);
  }
  EXPECT_EQ(runs[0].status, 1);
  EXPECT_NE(runs[0].err.find("blurber: 12 described, 1 unchanged, 1 without a description, "
                             "3 failed\n"),
            std::string::npos)
      << runs[0].err;
  EXPECT_NE(contents[0][4].find("m4.zip: New 4 / "), std::string::npos) << contents[0][4];
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].status, runs[0].status);
    EXPECT_EQ(runs[i].err, runs[0].err) << "the same words in the same order";
    EXPECT_EQ(contents[i], contents[0]);
  }
}

// How many times each of fsync, fdatasync and syncfs stands in `log`.
std::map<std::string, int> syncs_in(const std::string& log) {
  std::map<std::string, int> count;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) ++count[line];
  return count;
}

// Makes `count` archives s0.zip... in `area`, updated in place, and
// FILES.BBS that gives each "New N".
void make_in_place_area(const std::string& area, int count) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    const std::string name = harness::numbered("s", i, ".zip");
    make_archive(area, name, 300000, static_cast<unsigned>(i));
    list += name + " New " + std::to_string(i) + "\n";
  }
  write_file(area + "/FILES.BBS", list);
}

// Stores "New N" in 20 archives of `area` (updated in place) with --jobs
// `jobs`, checks that each holds it, and gives how many times each of
// fsync, fdatasync and syncfs was called, logged in `log`.
std::map<std::string, int> syncs_of_run(const std::string& area, const std::string& jobs,
                                        const std::string& log) {
  make_in_place_area(area, 20);
  const harness::RunOptions options = harness::with_preloaded(SYNC_LOG_SHIM, {"BLURBER_SYNC_LOG=" + log});
  const Result r = harness::run_program("blurber", area, {"--from", "FILES.BBS", "--jobs", jobs}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("blurber: 20 described"), std::string::npos) << r.err;
  for (int i = 0; i < 20; ++i) {
    const std::string path = area + "/" + harness::numbered("s", i, ".zip");
    EXPECT_TRUE(harness::unzip_t(path)) << path;
    EXPECT_EQ(harness::unzip_p(path, "desc.sdi"), "New " + std::to_string(i)) << path;
  }
  EXPECT_EQ(harness::hidden_files(area), std::vector<std::string>{});
  return syncs_in(log);
}

// The updates side by side share their syncs: each is a sync of the area's
// file system, none a file's own, and an update asks for a new one only
// when it changed something since its last (so three an update at most).
// One at a time, each makes its own, as pkzip does: four an update.
TEST(FromJobs, TheUpdatesShareTheirSyncsOfTheDisk) {
  for (const char* jobs : {"1", "20"}) {
    SCOPED_TRACE(jobs);
    TempDir dir;
    const std::string area = dir / "area";
    mkdir(area.c_str(), 0755);
    std::map<std::string, int> syncs = syncs_of_run(area, jobs, dir / "syncs");
    if (std::string(jobs) == "1") {
      EXPECT_EQ(syncs["fsync"], 4 * 20) << "the journal, its directory, the archive, the directory";
      EXPECT_EQ(syncs["syncfs"], 0);
    } else {
      EXPECT_EQ(syncs["fsync"] + syncs["fdatasync"], 0);
      EXPECT_GE(syncs["syncfs"], 1);
      EXPECT_LE(syncs["syncfs"], 3 * 20);
    }
  }
}

// On a file system whose sync is not known to stand for its files' own
// (ramfs here, as a FUSE or network one would be), each update makes its
// own, however many run side by side.
TEST(FromJobs, OnAFileSystemOfUnknownSyncsEachUpdateMakesItsOwn) {
  TempDir dir;
  const std::string area = dir / "area";
  mkdir(area.c_str(), 0755);
  const auto work = [&] {
    std::map<std::string, int> syncs = syncs_of_run(area, "20", dir / "syncs");
    EXPECT_EQ(syncs["fsync"], 4 * 20);
    EXPECT_EQ(syncs["syncfs"], 0);
  };
  std::string why;
  if (own_mounts::in_own_namespace({{"ramfs", area, "ramfs", 0, ""}}, work, why) ==
      own_mounts::Outcome::not_allowed)
    GTEST_SKIP() << "mounting a ramfs is not allowed here (" << why << ")";
}

// A sync of the disk that fails says nothing of which write failed: from
// then on every update syncs each file itself, and the one whose file
// fails says so, its archive unchanged; no sync of the disk is tried
// again, whose next one would no longer tell of the lost write.
TEST(FromJobs, AfterAFailedSyncOfTheDiskEachFileIsSyncedAndItsFailureSaid) {
  TempDir dir;
  const std::string area = dir / "area";
  mkdir(area.c_str(), 0755);
  make_in_place_area(area, 6);
  const std::string before = read_file(area + "/s3.zip");
  const Result r = harness::run_program(
      "blurber", area, {"--from", "FILES.BBS", "--jobs", "6"},
      harness::with_preloaded(SYNC_LOG_SHIM, {"BLURBER_SYNC_LOG=" + (dir / "syncs"),
                                              "BLURBER_SYNCFS_FAILS=1",
                                              "BLURBER_FSYNC_FAILS_FOR=.s3.zip.pkzip-journal"}));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("blurber: line 4: s3.zip: cannot update s3.zip: cannot sync the journal "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Input/output error; the archive is unchanged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("blurber: 5 described, 0 unchanged, 0 without a description, 1 failed"),
            std::string::npos)
      << r.err;
  for (int i = 0; i < 6; ++i) {
    const std::string path = area + "/" + harness::numbered("s", i, ".zip");
    EXPECT_TRUE(harness::unzip_t(path)) << path;
    if (i == 3) EXPECT_EQ(read_file(path), before);
    else EXPECT_EQ(harness::unzip_p(path, "desc.sdi"), "New " + std::to_string(i)) << path;
  }
  EXPECT_EQ(harness::hidden_files(area), std::vector<std::string>{});
  std::map<std::string, int> syncs = syncs_in(dir / "syncs");
  EXPECT_EQ(syncs["syncfs"], 1) << "none after the one that failed";
  EXPECT_EQ(syncs["fsync"], 5 * 4 + 1)
      << "each update's journal, its directory, the archive, the directory again; and the "
         "journal whose sync failed";
}

// Where the system makes only so many threads, or none, the updates go to
// those it made, or run one by one: the same archives and the same words.
TEST(FromJobs, WhereFewThreadsOrNoneCanBeMadeTheRunIsTheSame) {
  MixedArea reference;
  const Result expected = harness::run_program("blurber", reference.dir.path(), {"--from", "FILES.BBS"});
  for (const char* allowed : {"0", "3"}) {
    SCOPED_TRACE(std::string(allowed) + " threads");
    MixedArea area;
    const harness::RunOptions options = harness::with_preloaded(
        THREAD_LIMIT_SHIM, {std::string("BLURBER_THREADS_ALLOWED=") + allowed});
    const Result r = harness::run_program("blurber", area.dir.path(), {"--from", "FILES.BBS"}, options);
    EXPECT_EQ(r.status, expected.status) << r.err;
    EXPECT_EQ(r.err, expected.err);
    for (const std::string& name : area.archives) {
      EXPECT_TRUE(harness::unzip_t(area.dir / name)) << name;
      EXPECT_EQ(harness::unzip_p(area.dir / name, "desc.sdi"),
                harness::unzip_p(reference.dir / name, "desc.sdi"))
          << name;
    }
  }
}

TEST(FromJobs, ACountOfJobsOutsideOneToSixtyFourIsRefused) {
  TempDir dir;
  write_file(dir / "FILES.BBS", "");
  for (const char* bad : {"0", "65", "x", "-1", "", "100"}) {
    SCOPED_TRACE(bad);
    const Result r = harness::run_program("blurber", dir.path(), {"--from", "--jobs", bad, "FILES.BBS"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("usage: blurber --from"), std::string::npos) << r.err;
  }
  for (const char* good : {"1", "64"}) {
    const Result r =
        harness::run_program("blurber", dir.path(), {"--from", "--jobs", good, "FILES.BBS"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST(FromInterrupted, StartsNoNewUpdateStopsTheRunningOneAtASafePointAndSaysWhatWasDone) {
  // One job at a time; a5.zip is taken by another process once the
  // updates have begun, so that the signal comes while its update waits.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TenArchives area;
    TempDir io;
    harness::Child blurber = start_from(area.dir.path(), io / "err", {"--jobs", "1"});
    ASSERT_TRUE(wait_for_new_copy(area.path(0), area.first_inode)) << read_file(io / "err");
    HeldArchive held(area.path(5));
    ASSERT_TRUE(wait_for_text(io / "err", "a5.zip is in use; waiting\n")) << read_file(io / "err");
    ASSERT_TRUE(blurber.kill(sig));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.release();
    EXPECT_EQ(blurber.finish(20), 128 + sig);
    for (int i = 0; i < 10; ++i) {
      if (i < 5) EXPECT_EQ(harness::unzip_p(area.path(i), "desc.sdi"), "New " + std::to_string(i));
      else EXPECT_EQ(read_file(area.path(i)), area.before[i]) << i << ": as it was";
    }
    EXPECT_EQ(read_file(io / "err"),
              "blurber: a5.zip is in use; waiting\n"
              "blurber: line 6: a5.zip: cannot update a5.zip: interrupted: Interrupted system "
              "call; the archive is unchanged; the archive was not changed\n"
              "blurber: interrupted after 6 of 10 archives: 5 described, 0 unchanged, 1 failed\n");
    EXPECT_EQ(harness::hidden_files(area.dir.path()), std::vector<std::string>{})
        << "no journal, no new copy left";
  }
}

TEST(FromKilled, AtAnyMomentLeavesEachArchiveOldOrNewOnceItIsReadAgain) {
  // Large archives, updated in place under a journal, and small ones,
  // updated as a copy; SIGKILL, which nothing can hold, after a delay
  // drawn at random (the seed is in the trace).
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 draw(seed);
  const std::string large = harness::noise(1 << 20, 1), small = harness::noise(50, 2);
  for (int round = 0; round < 6; ++round) {
    TempDir dir;
    std::string list;
    std::vector<std::string> names, before;
    for (int i = 0; i < 16; ++i) {
      const std::string name = harness::numbered("k", i, ".zip");
      harness::make_zip(dir.path(), name, {{"data.bin", i % 4 ? large : small}, {"desc.sdi", "Old"}});
      names.push_back(name);
      before.push_back(read_file(dir / name));
      list += name + " New " + std::to_string(i) + "\n";
    }
    write_file(dir / "FILES.BBS", list);
    TempDir io;
    const int delay_us = std::uniform_int_distribution<int>(0, 150000)(draw);
    SCOPED_TRACE("killed after " + std::to_string(delay_us) + " us");
    harness::Child blurber = start_from(dir.path(), io / "err", {"--jobs", "4"});
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    blurber.kill(SIGKILL);
    blurber.finish(20);
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const std::string path = dir / names[i];
      // pkunzip puts back what a killed update left, then reads it.
      TempDir out;
      const Result read = harness::run_program("pkunzip", out.path(), {path, "desc.sdi"});
      EXPECT_EQ(read.status, 0) << read.err;
      const std::string now = read_file(path);
      if (now == before[i]) continue;
      EXPECT_EQ(harness::unzip_p(path, "desc.sdi"), "New " + std::to_string(i));
      EXPECT_EQ(harness::unzip_p(path, "data.bin"), i % 4 ? large : small);
      EXPECT_TRUE(harness::unzip_t(path));
    }
    EXPECT_EQ(harness::hidden_files(dir.path()), std::vector<std::string>{})
        << "every journal and new copy gone";
  }
}

TEST(FromProgress, ALongRunOnATerminalSaysHowFarItIsAndClearsTheLine) {
  TenArchives area;
  harness::PtySession pty({harness::program("blurber"), "--from", "--jobs", "1", "FILES.BBS"},
                          area.dir.path(), harness::test_env("C"));
  // a5.zip held for a second and a half once the updates have begun: the
  // run takes longer than a second.
  ASSERT_TRUE(wait_for_new_copy(area.path(0), area.first_inode));
  HeldArchive held(area.path(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  held.release();
  EXPECT_TRUE(pty.expect(" of 10 archives", std::chrono::seconds(20))) << pty.screen();
  EXPECT_TRUE(pty.expect("\r\x1b[Kblurber: 10 described, 0 unchanged, 0 without a description, "
                         "0 failed",
                         std::chrono::seconds(20)))
      << pty.screen();
  EXPECT_EQ(pty.wait(), 0);
  EXPECT_NE(pty.screen().find("\rblurber: "), std::string::npos) << "rewritten in place";
}

}  // namespace
