// blurber where a run can fail and where other users share the directory:
// failures told before anything is typed, with their reasons; a desc.sdi
// that someone else puts there; signals while an archiver runs; a
// description that would not fit the disk.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"
#include "tests/screens.h"

namespace {

using harness::exists;
using harness::read_file;
using harness::Result;
using harness::TempDir;
using harness::write_file;

// A scratch directory with bin/, for programs that stand in for others,
// and work/, to run in.
struct Sandbox {
  // The body runs after the default member initializers, so the scratch directory exists and both
  // paths are filled in before the directories are made.
  Sandbox() {
    mkdir(bin.c_str(), 0755);
    mkdir(work.c_str(), 0755);
  }
  // This member has to stay declared before bin and work, since members are initialized in
  // declaration order and both paths are built from it.
  TempDir dir;
  std::string bin = dir / "bin";
  std::string work = dir / "work";
};

using screens::kBanner;
using screens::kEntryHelp;
using screens::kReviewHelp;
using screens::entry_screen;
using screens::review_screen;



// Waits up to ten seconds for `path` to exist (or, with `gone`, to be gone).
bool wait_for(const std::string& path, bool gone = false) {
  // 2000 looks, 5 ms apart, make the ten seconds. The path is looked at before any sleep, so a
  // condition that already holds costs no wait. With `gone` false the test succeeds when the path
  // exists, with `gone` true when it does not.
  for (int i = 0; i < 2000; ++i) {
    if (exists(path) != gone) return true;
    usleep(5 * 1000);
  }
  // A timeout is only reported, not failed here, so the caller must check the result and can still
  // release whatever it has left waiting.
  return false;
}

// A directory shared by users as a file area is: `area` (sticky, writable
// by all) under `dir`, with a `flags` directory that a command interpreter
// and the test use to take turns.
class SharedArea : public testing::Test {
 protected:
  void SetUp() override {
    // A run as nobody has to pass through the scratch directory to reach area and flags, so others
    // need search permission on it.
    chmod(dir.path().c_str(), 0755);
    mkdir(area.c_str(), 0755);
    // The mode given to mkdir is cut by the umask, while chmod sets it exactly. With 01777 any
    // user may create a file here, but only a file's owner, the directory's owner or root may
    // remove or rename it.
    chmod(area.c_str(), 01777);
    mkdir(flags.c_str(), 0755);
    // The interpreter script runs as nobody and touches files here, while the test writes its own
    // as another user, so the directory is open to both.
    chmod(flags.c_str(), 0777);
  }

  // An interpreter that, for the command line starting with `which`, does
  // `before` first and `after` once the command has run.
  std::string shell_for(const std::string& which, const std::string& before,
                        const std::string& after = "") {
    // The path is the same at each call, so a new script replaces the one before it and a test can
    // have only one such interpreter in use at a time.
    const std::string path = dir / "shell";
    // The interpreter is called as `shell -c "command line"`, so $2 is the command line and the
    // pattern `which*` matches how it starts. The real /bin/sh gets the arguments untouched. Its
    // status is saved before `after` runs and returned at the end, so that a touch or a wait added
    // by the test cannot change what blurber sees of the archiver. Other command lines pass
    // straight through.
    write_file(path, "#!/bin/sh\ncase \"$2\" in " + which + "*) " + before +
                         ";; esac\n/bin/sh \"$@\"\nstatus=$?\ncase \"$2\" in " + which +
                         "*) " + after + ";; esac\nexit $status\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  // Runs in the area as the unprivileged user. COMSPEC picks the interpreter that blurber starts
  // its archivers with: a script from shell_for, or /bin/sh when none is given.
  harness::RunOptions as_nobody(const std::string& shell = "") {
    harness::RunOptions options;
    options.cwd = area;
    options.uid = static_cast<int>(harness::nobody());
    options.env = harness::test_env("C", {"COMSPEC=" + (shell.empty() ? "/bin/sh" : shell)});
    return options;
  }

  // An archive of nobody's in the area.
  void make_archive(const std::map<std::string, std::string>& members) {
    harness::make_zip(area, "t.zip", members);
    // In a sticky directory owned by someone else a user can replace only files of their own, so
    // the archive must be nobody's for a run as nobody to get as far as the desc.sdi checks.
    ASSERT_EQ(chown((area + "/t.zip").c_str(), harness::nobody(), harness::nobody()), 0);
  }

  // What another user (root here) leaves as desc.sdi.
  void plant() {
    // Mode 0666 means the permission bits alone would let nobody overwrite the file. Finding the
    // text intact afterwards therefore says something about what blurber chose to do, not just
    // about the mode.
    write_file(area + "/desc.sdi", "ATTACKER CONTROLLED CONTENT");
    chmod((area + "/desc.sdi").c_str(), 0666);
  }

  TempDir dir;
  const std::string area = dir / "area";
  const std::string flags = dir / "flags";
};

// --- Failures foreseen before anything is typed ---

TEST(ForeseenFailures, AreToldBeforeAnythingIsTypedWithTheirReasons) {
  // One failing setup and what the run must print for it. An empty reason means that only the
  // fixed start of the message is compared.
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> make;  // makes t.zip, or not
    bool as_nobody;
    std::string out_after_banner;  // a review screen, then the message
    std::string reason;  // the line on standard error
  };
  // The argument is "t" and the file t.zip, but the screens name the archive T.ZIP. The cases
  // whose archive holds a description that can still be extracted show this review before their
  // error.
  const std::string reviewed = review_screen("T.ZIP", "old");
  auto archive_with = [](const std::map<std::string, std::string>& members) {
    // The members are captured by value because the returned maker may be called after the map
    // passed in is gone.
    return [members](const std::string& d) { harness::make_zip(d, "t.zip", members); };
  };
  const Case cases[] = {
      {"no such file", [](const std::string&) {}, false, "\r\nError: cannot open T.ZIP.",
       "blurber: T.ZIP: No such file or directory\n"},
      {"a file that is no ZIP archive",
       [](const std::string& d) { write_file(d + "/t.zip", "just some text\n"); }, false,
       "\r\nError: cannot open T.ZIP.",
       "blurber: T.ZIP: cannot open t.zip: it is not a ZIP archive (it has no end record); nothing extracted\n"},
      {"an empty file", [](const std::string& d) { write_file(d + "/t.zip", ""); }, false,
       "\r\nError: cannot open T.ZIP.",
       "blurber: T.ZIP: cannot open t.zip: it is not a ZIP archive (it has no end record); nothing extracted\n"},
      {"a truncated archive",
       [](const std::string& d) {
         // The end record of a ZIP without a comment is 22 bytes long, so cutting 30 bytes takes
         // it away together with the last 8 bytes before it. The noise member makes the archive
         // far larger than the cut, so substr never gets a negative length wrapped around.
         harness::make_zip(d, "t.zip", {{"desc.sdi", "old"}, {"a.bin", harness::noise(3000, 1)}});
         const std::string whole = read_file(d + "/t.zip");
         write_file(d + "/t.zip", whole.substr(0, whole.size() - 30));
       },
       false, "\r\nError: cannot open T.ZIP.", ""},
      {"a read-only archive, to root too",
       [&](const std::string& d) {
         archive_with({{"desc.sdi", "old"}})(d);
         // The mode is changed after the archive is written, as an ordinary user could not write
         // it afterwards. For root the kernel does not enforce these bits, so the refusal expected
         // here has to come from blurber looking at the mode.
         chmod((d + "/t.zip").c_str(), 0444);
       },
       false, reviewed + "\r\n\r\nError: can't add DESC.SDI to T.ZIP.",
       "blurber: T.ZIP: the file is read-only; nothing was changed\n"},
      {"an archive of another user",
       [&](const std::string& d) {
         archive_with({{"desc.sdi", "old"}})(d);
         // Opening the directory lets nobody create desc.sdi, so the review can appear and the
         // archive's own permissions are what is left to stop the run.
         chmod(d.c_str(), 01777);
       },
       true, reviewed + "\r\n\r\nError: can't add DESC.SDI to T.ZIP.",
       "blurber: T.ZIP: Permission denied; nothing was changed\n"},
      {"another user's archive the user may write, in a sticky directory",
       [&](const std::string& d) {
         archive_with({{"desc.sdi", "old"}, {"a.bin", harness::noise(3000, 2)}})(d);
         // Writing into the archive is allowed by 0666, but the sticky bit set next forbids nobody
         // to rename a new file over it. This separates the right to write a file from the right
         // to replace it, and the message must name the second.
         chmod((d + "/t.zip").c_str(), 0666);
         chmod(d.c_str(), 01777);
       },
       true, reviewed + "\r\n\r\nError: can't add DESC.SDI to T.ZIP.",
       "blurber: T.ZIP: it is another user's, in a sticky directory where only its owner may "
       "replace it; nothing was changed\n"},
      {"another user's archive the user may write, with a second link",
       [&](const std::string& d) {
         archive_with({{"desc.sdi", "old"}, {"a.bin", harness::noise(3000, 2)}})(d);
         chmod((d + "/t.zip").c_str(), 0666);
         // Renaming a new copy over t.zip would leave other.zip pointing at the old contents. The
         // directory is made 0777, without the sticky bit, so that the link and not the sticky
         // rule is the reason given.
         link((d + "/t.zip").c_str(), (d + "/other.zip").c_str());
         chmod(d.c_str(), 0777);
       },
       true, reviewed + "\r\n\r\nError: can't add DESC.SDI to T.ZIP.",
       "blurber: T.ZIP: it is another user's and has other links, which a new copy of yours would "
       "leave behind; nothing was changed\n"},
      {"an archive in a directory the user may not write, the current one: no review",
       [&](const std::string& d) {
         archive_with({{"desc.sdi", "old"}})(d);
         // The archive is writable but the directory stays 0755 and not nobody's, so desc.sdi
         // cannot be extracted into it. That is why the expected output has an error and no
         // review.
         chmod((d + "/t.zip").c_str(), 0666);
       },
       true, "\r\n\r\nError: can't open DESC.SDI.",
       "blurber: desc.sdi: cannot be created in the current directory: Permission denied\n"},
      {"a read-only archive without a description",
       [&](const std::string& d) {
         archive_with({{"a.txt", "a"}})(d);
         // With no description in the archive there is no review to show, so the error must follow
         // the banner directly, still ahead of the entry screen.
         chmod((d + "/t.zip").c_str(), 0444);
       },
       false, "\r\n\r\nError: can't add DESC.SDI to T.ZIP.",
       "blurber: T.ZIP: the file is read-only; nothing was changed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // This comes before the maker so that a case can set its own directory mode over it. The
    // default lets nobody enter and read but not create files.
    chmod(dir.path().c_str(), 0755);
    c.make(dir.path());
    harness::RunOptions options;
    // Enough keys for a whole successful run: Enter at the review, a text with Enter, and Enter to
    // store. If blurber failed to stop early, the entry screen would show in the output and the
    // archive would change.
    options.input = "\rtyped\r\r";
    if (c.as_nobody) options.uid = static_cast<int>(harness::nobody());
    const std::string before = read_file(dir / "t.zip");
    Result r = harness::run_program("blurber", dir.path(), {"t"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + c.out_after_banner) << "no entry screen";
    // A position of 0 from rfind with start 0 means that the message begins with this text. The
    // truncated archive is the case that leaves its reason empty.
    if (!c.reason.empty()) EXPECT_EQ(r.err, c.reason);
    else EXPECT_EQ(r.err.rfind("blurber: T.ZIP: cannot open t.zip: ", 0), 0u) << r.err;
    EXPECT_EQ(read_file(dir / "t.zip"), before);
    std::vector<std::string> left = harness::list_dir(dir.path());
    // Only desc.sdi is counted, since the rest of the listing differs between cases: one has a
    // second link, another has no archive at all.
    EXPECT_EQ(std::count(left.begin(), left.end(), "desc.sdi"), 0) << "no desc.sdi left";
  }
}

TEST(ForeseenFailures, AnArchiveTheUserCannotWriteStillShowsItsDescription) {
  struct Case {
    const char* what;
    std::string input;
    std::string out_after_review;
    std::string err;
  };
  // The same read-only archive with two answers at the review. Esc changes nothing, so the failure
  // need not be mentioned; Enter asks for a change, so it must be told before any text is typed.
  const Case cases[] = {
      {"Esc keeps it, with no word of the failure", "\x1b", "", ""},
      {"Enter: the failure, before the entry", "\rtyped\r\r",
       "\r\n\r\nError: can't add DESC.SDI to T.ZIP.",
       "blurber: T.ZIP: the file is read-only; nothing was changed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    harness::make_zip(dir.path(), "t.zip", {{"desc.sdi", "Kept as it is"}});
    chmod((dir / "t.zip").c_str(), 0444);
    const std::string before = read_file(dir / "t.zip");
    harness::RunOptions options;
    options.input = c.input;
    Result r = harness::run_program("blurber", dir.path(), {"t"}, options);
    // Leaving by Esc gives status 1 just as the error does, so the two cases are told apart by
    // their output and standard error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + review_screen("T.ZIP", "Kept as it is") + c.out_after_review);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir / "t.zip"), before);
    EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"t.zip"});
  }
}

TEST_F(SharedArea, ACurrentDirectoryTheUserMayNotWriteIsToldBeforeTheTyping) {
  // The archive elsewhere, writable; the current directory not.
  const std::string files = dir / "files";
  mkdir(files.c_str(), 0777);
  // Undoes what the umask took from the mode given to mkdir, so that neither this directory nor
  // the archive in it, given to nobody below, stands in the way.
  chmod(files.c_str(), 0777);
  harness::make_zip(files, "t.zip", {{"a.txt", "a"}});
  chown((files + "/t.zip").c_str(), harness::nobody(), harness::nobody());
  const std::string before = read_file(files + "/t.zip");
  // Takes back the 01777 of SetUp. The current directory is now the only obstacle, which shows
  // that desc.sdi is tried there and not beside the archive.
  chmod(area.c_str(), 0755);  // root's, not the user's
  harness::RunOptions options = as_nobody();
  options.input = "typed\r\r";
  Result r = harness::run(
      {harness::program("blurber"), files + "/t.zip"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "\r\n\r\nError: can't open DESC.SDI.");
  EXPECT_EQ(r.err, "blurber: desc.sdi: cannot be created in the current directory: "
                   "Permission denied\n");
  EXPECT_EQ(read_file(files + "/t.zip"), before);
}

TEST(ForeseenFailures, NamesThatDifferOnlyInLetterCaseAreNotGuessedBetween) {
  TempDir dir;
  harness::make_zip(dir.path(), "Game1.zip", {{"desc.sdi", "first"}});
  harness::make_zip(dir.path(), "game1.ZIP", {{"desc.sdi", "second"}});
  harness::RunOptions options;
  options.input = "\rtyped\r\r";
  // An attempt to start an archiver would end in an error naming /nonexistent, so the reason
  // expected below also shows that the names were compared without running anything.
  options.env = harness::test_env("C", {"COMSPEC=/nonexistent"});  // nothing is to run
  Result r = harness::run_program("blurber", dir.path(), {"game1"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "\r\nError: cannot open GAME1.ZIP.");
  EXPECT_EQ(r.err, "blurber: GAME1.ZIP: no file has this exact name, and these differ from it "
                   "only in letter case: Game1.zip, game1.ZIP; nothing was changed\n");

  // One of them with the exact name is the archive meant.
  harness::make_zip(dir.path(), "GAME1.ZIP", {{"desc.sdi", "exact"}});
  // The COMSPEC that cannot run is dropped, because this time the description has to be extracted
  // for the review.
  options.env = {};
  options.input = "\x1b";
  Result exact = harness::run_program("blurber", dir.path(), {"game1"}, options);
  EXPECT_EQ(exact.out, kBanner + review_screen("GAME1.ZIP", "exact"));
}

TEST(ForeseenFailures, AProgramThatCannotBeRunIsNamed) {
  struct Case {
    const char* what;
    std::string comspec;  // "": none
    std::string path;     // $BIN: a directory with `bin` in it
    std::map<std::string, std::string> bin;  // name -> what it is: a link, a file
    std::string shown;    // after the banner
    std::string interactive_reason;
  };
  // The text typed in the last case never reaches the archive: a missing pkunzip is noticed at the
  // start, but a missing pkzip only once the description is accepted.
  const std::string entry = entry_screen("T.ZIP", "lost");
  const Case cases[] = {
      {"COMSPEC names no program", "/nonexistent/sh", "$BIN:/usr/bin:/bin", {},
       "\r\nError: cannot open T.ZIP.", "/nonexistent/sh: cannot be run: No such file or directory"},
      {"neither archiver on PATH", "", "/usr/bin:/bin", {}, "\r\nError: cannot open T.ZIP.",
       "pkunzip: cannot be run: not found"},
      {"a pkunzip that is not executable", "", "$BIN:/usr/bin:/bin", {{"pkunzip", "file"}},
       "\r\nError: cannot open T.ZIP.", "pkunzip: cannot be run: Permission denied"},
      {"pkunzip and no pkzip", "", "$BIN:/usr/bin:/bin", {{"pkunzip", "link"}},
       entry + "\r\n\r\nError: can't add DESC.SDI to T.ZIP.",
       "pkzip: cannot be run: not found; the archive was not changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sandbox for each case, so that a pkunzip put in bin by one case is not found by the
    // next.
    const Sandbox box;
    const std::string& bin = box.bin;
    const std::string& work = box.work;
    for (const auto& [name, kind] : c.bin) {
      // A link makes the real program available under bin, whereas the plain file has the right
      // name but no execute bit, which must give "Permission denied" and not "not found".
      if (kind == "link")
        ASSERT_EQ(symlink(harness::program(name).c_str(), (bin + "/" + name).c_str()), 0);
      else
        write_file(bin + "/" + name, "#!/bin/sh\n");  // mode 0644
    }
    std::string path = c.path;
    // Only a leading $BIN is replaced: "$BIN:/usr/bin:/bin" becomes the sandbox's bin followed by
    // ":/usr/bin:/bin", while "/usr/bin:/bin" stays as it is.
    if (path.rfind("$BIN", 0) == 0) path.replace(0, 4, bin);
    std::vector<std::string> env = harness::test_env("C");
    // This overwrites the first entry, so it depends on harness::test_env putting PATH there.
    env[0] = "PATH=" + path;
    if (!c.comspec.empty()) env.push_back("COMSPEC=" + c.comspec);
    harness::make_zip(work, "t.zip", {{"a.txt", "a"}});
    const std::string before = read_file(work + "/t.zip");

    harness::RunOptions options;
    options.env = env;
    options.input = "lost\r\r";
    Result r = harness::run_program("blurber", work, {"t"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + c.shown);
    EXPECT_EQ(r.err, "blurber: T.ZIP: " + c.interactive_reason + "\n");

    EXPECT_EQ(read_file(work + "/t.zip"), before);

    // --from runs neither archiver, nor an interpreter: it stores all the
    // same, and what it stores is read back by another reader.
    options.input = "t.zip lost\n";
    Result from = harness::run_program("blurber", work, {"--from", "-"}, options);
    EXPECT_EQ(from.status, 0) << from.err;
    EXPECT_EQ(from.err, "blurber: 1 described, 0 unchanged, 0 without a description, 0 failed\n");
    EXPECT_EQ(harness::unzip_p(work + "/t.zip", "desc.sdi"), "lost");
    EXPECT_EQ(harness::list_dir(work), std::vector<std::string>{"t.zip"});
  }
}

// --- The end of a run on a terminal ---

TEST(TheLastLine, EndsOnATerminalAndStaysAsItIsWhenRedirected) {
  struct Step {
    std::string shown;  // typed once this is on the screen
    std::string keys;
  };
  struct Case {
    const char* what;
    std::map<std::string, std::string> members;
    const char* argument;
    std::vector<Step> steps;
    // A line break written as CR LF arrives as "\r\r\n", because the terminal turns its LF into CR
    // LF. The reason on standard error ends in a bare LF and so arrives as "\r\n".
    std::string ends;  // what the screen ends with (the terminal adds a CR to each LF)
    int status;
  };
  const Case cases[] = {
      {"Esc at the review", {{"desc.sdi", "old"}}, "t",
       {{"Abort (keep old description)", "\x1b"}},
       "<esc>  - Abort (keep old description)\r\r\n", 1},
      {"a description stored", {{"a.txt", "a"}}, "t",
       {{"60 characters maximum.", "new\r"}, {"Abort & return to DOS      ", "\r"}},
       "<esc>  - Abort & return to DOS      \r\r\n", 0},
      {"an error and its reason", {{"a.txt", "a"}}, "missing", {},
       "Error: cannot open MISSING.ZIP.\r\r\nblurber: MISSING.ZIP: No such file or directory\r\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    harness::make_zip(dir.path(), "t.zip", c.members);
    harness::PtySession pty({harness::program("blurber"), c.argument}, dir.path(),
                            harness::test_env("C.UTF-8"));
    std::string keys;
    for (const Step& step : c.steps) {
      ASSERT_TRUE(pty.expect(step.shown)) << pty.screen();
      // Seeing the prompt is not enough: until raw mode is set the terminal's own line editing
      // would take the keys, turning CR into LF and holding them back. So the order is prompt, raw
      // mode, keys.
      ASSERT_TRUE(pty.wait_for_raw_mode());
      pty.send(step.keys);
      // The keys are collected for the redirected run below; "new\r" and "\r" become the input
      // "new\r\r".
      keys += step.keys;
    }
    EXPECT_EQ(pty.wait(), c.status);
    const std::string& screen = pty.screen();
    // Without this check a shorter screen would make the subtraction below wrap around, and substr
    // would throw instead of the test failing with a message.
    ASSERT_GE(screen.size(), c.ends.size());
    EXPECT_EQ(screen.substr(screen.size() - c.ends.size()), c.ends) << screen;

    // Redirected, the same run ends without a line break.
    unlink((dir / "t.zip").c_str());
    // The archive is built anew because the terminal run may have stored a description, and then
    // the second run would begin with a review the collected keys do not answer.
    harness::make_zip(dir.path(), "t.zip", c.members);
    harness::RunOptions options;
    options.input = keys;
    Result r = harness::run_program("blurber", dir.path(), {c.argument}, options);
    EXPECT_EQ(r.status, c.status);
    // Calling back() on an empty string is undefined, so the test must stop here if nothing was
    // printed.
    ASSERT_FALSE(r.out.empty());
    EXPECT_NE(r.out.back(), '\n');
  }
}

// --- A desc.sdi that another user puts in the shared directory ---

TEST_F(SharedArea, APlantedDescSdiIsNeitherShownNorWrittenNorRemovedNorStored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be the other user";
  struct Case {
    const char* what;
    std::map<std::string, std::string> members;
    bool before_extract;    // else once the extract command has run
    bool wait_for_removal;  // plant once the extracted desc.sdi is gone
    // The backslashes are doubled so that the shell's printf, not the C++ compiler, turns \r into
    // a carriage return.
    std::string input_before, input_after;
    std::string screen;     // what the run shows before the message
  };
  const Case cases[] = {
      {"before the extract command", {{"desc.sdi", "old"}}, true, false, "", "", ""},
      {"after the extract command, which found none", {{"a.txt", "a"}}, false, false, "", "",
       ""},
      {"after the review, during the entry", {{"desc.sdi", "old"}}, false, true, "\\r",
       "mine\\r\\r", review_screen("T.ZIP", "old") + entry_screen("T.ZIP", "mine")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture. A leftover go or planted file would satisfy a wait at once and
    // let the run pass the point where the test means to step in.
    unlink((area + "/t.zip").c_str());
    unlink((area + "/desc.sdi").c_str());
    unlink((flags + "/go").c_str());
    unlink((flags + "/planted").c_str());
    make_archive(c.members);
    const std::string before = read_file(area + "/t.zip");
    // At most 20 s, so that a failed case leaves nothing waiting.
    const std::string wait_planted = "i=0; while [ ! -e " + flags +
                                     "/planted ] && [ $i -lt 2000 ]; do sleep 0.01; "
                                     "i=$((i+1)); done";
    // The interpreter says when the extract command is about to run (or has
    // run), and waits for the planting unless the entry is where it
    // happens; the input waits for it before the rest is typed.
    const std::string go = "touch " + flags + "/go; " + (c.wait_for_removal ? ":" : wait_planted);
    const std::string shell = c.before_extract ? shell_for("pkunzip", go)
                                               : shell_for("pkunzip", ":", go);
    harness::RunOptions options = as_nobody(shell);
    // The status of a pipeline is that of its last command, so r.status is blurber's. In the third
    // case the left side sends "\r" to pass the review, waits for the planted file, then sends
    // "mine\r\r" to type and store.
    std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "{ printf '" + c.input_before + "'; " + wait_planted + "; printf '" + c.input_after +
            "'; } | " + harness::program("blurber") + " t"};
    Result r;
    // The run blocks until blurber ends, but the planting must happen in the middle of it, so it
    // gets its own thread. Its result may be read only after the join.
    std::thread run([&] { r = harness::run(argv, options); });
    const bool went = wait_for(flags + "/go");
    // The go file appears only after the extract command has run in the case that waits for
    // removal, so a missing desc.sdi then means removed, not yet to be extracted.
    const bool removed = went && (!c.wait_for_removal || wait_for(area + "/desc.sdi", true));
    if (removed) {
      if (c.wait_for_removal) usleep(50 * 1000);  // blurber is at the entry
      plant();
    }
    // The run goes on to its end even when a wait failed.
    write_file(flags + "/planted", "");
    // The join comes before the assertions because a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    run.join();
    ASSERT_TRUE(went);
    ASSERT_TRUE(removed);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, kBanner + c.screen + "\r\n\r\nError: can't open DESC.SDI.");
    EXPECT_EQ(r.out.find("ATTACKER"), std::string::npos);
    EXPECT_EQ(r.err.rfind("blurber: desc.sdi: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("left as it is"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(area + "/desc.sdi"), "ATTACKER CONTROLLED CONTENT");
    struct stat st;
    ASSERT_EQ(stat((area + "/desc.sdi").c_str(), &st), 0);
    // The same text could also be there if the file had been removed and written again by nobody;
    // the owner tells that apart.
    EXPECT_EQ(st.st_uid, 0u) << "still the other user's";
    EXPECT_EQ(read_file(area + "/t.zip"), before) << "the archive unchanged";
  }
}

// --- Signals while an archiver runs ---

TEST_F(SharedArea, ASignalWhileAnArchiverRunsReachesItAndEndsTheRunAfterIt) {
  // An extract command that takes its time, and cleans up (slowly) when a
  // signal reaches it: blurber waits for that before it ends.
  const std::string shell = dir / "slow-shell";
  // The trap is set before the started file appears, so a signal sent after that finds it in
  // place. The sleep runs in the background because a shell puts off a trap until a foreground
  // command ends, while `wait` is interrupted at once. The cleanup then takes 0.3 s and leaves the
  // cleaned file as its proof.
  write_file(shell, "#!/bin/sh\n"
                    "trap 'sleep 0.3; touch " + flags + "/cleaned; exit 3' TERM HUP\n"
                    "touch " + flags + "/started\n"
                    "sleep 3 & wait $!\n"
                    "exec /bin/sh \"$@\"\n");
  chmod(shell.c_str(), 0755);
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    unlink((flags + "/started").c_str());
    unlink((flags + "/cleaned").c_str());
    harness::make_zip(area, "t.zip", {{"desc.sdi", "old"}});
    const std::string before = read_file(area + "/t.zip");
    harness::Child blurber = harness::start({harness::program("blurber"), "t"}, area,
                                            harness::test_env("C", {"COMSPEC=" + shell}));
    ASSERT_TRUE(wait_for(flags + "/started"));
    usleep(50 * 1000);
    // Only blurber gets the signal from the test, so the cleaned file can appear only if the
    // signal is passed on to the command.
    blurber.kill(sig);  // blurber alone
    // The status follows the shells' convention: 128 + 15 = 143 for SIGTERM and 128 + 1 = 129 for
    // SIGHUP.
    EXPECT_EQ(blurber.finish(), 128 + sig);
    EXPECT_TRUE(exists(flags + "/cleaned")) << "the command had ended before blurber did";
    usleep(500 * 1000);  // nothing left behind to write later
    // The flag files and the script lie outside the area, so a leftover desc.sdi or temporary file
    // would be the only thing to lengthen this list.
    EXPECT_EQ(harness::list_dir(area), std::vector<std::string>{"t.zip"});
    EXPECT_EQ(read_file(area + "/t.zip"), before);
  }
}

TEST_F(SharedArea, CtrlCTypedWhileAnArchiverRunsEndsTheRunAsByCtrlC) {
  const std::string shell = dir / "slow-shell";
  write_file(shell, "#!/bin/sh\ntouch " + flags + "/started\nsleep 3\nexec /bin/sh \"$@\"\n");
  chmod(shell.c_str(), 0755);
  harness::make_zip(area, "t.zip", {{"desc.sdi", "old"}});
  const std::string before = read_file(area + "/t.zip");
  harness::PtySession pty({harness::program("blurber"), "t"}, area,
                          harness::test_env("C.UTF-8", {"COMSPEC=" + shell}));
  ASSERT_TRUE(wait_for(flags + "/started"));
  usleep(50 * 1000);
  // The terminal, not the test, turns this byte into SIGINT for its foreground process group,
  // unlike the signal sent to blurber alone in the test above.
  pty.send("\x03");
  EXPECT_EQ(pty.wait(), 128 + SIGINT);
  EXPECT_EQ(pty.screen().find("has a current description"), std::string::npos);
  // The terminal must get its echo and line editing flags back even though the run was cut short.
  EXPECT_EQ(pty.settings().c_lflag, pty.initial_settings().c_lflag);
  usleep(300 * 1000);
  EXPECT_EQ(harness::list_dir(area), std::vector<std::string>{"t.zip"});
  EXPECT_EQ(read_file(area + "/t.zip"), before);
}

// --- What became of an archive when pkzip did not end well ---

TEST(AFailedStore, IsToldByWhatTheArchiveHoldsAfterwards) {
  const std::string pkzip = harness::program("pkzip");
  // `stored` decides the status and whether an error shows on the screen, while `now` is the exact
  // description left. Both are needed because "Neither one" is a change to the archive and still a
  // failure.
  struct Case {
    const char* what;
    std::string fake_pkzip;  // "": the real one
    std::string shell;       // "": /bin/sh
    std::string reason;      // what blurber says of pkzip, then what became of the archive
    bool stored;             // else still the old description
    std::string now;         // what the archive holds then
  };
  const std::string stored = "the archive holds the new description all the same";
  const std::string by_sigterm = "pkzip was ended by signal 15 (Terminated); ";
  const Case cases[] = {
      {"SIGTERM ends pkzip after it stored the description",
       "\"" + pkzip + "\" \"$@\" || exit\nkill -TERM $$\n", "", by_sigterm + stored, true, "New"},
      {"SIGTERM ends pkzip before it stored anything", "kill -TERM $$\n", "",
       by_sigterm + "the archive was not changed", false, "Old"},
      {"SIGTERM ends pkzip after it stored another description",
       "printf 'Neither one' > desc.sdi\n\"" + pkzip + "\" \"$@\" || exit\nkill -TERM $$\n", "",
       by_sigterm + "what became of the archive is not known: it holds neither its old "
                    "description nor the new one",
       false, "Neither one"},
      {"a status not pkzip's after it stored the description",
       "\"" + pkzip + "\" \"$@\" || exit\necho 'pkzip: it went wrong' >&2\nexit 9\n", "",
       "it went wrong; " + stored, true, "New"},
      // pkzip's own statuses are taken at their word.
      {"status 2: nothing changed", "echo 'pkzip: it went wrong' >&2\nexit 2\n", "",
       "it went wrong; the archive was not changed", false, "Old"},
      {"status 5: updated, not synced",
       "\"" + pkzip + "\" \"$@\" || exit\necho 'pkzip: T.ZIP was updated, but not synced' >&2\nexit 5\n",
       "", "T.ZIP was updated, but not synced; the archive holds the new description, but it may "
           "not be on disk yet",
       true, "New"},
      {"SIGTERM ends the interpreter after pkzip stored the description", "",
       "/bin/sh \"$@\"\ncase \"$2\" in pkzip*) kill -TERM $$;; esac\n", by_sigterm + stored,
       true, "New"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Sandbox box;
    const std::string& bin = box.bin;
    const std::string& work = box.work;
    std::vector<std::string> env = harness::test_env("C");
    if (!c.fake_pkzip.empty()) {
      write_file(bin + "/pkzip", "#!/bin/sh\n" + c.fake_pkzip);
      chmod((bin + "/pkzip").c_str(), 0755);
      env[0] = "PATH=" + bin + ":" + harness::program_dir() + ":/usr/bin:/bin";
    }
    if (!c.shell.empty()) {
      write_file(bin + "/shell", "#!/bin/sh\n" + c.shell);
      chmod((bin + "/shell").c_str(), 0755);
      env.push_back("COMSPEC=" + bin + "/shell");
    }
    struct Mode {
      std::vector<std::string> args;
      std::string input;
      std::string out;
      std::string err;
    };
    const std::string screens = kBanner + review_screen("T.ZIP", "Old") + entry_screen("T.ZIP", "New");
    // When the new description did get in, the screen shows no error and the status is 0, yet
    // standard error still tells how pkzip ended. Only when it did not get in does the error
    // follow the entry screen.
    const Mode modes[] = {
        {{"t"}, "\rNew\r\r",
         screens + (c.stored ? "" : "\r\n\r\nError: can't add DESC.SDI to T.ZIP."),
         "blurber: T.ZIP: " + c.reason + "\n"},
        // --from updates in process: whatever the pkzip on PATH or the
        // interpreter does, the description is stored.
        {{"--from", "-"}, "t.zip New\n", "",
         "blurber: 1 described, 0 unchanged, 0 without a description, 0 failed\n"},
    };
    for (const Mode& m : modes) {
      SCOPED_TRACE(m.args[0]);
      const bool now_stored = c.stored || m.args[0] == "--from";
      const std::string now = m.args[0] == "--from" ? "New" : c.now;
      harness::make_zip(work, "t.zip", {{"a.txt", "a"}, {"desc.sdi", "Old"}});
      const std::string before = read_file(work + "/t.zip");
      harness::RunOptions options;
      options.env = env;
      options.input = m.input;
      Result r = harness::run_program("blurber", work, m.args, options);
      EXPECT_EQ(r.status, now_stored ? 0 : 1);
      EXPECT_EQ(r.out, m.out);
      EXPECT_EQ(r.err, m.err);
      EXPECT_EQ(harness::unzip_p(work + "/t.zip", "desc.sdi"), now);
      // An archive said to be unchanged must match byte for byte; the same description alone would
      // not rule out a rewrite.
      if (now == "Old") {
        EXPECT_EQ(read_file(work + "/t.zip"), before);
      }
      EXPECT_TRUE(harness::unzip_t(work + "/t.zip"));
      EXPECT_EQ(harness::list_dir(work), std::vector<std::string>{"t.zip"});
      unlink((work + "/t.zip").c_str());
    }
  }
}

}  // namespace

namespace {

TEST(GroupArea, AMemberWhoDoesNotOwnTheArchiveDescribesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as a member of the archive's group";
  TempDir dir;
  const gid_t group = harness::nobody();  // nobody's own group stands for bbs
  const std::string area = dir / "area";
  mkdir(area.c_str(), 0775);
  ASSERT_EQ(chown(area.c_str(), 0, group), 0);
  // With a umask of 022 mkdir would have made 0775 into 0755, and without group write the member
  // could not create files here. There is no sticky bit, so replacing a file owned by root is
  // allowed.
  chmod(area.c_str(), 0775);
  chmod(dir.path().c_str(), 0755);
  harness::make_zip(area, "prog.zip", {{"a_prog.exe", harness::noise(20000, 4)}, {"desc.sdi", "Old"}});
  ASSERT_EQ(chown((area + "/prog.zip").c_str(), 0, group), 0);
  chmod((area + "/prog.zip").c_str(), 0664);
  // A fixed time far in the past, for both access and modification. A new copy that did not take
  // over the old time would carry the current one and be noticed below.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, (area + "/prog.zip").c_str(), times, 0);
  harness::RunOptions member;
  member.uid = static_cast<int>(harness::nobody());
  member.input = "\rA member's description\r\r";
  Result r = harness::run_program("blurber", area, {"prog"}, member);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(harness::unzip_p(area + "/prog.zip", "desc.sdi"), "A member's description");
  struct stat st;
  ASSERT_EQ(stat((area + "/prog.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, group);
  // The mask 07777 drops the file type bits and keeps the permissions with setuid, setgid and
  // sticky, so a replacement with a mode cut by the umask would show.
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << "its time kept";
  EXPECT_EQ(harness::list_dir(area), std::vector<std::string>{"prog.zip"});
}

}  // namespace
