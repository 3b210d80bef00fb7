// Files at a journal's name, and marks, that pkzip cannot have made: they
// stop no reading and no update of an intact archive, nothing is opened
// that is not a regular file, and a marked journal whose mark never came
// is of an update that never wrote.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/own_mounts.h"

namespace {

using harness::read_file;
using harness::Result;
using harness::TempDir;
using harness::keeps_xattrs;
using harness::write_file;

// Builds small archives in temporary directories, plants something where a journal would be found,
// runs the real programs and checks exit status, messages, archive contents and leftover files. A
// journal can be reached two ways here: by its name beside the archive, or by the extended
// attribute user.pkzip.journal, which sits on the inode and so is shared by every hard link. The
// table of squatters exercises the first way, and later tests combine it with marks, second links
// and processes killed at a chosen system call. What a case needs from the system, such as root,
// strace, extended attributes or a mount, is probed first, and the test skips without it.
const char kStrace[] = "/usr/bin/strace";
const char kJournalName[] = ".t.zip.pkzip-journal";

// Counts newlines, so a last line without one is not counted. The tests compare the result with 1
// to show that a warning was given once.
int lines_in(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A file pkzip cannot have made, put at `at` for a run as `user`.
struct Squatter {
  const char* what;
  // Runs with the test's own rights, so a file meant to belong to `user` has to be given away
  // explicitly. `dir` is there for entries that need a second file beside the one at `at`.
  std::function<void(const std::string& dir, const std::string& at, uid_t user)> put;
};

const Squatter kSquatters[] = {
    {"a FIFO", [](const std::string&, const std::string& at, uid_t) { mkfifo(at.c_str(), 0600); }},
    {"a symbolic link to /etc/passwd",
     [](const std::string&, const std::string& at, uid_t) { symlink("/etc/passwd", at.c_str()); }},
    {"a dangling symbolic link",
     [](const std::string&, const std::string& at, uid_t) { symlink("nowhere", at.c_str()); }},
    {"a symbolic link to a file of the user's",
     [](const std::string& dir, const std::string& at, uid_t user) {
       // The target has mode 0600 and the right owner, so the link itself is what sets this case
       // apart. The link text "mine" is relative and resolves in the directory that holds the
       // link.
       write_file(dir + "/mine", std::string(300, 'm'));
       chmod((dir + "/mine").c_str(), 0600);
       chown((dir + "/mine").c_str(), user, user);
       symlink("mine", at.c_str());
     }},
    {"a directory", [](const std::string&, const std::string& at, uid_t) { mkdir(at.c_str(), 0700); }},
    {"a file of mode 0644",
     [](const std::string&, const std::string& at, uid_t user) {
       write_file(at, std::string(300, 'j'));
       // An explicit chmod gives exactly this mode whatever the umask was when the file was
       // written.
       chmod(at.c_str(), 0644);
       chown(at.c_str(), user, user);
     }},
    {"a 0600 file of a user who may not write the archive",
     [](const std::string&, const std::string& at, uid_t) {
       write_file(at, std::string(300, 'j'));
       chmod(at.c_str(), 0600);
       chown(at.c_str(), 54321, 54321);
     }},
    {"a file with two links",
     [](const std::string& dir, const std::string& at, uid_t user) {
       write_file(at, std::string(300, 'j'));
       chmod(at.c_str(), 0600);
       chown(at.c_str(), user, user);
       // The second name raises the link count to 2. state_of records that count, so removing
       // either name would show.
       link(at.c_str(), (dir + "/planted").c_str());
     }},
};

// What stands at `path` and what it holds, to tell it was left alone.
std::string state_of(const std::string& path) {
  // lstat describes a symbolic link itself, not its target, so a link replaced by a file, or a
  // dangling one, is still told apart.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "gone";
  // Appended piece by piece: GCC 12 warns falsely of " " + a string.
  std::string state = std::to_string(st.st_ino);
  // The fields have different integer types, and a braced list in a range-for needs a single one,
  // hence the casts.
  for (const auto n : {static_cast<unsigned long>(st.st_mode), static_cast<unsigned long>(st.st_nlink),
                       static_cast<unsigned long>(st.st_uid)}) {
    state += ' ';
    state += std::to_string(n);
  }
  state += ' ';
  // Contents are read for regular files alone: opening a FIFO for reading would block until a
  // writer came. For the other kinds, inode, mode, link count and owner have to suffice.
  if (S_ISREG(st.st_mode)) state += read_file(path);
  return state;
}

// Each kind of file at the journal's name, beside an intact archive: each
// program reads or updates it, says the file once, and leaves it alone.
TEST(ForeignJournal, AFileAtTheJournalsNamePkzipCannotHaveMadeStopsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files to other users";
  // The effective uid is 0 past the skip, so this is root and then nobody. With 8 squatters and 4
  // ways to run a program that makes 64 runs, each in a fresh directory.
  for (const uid_t user : {geteuid(), harness::nobody()}) {
    for (const Squatter& squatter : kSquatters) {
      for (const std::string program : {"pkunzip", "pkzip", "--list", "--from"}) {
        SCOPED_TRACE(std::string(squatter.what) + ", " + program + " as uid " + std::to_string(user));
        TempDir dir;
        // The directory and the archive were made by root. An unprivileged run must own them to
        // create its journal or a new copy there and to write the archive.
        chown(dir.path().c_str(), user, user);
        harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}, {"desc.sdi", "old"}});
        chown((dir / "t.zip").c_str(), user, user);
        const std::string at = dir / kJournalName;
        squatter.put(dir.path(), at, user);
        // Taken after the squatter is in place and before the program starts, so any difference
        // later is the program's doing.
        const std::string before = state_of(at);
        harness::RunOptions options;
        options.uid = static_cast<int>(user);
        Result r;
        if (program == "pkunzip") {
          r = harness::run_program(program, dir.path(), {"t", "desc.sdi"}, options);
          EXPECT_EQ(read_file(dir / "desc.sdi"), "old");
        } else if (program == "pkzip") {
          write_file(dir / "desc.sdi", "new");
          r = harness::run_program(program, dir.path(), {"-a", "t", "desc.sdi"}, options);
          EXPECT_EQ(harness::unzip_p(dir / "t.zip", "desc.sdi"), "new");
          EXPECT_TRUE(harness::unzip_t(dir / "t.zip"));
        } else if (program == "--list") {
          r = harness::run_program("blurber", dir.path(), {"--list", "t.zip"}, options);
          EXPECT_NE(r.out.find("old"), std::string::npos) << r.out;
        } else {
          write_file(dir / "list", "t.zip  new\n");
          r = harness::run_program("blurber", dir.path(), {"--from", "list"}, options);
          EXPECT_EQ(harness::unzip_p(dir / "t.zip", "desc.sdi"), "new");
          // Cutting the summary off leaves the warning to be counted alone. If the summary is
          // missing, rfind gives npos and substr keeps the whole text.
          r.err = r.err.substr(0, r.err.rfind("blurber: 1 described"));  // the summary
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_in(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(at), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("left alone"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("half-updated"), std::string::npos) << r.err;
        EXPECT_EQ(state_of(at), before) << "left alone";
        // One check for two things: the squatter is still there, and the update left no hidden
        // file of its own.
        EXPECT_EQ(harness::hidden_files(dir.path()), std::vector<std::string>{kJournalName});
      }
    }
  }
}

// An archive with two names, a FIFO at the journal's name of one: the
// update takes a journal of its own name, which the mark leads to, so a
// crash is put back under the other name.
TEST(ForeignJournal, ALinkedArchiveTakesAJournalOfItsOwnName) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  if (!keeps_xattrs(dir.path())) GTEST_SKIP() << "this file system keeps no extended attributes";
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "killed before it cuts the archive to length" : "to the end");
    harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}, {"desc.sdi", "old"}});
    ASSERT_EQ(link((dir / "t.zip").c_str(), (dir / "u.zip").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / kJournalName).c_str(), 0600), 0);
    const std::string before = read_file(dir / "t.zip");
    write_file(dir / "desc.sdi", "new");
    std::vector<std::string> argv = {harness::program("pkzip"), "-a", "t", "desc.sdi"};
    // strace makes the first ftruncate fail without carrying it out and sends SIGKILL at that
    // point, so the archive is already written to but not yet cut. Its own output goes to
    // /dev/null, away from the program's standard error.
    if (crash)
      argv.insert(argv.begin(), {kStrace, "-f", "-qq", "-o", "/dev/null", "-e",
                                 "inject=ftruncate:error=EIO:signal=KILL:when=1"});
    Result r = harness::run(argv, harness::under_strace(dir.path()));
    const std::vector<std::string> hidden = harness::hidden_files(dir.path());
    if (crash) {
      // An assertion, since hidden[1] is read next. The FIFO's name is a prefix of the journal's,
      // and the check relies on the shorter name being listed first.
      ASSERT_EQ(hidden.size(), 2u) << "the FIFO and the journal of its own name";
      EXPECT_EQ(hidden[1].rfind(std::string(kJournalName) + "-", 0), 0u) << hidden[1];
      // Removes the "new" that was packed, so that "old" below can come only from the archive.
      unlink((dir / "desc.sdi").c_str());
      // Opens the archive as u.zip, while the journal is named after t.zip. The mark on the shared
      // inode is what connects the two.
      r = harness::run_program("pkunzip", dir.path(), {"u", "desc.sdi"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(dir / "desc.sdi"), "old");
      EXPECT_TRUE(read_file(dir / "t.zip") == before) << "put back";
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(harness::unzip_p(dir / "u.zip", "desc.sdi"), "new");
    }
    EXPECT_EQ(harness::hidden_files(dir.path()), std::vector<std::string>{kJournalName});
    char value[8];
    EXPECT_LT(getxattr((dir / "t.zip").c_str(), "user.pkzip.journal", value, sizeof value), 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "u.zip").c_str(), &st), 0);
    // Two links mean the update was made in place. A new copy renamed over one name would have
    // parted it from the other.
    EXPECT_EQ(st.st_nlink, 2u);
    // Both rounds share one directory, and link and mkfifo fail if their names still exist.
    for (const char* name : {"t.zip", "u.zip", kJournalName, "desc.sdi"})
      unlink((dir / name).c_str());
  }
}

// pkzip killed after its journal is on disk and before the mark, then the
// archive updated under its other name: the first name's journal is of an
// update that never wrote, and goes.
TEST(ForeignJournal, AJournalWhoseMarkNeverCameIsRemovedUnderEitherName) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  if (!keeps_xattrs(dir.path())) GTEST_SKIP() << "this file system keeps no extended attributes";
  // The same file name in two directories gives each link a journal place of its own, so a run in
  // b does not meet a's journal by name.
  mkdir((dir / "a").c_str(), 0755);
  mkdir((dir / "b").c_str(), 0755);
  harness::make_zip(dir / "a", "t.zip", {{"a.txt", "a"}, {"desc.sdi", "old"}});
  ASSERT_EQ(link((dir / "a/t.zip").c_str(), (dir / "b/t.zip").c_str()), 0);
  write_file(dir / "a/desc.sdi", "new");
  // Killed at the first fsetxattr, which is not carried out. The result is not looked at; the
  // assertion below shows that the kill came late enough for the journal to exist.
  harness::run({kStrace, "-f", "-qq", "-o", "/dev/null", "-e",
                "inject=fsetxattr:error=EIO:signal=KILL:when=1", harness::program("pkzip"), "-a",
                "t", "desc.sdi"},
               harness::under_strace(dir / "a"));
  ASSERT_TRUE(harness::exists(dir / ("a/" + std::string(kJournalName)))) << "killed before the mark";
  // This second update makes a's leftover journal out of date. Putting it back would undo the
  // newer text, which the last reading through a would reveal.
  write_file(dir / "b/desc.sdi", "newer, under the other name");
  Result r = harness::run_program("pkzip", dir / "b", {"-a", "t", "desc.sdi"});
  ASSERT_EQ(r.status, 0) << r.err;
  unlink((dir / "a/desc.sdi").c_str());
  r = harness::run_program("pkunzip", dir / "a", {"t", "desc.sdi"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The stale journal goes without a word, unlike a foreign file, which is reported.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "a/desc.sdi"), "newer, under the other name");
  EXPECT_EQ(harness::hidden_files(dir / "a"), std::vector<std::string>{});
  EXPECT_EQ(harness::hidden_files(dir / "b"), std::vector<std::string>{});
}

// A mark naming a FIFO, a device or a file beside the archive: neither
// program opens it (strace sees every open), and both go on.
TEST(ForeignJournal, AMarkNeverLeadsToAnOpenOfWhatIsNoRegularFile) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  if (!keeps_xattrs(dir.path())) GTEST_SKIP() << "this file system keeps no extended attributes";
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::string& target : {std::string("/dev/tty"), std::string("/dev/zero"), dir / "fifo"}) {
    // Each target is tried through a mark on the archive and through a symbolic link at the
    // journal's name, with both programs: 3 x 2 x 2 = 12 runs.
    for (const bool beside : {false, true}) {
      for (const char* program : {"pkunzip", "pkzip"}) {
        SCOPED_TRACE(target + (beside ? ", a link to it at the journal's name" : ", marked") + ", " + program);
        harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}, {"desc.sdi", "old"}});
        if (beside) {
          ASSERT_EQ(symlink(target.c_str(), (dir / kJournalName).c_str()), 0);
        } else {
          // Sixteen characters, then the path, with no terminating zero: for /dev/tty the value is
          // 24 bytes long.
          const std::string mark = "0123456789abcdef" + target;
          ASSERT_EQ(setxattr((dir / "t.zip").c_str(), "user.pkzip.journal", mark.data(),
                             mark.size(), 0), 0);
        }
        if (std::string(program) == "pkzip") write_file(dir / "desc.sdi", "new");
        const std::string trace = dir / "trace";
        std::vector<std::string> argv = {kStrace, "-f", "-qq", "-o", trace, "-e",
                                         "trace=open,openat,openat2", harness::program(program)};
        if (std::string(program) == "pkzip") argv.push_back("-a");
        argv.insert(argv.end(), {"t", "desc.sdi"});
        const Result r = harness::run(argv, harness::under_strace(dir.path()));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_in(r.err), 1) << r.err;
        const std::string opens = read_file(trace);
        // Guards the two checks that follow, which would pass on an empty trace.
        EXPECT_NE(opens.find("t.zip\""), std::string::npos) << "strace saw the opens";
        // strace prints the path as it was passed, so this catches an open by the target's own
        // name. An open through the link would show the journal's name instead, which the next
        // check looks for with O_RDONLY.
        EXPECT_EQ(opens.find("\"" + target + "\""), std::string::npos) << opens;
        EXPECT_EQ(opens.find(kJournalName + std::string("\", O_RDONLY")), std::string::npos) << opens;
        // The FIFO stays for later rounds. Where no link was made, unlinking the journal's name
        // simply fails.
        for (const char* name : {"t.zip", kJournalName, "desc.sdi", "trace"})
          unlink((dir / name).c_str());
      }
    }
  }
}

// A mark longer than any pkzip sets (tmpfs keeps such user.* values; it
// is mounted in a mount namespace of the test's own): readers go past it,
// and pkunzip and pkzip remove it.
TEST(ForeignJournal, AMarkTooLongToBePkzipsIsNoneOfIts) {
  TempDir dir;
  const std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0755);
  const std::string archive = mnt + "/t.zip";
  // 17 + 5000 = 5017 bytes, more than the 4096 of Linux's PATH_MAX.
  const std::string long_mark = "0123456789abcdef/" + std::string(5000, 'a');
  // With a size of 0, getxattr returns the value's length and copies nothing; it returns -1 when
  // the attribute is absent.
  const auto mark_length = [&] {
    return getxattr(archive.c_str(), "user.pkzip.journal", nullptr, 0);
  };
  // Must run with the tmpfs mounted at mnt, since the paths it uses lead there. A failed ASSERT
  // inside leaves this lambda, not the whole test.
  const auto work = [&] {
    harness::make_zip(mnt, "t.zip", {{"a.txt", "a"}, {"desc.sdi", "old"}});
    ASSERT_EQ(setxattr(archive.c_str(), "user.pkzip.journal", long_mark.data(), long_mark.size(), 0), 0)
        << "tmpfs keeps long user.* values";
    Result r = harness::run_program("blurber", mnt, {"--list", "t.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("old"), std::string::npos) << r.out;
    EXPECT_EQ(mark_length(), static_cast<ssize_t>(long_mark.size())) << "a reader leaves it";
    r = harness::run_program("pkunzip", mnt, {"t", "desc.sdi"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(mnt + "/desc.sdi"), "old");
    EXPECT_LT(mark_length(), 0) << "removed";
    EXPECT_EQ(lines_in(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("longer than any mark pkzip sets"), std::string::npos) << r.err;
    // pkunzip has just removed the mark, so it is set again for pkzip to meet one too.
    ASSERT_EQ(setxattr(archive.c_str(), "user.pkzip.journal", long_mark.data(), long_mark.size(), 0), 0);
    write_file(mnt + "/desc.sdi", "new");
    r = harness::run_program("pkzip", mnt, {"-a", "t", "desc.sdi"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::unzip_p(archive, "desc.sdi"), "new");
    EXPECT_LT(mark_length(), 0) << "removed";
    EXPECT_EQ(lines_in(r.err), 1) << r.err;
    EXPECT_EQ(harness::hidden_files(mnt), std::vector<std::string>{});
  };
  std::string why;
  if (own_mounts::in_own_namespace({own_mounts::tmpfs_on(mnt, "size=1m")}, work, why) ==
      own_mounts::Outcome::not_allowed)
    GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << why << ")";
}

}  // namespace
