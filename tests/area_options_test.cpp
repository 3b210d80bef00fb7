// The sysop's options of the file-area modes on the built blurber: -C DIR,
// which runs a mode in another directory, and --dry-run, whose failures
// and status are those of the real run.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::read_file;
using harness::Result;
using harness::TempDir;
using harness::write_file;

// A file area (area/, with two archives) and the directory the sysop
// starts from (start/, holding the list), both readable by every user.
struct Area {
  Area() {
    // A run as another user must be able to pass through here to reach start/ and area/.
    chmod(dir.path().c_str(), 0755);
    mkdir(start.c_str(), 0755);
    mkdir(area.c_str(), 0755);
    harness::make_zip(area, "old.zip", {{"a.txt", "a"}, {"desc.sdi", "Old text"}});
    harness::make_zip(area, "new.zip", {{"b.txt", "b"}});
    write_file(start + "/list.bbs", "old.zip Old text\nnew.zip Fresh text\n");
  }
  // blurber with `args` in start/, as user `uid` when it is 0 or more.
  Result blurber(const std::vector<std::string>& args, int uid = -1) const {
    harness::RunOptions options;
    options.uid = uid;
    options.env = harness::test_env("C.UTF-8");
    return harness::run_program("blurber", start, args, options);
  }
  std::string stored(const std::string& name) const {
    return harness::unzip_p(area + "/" + name, "desc.sdi");
  }
  // Declared before start and area, whose initializers use it; all three are ready when the
  // constructor's body makes the directories.
  TempDir dir;
  std::string start = dir / "start";
  std::string area = dir / "area";
};

// A dry run's standard error as the real run's would read: its summary
// without "dry run: " and with "described" for "would be described".
std::string as_real_run(std::string err) {
  // Turns "blurber: dry run: 1 would be described, 1 unchanged" into "blurber: 1 described, 1
  // unchanged". Each phrase is replaced once, where it first occurs, and error lines without them
  // stay as they are.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"blurber: dry run: ", "blurber: "}, {" would be described,", " described,"}}) {
    if (const std::size_t at = err.find(from); at != std::string::npos)
      err.replace(at, from.size(), to);
  }
  return err;
}

// Each case sets up its permissions, then makes a dry run and a real run in the same area and
// wants the same messages and status from both.
TEST(DryRun, ForeseesTheRealRunsFailuresAndStatusPermissionsIncluded) {
  struct Case {
    const char* what;
    std::function<void(const Area&)> make;
    bool as_nobody;
    std::string err;  // the real run's
    int status;
  };
  // The list's second line names new.zip. Its first names old.zip, which already holds the text
  // given there and so counts as the one unchanged, even where nothing may be written.
  const std::string fresh_failed = "blurber: line 2: new.zip: ";
  const std::string summary_failed =
      "; the archive was not changed\n"
      "blurber: 0 described, 1 unchanged, 0 without a description, 1 failed\n";
  // The cases differ in what refuses the update: the archive's mode, its directory's mode or the
  // sticky bit. The directory is called "." in the messages because -C has made the area the
  // current one.
  const Case cases[] = {
      {"an area the user may write", [](const Area&) {}, false,
       "blurber: 1 described, 1 unchanged, 0 without a description, 0 failed\n", 0},
      {"a read-only archive, to root too",
       [](const Area& a) { chmod((a.area + "/new.zip").c_str(), 0444); }, false,
       fresh_failed + "the file is read-only" + summary_failed, 1},
      {"another user in an area of root's",
       [](const Area& a) { chmod((a.area + "/new.zip").c_str(), 0666); }, true,
       fresh_failed + "its directory .: Permission denied" + summary_failed, 1},
      {"the user's own area, read-only",
       [](const Area& a) {
         // With the area and both archives owned by the user who runs blurber, the directory's
         // missing write bit is the one obstacle left.
         for (const std::string& name : {a.area, a.area + "/new.zip", a.area + "/old.zip"})
           chown(name.c_str(), harness::nobody(), harness::nobody());
         chmod(a.area.c_str(), 0555);
       },
       true, fresh_failed + "its directory .: Permission denied" + summary_failed, 1},
      {"another user, an archive of root's in an area they may write",
       [](const Area& a) { chmod(a.area.c_str(), 0777); }, true,
       fresh_failed + "Permission denied" + summary_failed, 1},
      {"another user, root's archive they may write, in a sticky area",
       [](const Area& a) {
         // 0666 lets the other user write the archive and 01777 lets them write the directory, so
         // both of those checks pass and the sticky bit decides.
         chmod((a.area + "/new.zip").c_str(), 0666);
         chmod(a.area.c_str(), 01777);
       },
       true,
       fresh_failed +
           "it is another user's, in a sticky directory where only its owner may replace it" +
           summary_failed,
       1},
  };
  int not_run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The increment comes last in the condition, so it counts just the cases that are skipped; its
    // result is never 0 and does not alter the outcome.
    if (c.as_nobody && geteuid() != 0 && ++not_run) continue;  // another user needs root
    // A new area for each case, since the modes, owners and stored text of the last one would
    // spoil the next.
    Area a;
    c.make(a);
    const int uid = c.as_nobody ? static_cast<int>(harness::nobody()) : -1;
    const std::string before = read_file(a.area + "/new.zip");
    // The dry run has to come first: once the real run has stored the text, new.zip would count as
    // unchanged and the summaries would differ.
    Result dry = a.blurber({"--from", "-C", "../area", "--dry-run", "list.bbs"}, uid);
    EXPECT_EQ(read_file(a.area + "/new.zip"), before) << "a dry run writes nothing";
    Result real = a.blurber({"--from", "-C", "../area", "list.bbs"}, uid);
    EXPECT_EQ(real.err, c.err);
    EXPECT_EQ(real.status, c.status);
    // Lines about a failed archive are compared word for word; only the summary is reworded.
    EXPECT_EQ(as_real_run(dry.err), real.err) << dry.err;
    EXPECT_EQ(dry.status, real.status);
    // A foreseen change goes to standard output as old text and new text, "(none)" standing for an
    // archive without a description. A refused one prints nothing there.
    EXPECT_EQ(dry.out, c.status == 0 ? "new.zip: (none) -> Fresh text\n" : "");
    if (c.status == 0) EXPECT_EQ(a.stored("new.zip"), "Fresh text");
    else EXPECT_EQ(read_file(a.area + "/new.zip"), before);
    EXPECT_EQ(a.stored("old.zip"), "Old text");
  }
  if (not_run > 0) GTEST_SKIP() << not_run << " cases need root, to run as another user";
}

// Tries -C with --list and --from, and given twice. The archives are looked for in the area, but
// the list is found from the directory blurber was started in.
TEST(DirectoryOption, RunsEitherModeInTheAreaWithTheListNamedFromTheStart) {
  Area a;
  // A list of the same name in the area, which is not the one named.
  write_file(a.area + "/list.bbs", "new.zip Not this one\n");
  Result listed = a.blurber({"--list", "-C", a.area});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // new.zip comes first although it was made second, and list.bbs, no archive, does not appear.
  EXPECT_EQ(listed.out, "new.zip\nold.zip      Old text\n");
  // ".." leads from start/ to its parent, and "area" is then found there; taken from start/ it
  // would not exist.
  Result named = a.blurber({"--list", "-C", "..", "-C", "area", "old.zip"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, "old.zip      Old text\n") << "a second -C from the first";

  Result stored = a.blurber({"--from", "-C", "../area", "list.bbs"});
  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(stored.err, "blurber: 1 described, 1 unchanged, 0 without a description, 0 failed\n");
  // This text shows which list was read: the one in the area would have stored "Not this one".
  EXPECT_EQ(a.stored("new.zip"), "Fresh text");
  EXPECT_EQ(harness::list_dir(a.start), std::vector<std::string>{"list.bbs"})
      << "nothing written where blurber started";
  // Storing leaves the area with the three names it had before.
  EXPECT_EQ(harness::list_dir(a.area),
            (std::vector<std::string>{"list.bbs", "new.zip", "old.zip"}));
}

// A directory that is missing, is a plain file, is not given or is an empty string must end the
// run with status 1 and leave the archive's bytes alone.
TEST(DirectoryOption, AnAreaThatCannotBeEnteredChangesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // An empty err stands for the usage message, which the loop checks by its beginning alone.
  const Case cases[] = {
      {{"--list", "-C", "nowhere"},
       "blurber: cannot go into the area nowhere (-C): No such file or directory; nothing was "
       "changed\n"},
      {{"--from", "-C", "list.bbs", "list.bbs"},
       "blurber: cannot go into the area list.bbs (-C): Not a directory; nothing was changed\n"},
      {{"--from", "-C"}, ""},  // no directory: the usage
      {{"--from", "-C", "", "list.bbs"}, ""},
  };
  for (const Case& c : cases) {
    Area a;
    const std::string before = read_file(a.area + "/new.zip");
    Result r = a.blurber(c.args);
    EXPECT_EQ(r.status, 1);
    // Searching with rfind from position 0 can match only at the start, so a result of 0 means the
    // message begins with these words.
    if (c.err.empty())
      EXPECT_EQ(r.err.rfind("blurber: usage: blurber --from [-C DIR]", 0), 0u) << r.err;
    else EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // new.zip is the archive to watch, since the list in start/ has a new text for it.
    EXPECT_EQ(read_file(a.area + "/new.zip"), before);
  }
}

}  // namespace
