// What happens to an archive when things go wrong: a full disk, a process
// killed in the middle of an update, damaged archives, and files and
// directories that cannot be written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"
#include "tests/own_mounts.h"
#include "tests/screens.h"

namespace {

using harness::read_file;
using harness::Result;
using harness::TempDir;
using harness::write_file;

using harness::run_program;

using harness::noise;
using screens::kBanner;

// An archive whose update rewrites all of it: DESC.SDI stands first, and
// replacing it moves every member after it.
void make_large_archive(const std::string& dir, std::size_t members, std::size_t member_size) {
  write_file(dir + "/DESC.SDI", "old");
  std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-0", "t.zip", "DESC.SDI"};
  for (std::size_t i = 0; i < members; ++i) {
    std::string name = "m";  // appended, not "m" + ...: GCC 12 warns falsely on that
    name += std::to_string(1000 + i);
    write_file(dir + "/" + name, noise(member_size, static_cast<unsigned>(i)));
    argv.push_back(name);
  }
  harness::RunOptions options;
  options.cwd = dir;
  ASSERT_EQ(harness::run(argv, options).status, 0);
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (i >= 4) unlink((dir + "/" + argv[i]).c_str());
}

// --- A full disk ---

TEST(FullDisk, AnUpdateThatDoesNotFitLeavesTheArchiveAsItWas) {
  TempDir dir;
  harness::make_zip(dir.path(), "t.zip", {{"data.bin", noise(100 * 1024, 1)}});
  write_file(dir / "desc.sdi", "new description");
  const std::string before = read_file(dir / "t.zip");

  // A file size limit smaller than the new archive stands for the disk.
  harness::RunOptions limited;
  limited.file_size_limit = 50 * 1024;
  limited.ignore_sigxfsz = false;  // pkzip ignores it itself
  Result r = run_program("pkzip", dir.path(), {"-a", "-k", "t", "desc.sdi"}, limited);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("pkzip: "), std::string::npos);
  EXPECT_EQ(read_file(dir / "t.zip"), before);
  EXPECT_EQ(harness::hidden_files(dir.path()), std::vector<std::string>{});
}

TEST(FullDisk, AFileSizeLimitNeverLeavesAStretchHalfWritten) {
  // A limit in bytes cuts a write short inside a 512-byte stretch of the
  // new end; a kill at the next write would then leave the stretch half
  // new, which no recovery can tell from another archive's bytes.  The
  // update is refused before it writes.
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  harness::make_zip(dir.path(), "t.zip", {{"data.bin", noise(100 * 1024, 4)}});
  write_file(dir / "desc.sdi", noise(3000, 5));
  const std::string before = read_file(dir / "t.zip");
  const struct {
    const char* what;
    long limit;
  } cases[] = {
      {"past the old length, inside the new end", static_cast<long>(before.size()) + 100},
      {"inside the old end, which a rollback writes", static_cast<long>(before.size()) - 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "t.zip", before);
    harness::RunOptions options = harness::under_strace(dir.path());
    options.file_size_limit = c.limit;
    // Killed at the archive's second write, if it gets that far.
    const Result r = harness::run({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P",
                                   harness::real_path(dir / "t.zip"), "-e",
                                   "inject=pwritev:signal=KILL:when=2", harness::program("pkzip"),
                                   "-a", "-k", "t", "desc.sdi"},
                                  options);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("file size limit of " + std::to_string(c.limit) + " bytes"), std::string::npos)
        << r.err;
    // The next run finds nothing to put back, and nothing set aside.
    const Result next = run_program("pkunzip", dir.path(), {"t", "data.bin"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(read_file(dir / "t.zip"), before);
    EXPECT_EQ(harness::hidden_files(dir.path()), std::vector<std::string>{});
    unlink((dir / "data.bin").c_str());
  }
}

TEST(FullDisk, ASmallTmpfsFillsUpDuringTheUpdate) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs is not allowed here; the size-limit test stands in";
  TempDir dir;
  const std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0755);
  const auto work = [&] {
    // Adding at the end rewrites only the end: it fits beside an archive
    // that takes most of the room.
    harness::make_zip(dir.path(), "t.zip", {{"data.bin", noise(120 * 1024, 2)}});
    write_file(mnt + "/t.zip", read_file(dir / "t.zip"));
    write_file(mnt + "/desc.sdi", "new description");
    Result r = run_program("pkzip", mnt, {"-a", "-k", "t", "desc.sdi"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(harness::unzip_t(mnt + "/t.zip"));
    EXPECT_EQ(harness::unzip_p(mnt + "/t.zip", "desc.sdi"), "new description");
    EXPECT_EQ(harness::hidden_files(mnt), std::vector<std::string>{});

    // Replacing a first DESC.SDI rewrites it all: the new copy does not fit.
    harness::make_zip(dir.path(), "u.zip", {{"DESC.SDI", "old"}, {"data.bin", noise(120 * 1024, 3)}});
    unlink((mnt + "/t.zip").c_str());
    const std::string before = read_file(dir / "u.zip");
    write_file(mnt + "/t.zip", before);
    r = run_program("pkzip", mnt, {"-a", "-k", "t", "desc.sdi"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("pkzip: "), std::string::npos);
    EXPECT_EQ(read_file(mnt + "/t.zip"), before);
    EXPECT_EQ(harness::hidden_files(mnt), std::vector<std::string>{});

    // blurber reports it and leaves no desc.sdi.
    unlink((mnt + "/desc.sdi").c_str());
    harness::RunOptions options;
    options.input = "\rlost\r\r";
    Result b = run_program("blurber", mnt, {"t"}, options);
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.out.find("Error: can't add DESC.SDI to T.ZIP."), std::string::npos);
    EXPECT_EQ(read_file(mnt + "/t.zip"), before);
    EXPECT_EQ(harness::list_dir(mnt), std::vector<std::string>{"t.zip"});
  };
  std::string why;
  if (own_mounts::in_own_namespace({own_mounts::tmpfs_on(mnt, "size=160k")}, work, why) ==
      own_mounts::Outcome::not_allowed)
    GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << why << "); the size-limit test stands in";
}

TEST(FullDisk, ADescriptionLargerThanTheFreeSpaceIsNeverWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  TempDir dir;
  const std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0755);
  const auto work = [&] {
    // 8 MB of blanks, a few kilobytes in the archive.
    harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}, {"desc.sdi", std::string(8 << 20, ' ')}});
    const std::string before = read_file(dir / "t.zip");
    write_file(mnt + "/t.zip", before);
    harness::RunOptions options;
    options.input = "new\r\r";
    Result r = harness::run_program("blurber", mnt, {"t"}, options);
    // A description that was never seen is not replaced.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, kBanner + "\r\n\r\nError: can't open DESC.SDI.") << "no entry screen";
    EXPECT_EQ(r.err.rfind("blurber: desc.sdi: the archive holds one that pkunzip could not take "
                          "out: the member holds 8388608 bytes and only ", 0),
              0u)
        << r.err;
    EXPECT_TRUE(read_file(mnt + "/t.zip") == before) << "unchanged";
    EXPECT_EQ(harness::list_dir(mnt), std::vector<std::string>{"t.zip"});
  };
  std::string why;
  if (own_mounts::in_own_namespace({own_mounts::tmpfs_on(mnt, "size=1m")}, work, why) ==
      own_mounts::Outcome::not_allowed)
    GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << why << ")";
}

TEST(FullDisk, AMemberThatRunsPastItsSizeIsCutOffAndRemoved) {
  TempDir dir;
  // Python's writer, then the sizes in both headers made to say 100 bytes
  // of the megabyte the member holds.
  const Result made = harness::shell(
      dir.path(),
      "python3 -c \"\n"
      "import struct, zipfile\n"
      "with zipfile.ZipFile('t.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('desc.sdi', bytes(1 << 20))\n"
      "b = bytearray(open('t.zip', 'rb').read())\n"
      "struct.pack_into('<I', b, 22, 100)\n"
      "cd = b.find(b'PK\\\\x01\\\\x02')\n"
      "struct.pack_into('<I', b, cd + 24, 100)\n"
      "open('t.zip', 'wb').write(b)\n\"");
  ASSERT_EQ(made.status, 0) << made.err;
  harness::RunOptions limited;
  limited.file_size_limit = 64 * 1024;  // a write past it would be refused instead
  Result r = harness::run_program("pkunzip", dir.path(), {"t", "desc.sdi"}, limited);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "pkunzip: desc.sdi: the member holds more than the 100 bytes its "
                   "directory gives; nothing extracted\n");
  EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"t.zip"});
}

// --- A process ended in the middle of an update ---

// Starts pkzip on the large archive and sends `sig` `delay` after its new
// file appeared; gives pkzip's status.
int interrupted_update(const std::string& dir, int sig, std::chrono::microseconds delay) {
  harness::Child pkzip = harness::start({harness::program("pkzip"), "-a", "-k", "t", "desc.sdi"}, dir);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (harness::hidden_files(dir).empty() && std::chrono::steady_clock::now() < deadline) {
    if (pkzip.ended()) return pkzip.finish();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::this_thread::sleep_for(delay);
  pkzip.kill(sig);
  return pkzip.finish();
}

TEST(Interrupted, AKilledUpdateLeavesTheOldArchiveOrTheNewOne) {
  TempDir dir;
  make_large_archive(dir.path(), 160, 256 * 1024);  // 40 MB
  write_file(dir / "desc.sdi", "new");
  const std::string original = read_file(dir / "t.zip");
  int old_seen = 0, new_seen = 0;
  for (int delay_ms : {0, 1, 3, 6, 10, 20, 40, 80}) {
    write_file(dir / "t.zip", original);
    for (const std::string& name : harness::hidden_files(dir.path())) unlink((dir / name).c_str());
    interrupted_update(dir.path(), SIGKILL, std::chrono::milliseconds(delay_ms));
    ASSERT_TRUE(harness::unzip_t(dir / "t.zip")) << "killed after " << delay_ms << " ms";
    const std::string description = harness::unzip_p(dir / "t.zip", "desc.sdi");
    const std::string upper = harness::unzip_p(dir / "t.zip", "DESC.SDI");
    if (upper == "old") {
      ++old_seen;
    } else if (description == "new") {
      ++new_seen;
    } else {
      ADD_FAILURE() << "neither the old archive nor the new one after " << delay_ms << " ms";
    }
  }
  EXPECT_GT(old_seen, 0) << "no kill landed during the update";
}

// A file's length and a hash of its bytes: large archives are compared by
// these, so that a failure prints two short lines, not two archives.
std::string size_and_hash(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>{}(bytes));
}

TEST(Interrupted, SigintSigtermSighupAndSigquitLeaveNoTemporaryFile) {
  TempDir dir;
  make_large_archive(dir.path(), 160, 256 * 1024);
  write_file(dir / "desc.sdi", "new");
  const std::string original = read_file(dir / "t.zip");
  const std::string old_archive = size_and_hash(original);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    int caught = 0;  // of the tries, those the signal ended
    for (int delay_ms : {0, 5, 20}) {
      SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(delay_ms) + " ms");
      write_file(dir / "t.zip", original);
      const int status = interrupted_update(dir.path(), sig, std::chrono::milliseconds(delay_ms));
      EXPECT_EQ(harness::hidden_files(dir.path()), std::vector<std::string>{});
      EXPECT_TRUE(harness::unzip_t(dir / "t.zip"));
      // Ended by the signal: the old archive.  Else the update was made,
      // the signal having come after its commit point or not at all.
      if (status == 128 + sig) {
        ++caught;
        EXPECT_EQ(size_and_hash(read_file(dir / "t.zip")), old_archive);
      } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(harness::unzip_p(dir / "t.zip", "desc.sdi"), "new");
      }
    }
    EXPECT_GT(caught, 0) << "signal " << sig << " came after the update's end at every try";
  }
}

// The line before the first line of `text` that holds `mark`; "" when
// there is none.
std::string line_before(const std::string& text, const std::string& mark) {
  std::string previous;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.find(mark) != std::string::npos) return previous;
    previous = line;
    at = end + 1;
  }
  return "";
}

// pkzip run under strace, which sends SIGTERM when pkzip makes the
// `when`th call of `syscalls` (of those on the file `only`, when given:
// then the last call traced before the signal must be on that file, or
// strace counted others too): a signal at an exact step of the update.
Result pkzip_signalled_at(const std::string& dir, const std::string& syscalls, int when,
                          const std::string& only) {
  TempDir traced;
  const std::string file = harness::real_path(dir) + "/" + only;
  std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-y", "-o", traced / "trace"};
  if (!only.empty()) argv.insert(argv.end(), {"-P", file});
  argv.insert(argv.end(), {"-e", "inject=" + syscalls + ":signal=TERM:when=" + std::to_string(when),
                           harness::program("pkzip"), "-a", "-k", "t", "desc.sdi"});
  const Result r = harness::run(argv, harness::under_strace(dir));
  if (!only.empty()) {
    const std::string call = line_before(read_file(traced / "trace"), "--- SIGTERM");
    EXPECT_NE(call.find("<" + file + ">"), std::string::npos)
        << "the signal came at another file's call: " << call;
  }
  return r;
}

TEST(Interrupted, ASignalAtEachStepEndsWithTheArchiveAndStatusItLeft) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    bool description_first;  // replacing it rewrites the whole archive: the copy path
    const char* syscalls;
    int when;
    bool updated;
    const char* only = "";  // the file whose calls are counted, when not all
  };
  const Case cases[] = {
      // In place: the journal's removal is the commit point.
      {"in place, the journal's sync", false, "fsync", 1, false},
      {"in place, the journal's making", false, "pwrite64,pwritev", 2, false, ".t.zip.pkzip-journal"},
      {"in place, the first write of the archive", false, "pwrite64,pwritev", 1, false, "t.zip"},
      {"in place, the archive's cut", false, "ftruncate", 1, false},
      {"in place, the archive's sync", false, "fsync", 3, false},
      // (The first unlink is of a new copy a killed run may have left.)
      {"in place, the journal's removal", false, "unlink", 2, true},
      // As a copy: its rename over the archive is.
      {"a copy, its sync", true, "fsync", 1, false},
      {"a copy, its rename", true, "rename,renameat,renameat2", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.description_first)
      harness::make_zip(dir.path(), "t.zip", {{"DESC.SDI", "old"}, {"a.txt", noise(2000, 1)}});
    else
      harness::make_zip(dir.path(), "t.zip", {{"a.txt", noise(200000, 1)}, {"b.txt", "b"}});
    const std::string before = read_file(dir / "t.zip");
    write_file(dir / "desc.sdi", "new");
    const Result r = pkzip_signalled_at(dir.path(), c.syscalls, c.when, c.only);
    EXPECT_EQ(harness::hidden_files(dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(harness::unzip_t(dir / "t.zip"));
    if (c.updated) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "") << "nothing said of a signal that changed nothing";
      EXPECT_EQ(harness::unzip_p(dir / "t.zip", "desc.sdi"), "new");
    } else {
      EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
      EXPECT_EQ(size_and_hash(read_file(dir / "t.zip")), size_and_hash(before));
    }
  }
}

// --- Damaged archives ---

// Damages `bytes` one of three ways, chosen by the random generator.
void damage(std::string& bytes, std::mt19937& random) {
  auto at = [&](std::size_t from, std::size_t to) {
    return from + random() % std::max<std::size_t>(1, to - from);
  };
  switch (random() % 3) {
    case 0:  // bytes flipped anywhere
      for (int i = 1 + random() % 4; i > 0; --i) bytes[at(0, bytes.size())] ^= static_cast<char>(1 + random() % 255);
      break;
    case 1:  // cut short
      bytes.resize(at(0, bytes.size()));
      break;
    default: {  // the central directory garbled
      std::size_t central = bytes.find("PK\x01\x02");
      if (central == std::string::npos) central = 0;
      for (int i = 1 + random() % 8; i > 0; --i) bytes[at(central, bytes.size())] = static_cast<char>(random());
    }
  }
}

class DamagedArchives : public testing::TestWithParam<int> {};

TEST_P(DamagedArchives, NeverCrashNeverHangNeverMakeThingsWorse) {
  constexpr int kPerShard = 25;
  TempDir source;
  harness::make_zip(source.path(), "t.zip",
                    {{"desc.sdi", "Old description"}, {"a.txt", "text\n"},
                     {"b.bin", noise(3000, 3)}, {"c.txt", std::string(5000, 'c')}});
  const std::string pristine = read_file(source / "t.zip");

  for (int n = 0; n < kPerShard; ++n) {
    const int seed = GetParam() * kPerShard + n;
    std::mt19937 random(static_cast<unsigned>(seed));
    std::string bytes = pristine;
    damage(bytes, random);
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    write_file(dir / "t.zip", bytes);
    const bool was_valid = harness::unzip_t(dir / "t.zip");

    // pkzip: refuses and leaves the file, or leaves an archive no worse.
    write_file(dir / "desc.sdi", "new");
    Result zip = run_program("pkzip", dir.path(), {"-a", "-k", "t", "desc.sdi"});
    ASSERT_GE(zip.status, 0) << "pkzip hung";
    ASSERT_LT(zip.status, 128) << "pkzip crashed: " << zip.err;
    if (zip.status != 0) {
      EXPECT_EQ(read_file(dir / "t.zip"), bytes);
    } else {
      EXPECT_EQ(harness::unzip_p(dir / "t.zip", "desc.sdi"), "new");
      if (was_valid) {
        EXPECT_TRUE(harness::unzip_t(dir / "t.zip"));
      }
    }
    EXPECT_EQ(harness::hidden_files(dir.path()), std::vector<std::string>{});

    // pkunzip: a file only when the member is whole.
    write_file(dir / "t.zip", bytes);
    unlink((dir / "desc.sdi").c_str());
    Result unzip = run_program("pkunzip", dir.path(), {"t", "desc.sdi"});
    ASSERT_GE(unzip.status, 0) << "pkunzip hung";
    ASSERT_LT(unzip.status, 128) << "pkunzip crashed: " << unzip.err;
    if (unzip.status == 0) {
      // unzip's status 1 is a warning about the headers; its check passed.
      EXPECT_LE(harness::run({"/usr/bin/unzip", "-tq", dir / "t.zip", "desc.sdi"}, {}).status, 1)
          << "pkunzip took a member that fails its check";
      EXPECT_EQ(read_file(dir / "desc.sdi"), harness::unzip_p(dir / "t.zip", "desc.sdi"));
    } else {
      EXPECT_FALSE(harness::exists(dir / "desc.sdi"));
    }
    EXPECT_EQ(read_file(dir / "t.zip"), bytes);

    // blurber: both archivers in one run, whatever the archive holds.
    unlink((dir / "desc.sdi").c_str());
    harness::RunOptions options;
    options.input = "\rx\r\r";
    Result b = run_program("blurber", dir.path(), {"t"}, options);
    ASSERT_TRUE(b.status == 0 || b.status == 1) << "blurber: " << b.status << b.err;
    EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"t.zip"});
    if (b.status == 1) {
      EXPECT_EQ(read_file(dir / "t.zip"), bytes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DamagedArchives, testing::Range(0, 12));

// --- What cannot be written ---

TEST(CannotWrite, AReadOnlyDirectoryRefusesTheUpdate) {
  TempDir dir;
  mkdir((dir / "ro").c_str(), 0755);
  harness::make_zip(dir / "ro", "t.zip", {{"a.txt", "a"}});
  write_file(dir / "desc.sdi", "new");
  chmod((dir / "ro/t.zip").c_str(), 0666);
  chmod((dir / "desc.sdi").c_str(), 0644);
  chmod(dir.path().c_str(), 0755);
  chmod((dir / "ro").c_str(), 0555);
  const std::string before = read_file(dir / "ro/t.zip");
  harness::RunOptions options;
  options.uid = static_cast<int>(harness::nobody());  // root would write anyway
  Result r = run_program("pkzip", dir.path(), {"-a", "-k", "ro/t", "desc.sdi"}, options);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("pkzip: "), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "ro/t.zip"), before);
  EXPECT_EQ(harness::list_dir(dir / "ro"), std::vector<std::string>{"t.zip"});
}

TEST(CannotWrite, AnArchiveOfAnotherUserKeepsItsOwnerAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to own a file of another user";
  TempDir dir;
  harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}});
  ASSERT_EQ(chown((dir / "t.zip").c_str(), harness::nobody(), harness::nobody()), 0);
  chmod((dir / "t.zip").c_str(), 0640);
  write_file(dir / "desc.sdi", "new");
  ASSERT_EQ(run_program("pkzip", dir.path(), {"-a", "-k", "t", "desc.sdi"}).status, 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "t.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, harness::nobody());
  EXPECT_EQ(st.st_gid, harness::nobody());
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(harness::unzip_p(dir / "t.zip", "desc.sdi"), "new");
}

TEST(CannotWrite, AnEmptyFileIsNoArchive) {
  TempDir dir;
  write_file(dir / "t.zip", "");
  write_file(dir / "desc.sdi", "new");
  Result r = run_program("pkzip", dir.path(), {"-a", "-k", "t", "desc.sdi"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("not a ZIP archive"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "t.zip"), "");
  EXPECT_NE(run_program("pkunzip", dir.path(), {"t", "desc.sdi"}).status, 0);

  // blurber says so before anything is typed.
  unlink((dir / "desc.sdi").c_str());
  harness::RunOptions options;
  options.input = "x\r\r";
  Result b = run_program("blurber", dir.path(), {"t"}, options);
  EXPECT_EQ(b.status, 1);
  EXPECT_NE(b.out.find("\r\nError: cannot open T.ZIP."), std::string::npos) << b.out;
  EXPECT_EQ(b.out.find("Enter description"), std::string::npos) << b.out;
  EXPECT_EQ(read_file(dir / "t.zip"), "");
  EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"t.zip"});
}

TEST(CannotWrite, ADirectoryNamedLikeTheArchiveIsRefused) {
  TempDir dir;
  mkdir((dir / "t.zip").c_str(), 0755);
  write_file(dir / "desc.sdi", "new");
  Result zip = run_program("pkzip", dir.path(), {"-a", "-k", "t", "desc.sdi"});
  EXPECT_NE(zip.status, 0);
  EXPECT_NE(zip.err.find("not a file"), std::string::npos) << zip.err;
  EXPECT_NE(run_program("pkunzip", dir.path(), {"t", "desc.sdi"}).status, 0);
  EXPECT_EQ(harness::list_dir(dir / "t.zip"), std::vector<std::string>{});
}

}  // namespace
