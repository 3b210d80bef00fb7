/*
 * Checks the file services against real files in temporary directories, one directory to a test.
 * The tests of reading compare whole lines with tables of bytes, and those of writing read the
 * bytes back from disk. Refusals are checked twice over, by the result given and by the file left
 * as it was. The services of description_file.h are tested here too, among them the identity that
 * ties a later removal to the file first read.
 */
#include "services/files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/harness.h"
#include "services/description_file.h"

namespace {

using harness::read_file;
using harness::TempDir;
using harness::write_file;

TEST(ReadFirstLine, AppliesTheTextModeRules) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string line;
  };
  const std::string sixty(60, 'x');
  // With a limit of 60, 59 letters leave room for the line feed and it is kept; 60 letters use the
  // limit up and it is lost. The CR takes no room in either case.
  const std::string fifty_nine(59, 'y');
  // The literals are split after \x1a because a, b, c, d, e and f would be read as more hex
  // digits. The case with a zero byte gives its length, 6, since the string would otherwise end at
  // the zero.
  const Case cases[] = {
      {"CR LF pairs", "Hello\r\nWorld\r\n", "Hello\n"},
      {"70 letters, no line end", std::string(70, 'z'), std::string(60, 'z')},
      {"60 characters then CR LF", sixty + "\r\n", sixty},
      {"59 characters then CR LF", fifty_nine + "\r\n", fifty_nine + "\n"},
      {"empty file", "", ""},
      {"Ctrl-Z first", "\x1a" "abc", ""},
      {"Ctrl-Z inside", "abc\x1a" "def", "abc"},
      {"a lone CR is dropped too", "a\rb\n", "ab\n"},
      {"a CR as the last byte", "ab\r", "ab"},
      {"a zero byte cuts the line", std::string("ab\0cd\n", 6), "ab"},
      {"bytes above 0x7F unchanged", "\x84\xC4\xFF", "\x84\xC4\xFF"},
      {"CRs do not count toward the limit", std::string(100, '\r') + "ok", "ok"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_file(dir / "desc.sdi", c.bytes);
    auto line = read_first_line(dir / "desc.sdi", 60);
    ASSERT_TRUE(line.has_value()) << c.what;
    EXPECT_EQ(*line, c.line) << c.what;
  }
}

TEST(ReadFirstLine, AMissingFileOrADirectoryDoesNotOpen) {
  TempDir dir;
  EXPECT_FALSE(read_first_line(dir / "desc.sdi", 60).has_value());
  // A directory can be opened for reading, so this case rests on the check made after the open.
  mkdir((dir / "sub").c_str(), 0700);
  EXPECT_FALSE(read_first_line(dir / "sub", 60).has_value());
}

TEST(WriteDescription, WritesExactlyTheTextInTextMode) {
  struct Case {
    std::string before;  // "-" for no file
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"-", "abc", "abc"},
      {"-", "", ""},
      {"-", "a\nb", "a\r\nb"},
      {"-", "\x84\xC4", "\x84\xC4"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The file of the case before has to go first, as write_description refuses a name that is
    // already there.
    unlink((dir / "desc.sdi").c_str());
    if (c.before != "-") write_file(dir / "desc.sdi", c.before);
    EXPECT_EQ(write_description(dir / "desc.sdi", c.text), WriteResult::written);
    EXPECT_EQ(read_file(dir / "desc.sdi"), c.bytes);
  }
}

TEST(WriteDescription, MakesANewFileAndNeverWritesOneThatIsThere) {
  TempDir dir;
  write_file(dir / "desc.sdi", std::string(100, 'q'));
  chmod((dir / "desc.sdi").c_str(), 0666);  // as another user would leave it
  // Cleared so that the EEXIST below can only come from this call. The mode 0666 rules out a
  // refusal for want of permission.
  errno = 0;
  EXPECT_EQ(write_description(dir / "desc.sdi", "xy"), WriteResult::not_opened);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file(dir / "desc.sdi"), std::string(100, 'q'));

  FileId id;
  ASSERT_EQ(write_description(dir / "new.sdi", "xy", &id), WriteResult::written);
  struct stat st;
  ASSERT_EQ(stat((dir / "new.sdi").c_str(), &st), 0);
  // The identity handed back must be that of the file now on disk, since remove_own_file later
  // compares by it.
  EXPECT_EQ(id.ino, st.st_ino);
  EXPECT_EQ(st.st_size, 2);
}

TEST(OwnFiles, OnlyAFileOfOursWithOneLinkIsReadOrRemoved) {
  TempDir dir;
  // A missing file is `none`, kept apart from `foreign`, which means something is there but is not
  // to be read.
  EXPECT_EQ(read_own_first_line(dir / "desc.sdi", 60).kind, OwnFile::none);
  write_file(dir / "desc.sdi", "mine\r\nmore");
  const OwnFileLine mine = read_own_first_line(dir / "desc.sdi", 60);
  ASSERT_EQ(mine.kind, OwnFile::ours);
  EXPECT_EQ(mine.line, "mine\n");

  // Another file put in its place is not removed for it.
  ASSERT_EQ(rename((dir / "desc.sdi").c_str(), (dir / "kept").c_str()), 0);
  write_file(dir / "desc.sdi", "planted");
  // mine.id still belongs to the file now called "kept", so the name alone is not enough to remove
  // what took its place. The next removal succeeds because a rename leaves the identity unchanged.
  EXPECT_FALSE(remove_own_file(dir / "desc.sdi", mine.id));
  EXPECT_EQ(read_file(dir / "desc.sdi"), "planted");
  EXPECT_TRUE(remove_own_file(dir / "kept", mine.id));
  EXPECT_FALSE(harness::exists(dir / "kept"));

  // A second link, a symbolic link, a directory: not ours to read.
  ASSERT_EQ(link((dir / "desc.sdi").c_str(), (dir / "other").c_str()), 0);
  EXPECT_EQ(read_own_first_line(dir / "desc.sdi", 60).kind, OwnFile::foreign);
  // Back to one link, so that the next refusal is due to the symbolic link alone.
  unlink((dir / "other").c_str());
  ASSERT_EQ(symlink("desc.sdi", (dir / "link").c_str()), 0);
  EXPECT_EQ(read_own_first_line(dir / "link", 60).kind, OwnFile::foreign);
  mkdir((dir / "d").c_str(), 0700);
  EXPECT_EQ(read_own_first_line(dir / "d", 60).kind, OwnFile::foreign);
  // Giving a file to another user takes root, so this part is passed over in an ordinary run.
  if (geteuid() == 0) {
    ASSERT_EQ(chown((dir / "desc.sdi").c_str(), harness::nobody(), harness::nobody()), 0);
    const OwnFileLine theirs = read_own_first_line(dir / "desc.sdi", 60);
    EXPECT_EQ(theirs.kind, OwnFile::foreign);
    EXPECT_EQ(theirs.owner, harness::nobody());
    EXPECT_EQ(theirs.line, "") << "never read";
  }
}

TEST(WriteDescription, RefusesAReadOnlyFileADirectoryAndALink) {
  TempDir dir;
  write_file(dir / "desc.sdi", "keep");
  // Refused even when the tests run as root, whom the mode bits would not stop, because the name
  // already exists.
  chmod((dir / "desc.sdi").c_str(), 0444);
  EXPECT_EQ(write_description(dir / "desc.sdi", "new"), WriteResult::not_opened);
  EXPECT_EQ(read_file(dir / "desc.sdi"), "keep");

  mkdir((dir / "d").c_str(), 0700);
  EXPECT_EQ(write_description(dir / "d", "new"), WriteResult::not_opened);

  write_file(dir / "target", "untouched");
  ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
  EXPECT_EQ(write_description(dir / "link", "new"), WriteResult::not_opened);
  EXPECT_EQ(read_file(dir / "target"), "untouched");
  // A dangling link is not followed to create its target either.
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  EXPECT_EQ(write_description(dir / "dangling", "new"), WriteResult::not_opened);
  EXPECT_FALSE(harness::exists(dir / "nowhere"));
}

TEST(WriteDescription, AFullDiskIsReportedAndThePartialFileRemoved) {
  TempDir dir;
  // A child with a file size limit stands in for a full disk.
  harness::Child child([&] {
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error that write_description can report.
    signal(SIGXFSZ, SIG_IGN);
    // Five bytes fit and the text has 20, so the failure comes with part of the file already
    // written.
    struct rlimit limit = {5, 5};
    setrlimit(RLIMIT_FSIZE, &limit);
    WriteResult r = write_description(dir / "desc.sdi", "more than five bytes");
    // The answer travels as the exit status, because a failed expectation in the child would not
    // reach the parent's results. _exit also leaves the directory for the parent to remove.
    _exit(r == WriteResult::not_written && !harness::exists(dir / "desc.sdi") ? 0 : 1);
  });
  int status = 0;
  ASSERT_TRUE(child.wait(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RemoveFile, RemovesOnlyWhatMsDosWouldRemove) {
  TempDir dir;
  EXPECT_FALSE(remove_file(dir / "missing"));
  write_file(dir / "ro", "x");
  // The rule looks at the owner's write bit and not at who asks, so this holds for root as well.
  chmod((dir / "ro").c_str(), 0444);
  EXPECT_FALSE(remove_file(dir / "ro"));
  EXPECT_TRUE(harness::exists(dir / "ro"));
  mkdir((dir / "d").c_str(), 0700);
  EXPECT_FALSE(remove_file(dir / "d"));
  write_file(dir / "rw", "x");
  EXPECT_TRUE(remove_file(dir / "rw"));
  EXPECT_FALSE(harness::exists(dir / "rw"));
  // No file has the exact name asked for below, so the match has to ignore letter case.
  write_file(dir / "Mixed.Case", "x");
  EXPECT_TRUE(remove_file(dir / "MIXED.CASE"));
  EXPECT_FALSE(harness::exists(dir / "Mixed.Case"));
}

TEST(CanOpenArchive, IsTrueForAReadableRegularFileOnly) {
  TempDir dir;
  write_file(dir / "a.zip", "x");
  // Read-only is no obstacle here, unlike in remove_file: an archive only has to open for reading.
  chmod((dir / "a.zip").c_str(), 0444);
  EXPECT_TRUE(can_open_archive(dir / "a.zip"));
  EXPECT_TRUE(can_open_archive(dir / "A.ZIP"));
  EXPECT_FALSE(can_open_archive(dir / "missing.zip"));
  mkdir((dir / "d.zip").c_str(), 0700);
  EXPECT_FALSE(can_open_archive(dir / "d.zip"));
  // Nothing has this FIFO open for writing, so an open that waited would hang the test.
  mkfifo((dir / "f.zip").c_str(), 0600);
  EXPECT_FALSE(can_open_archive(dir / "f.zip"));
}

TEST(CloseAllFiles, HasNothingToCloseBetweenOperations) {
  TempDir dir;
  write_description(dir / "desc.sdi", "x");
  read_first_line(dir / "desc.sdi", 60);
  // A descriptor left in the list by either call above would be counted here.
  EXPECT_EQ(close_all_files(), 0);
}

}  // namespace
