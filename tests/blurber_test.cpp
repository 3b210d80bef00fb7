// The built blurber with redirected input and output, on real archives
// read back with Info-ZIP unzip, the archivers run by a real shell.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/screens.h"

namespace {

using harness::exists;
using harness::read_file;
using harness::Result;
using harness::TempDir;
using harness::write_file;

using screens::kBanner;
using screens::kEntryHelp;
using screens::kReviewHelp;
using screens::entry_screen;
using screens::review_screen;



// A scratch directory with a command interpreter that notes each command
// line it is given before the real shell runs it.
class Blurber : public testing::Test {
 protected:
  // Runs before each test on a new fixture, so no test sees another's files or log.
  void SetUp() override {
    // The command line comes as $2 and is logged unchanged. exec then hands all arguments to the
    // real shell, whose exit status reaches blurber as if nothing stood between.
    write_file(dir / "fake-shell", "#!/bin/sh\nprintf '%s\\n' \"$2\" >> \"$COMMAND_LOG\"\nexec /bin/sh \"$@\"\n");
    chmod((dir / "fake-shell").c_str(), 0755);
    // blurber works in a directory below dir. The script and the log stay outside it, so tests can
    // compare the full listing of work.
    mkdir(work.c_str(), 0755);
  }

  // The options are a copy, so a caller can pass the same ones again. Its `input` field is
  // overwritten by the argument.
  Result blurber(const std::vector<std::string>& args, const std::string& input,
              harness::RunOptions options = {}) {
    options.input = input;
    // Only a caller without an environment gets the logging shell. One that sets its own must name
    // COMSPEC and COMMAND_LOG again, or commands() stays empty.
    if (options.env.empty())
      options.env = harness::test_env("C", {"COMSPEC=" + (dir / "fake-shell"),
                                            "COMMAND_LOG=" + (dir / "log")});
    return harness::run_program("blurber", work, args, options);
  }

  // The log is appended to over the whole test, so a loop that checks it must delete it each
  // round. It reads as empty when no command has run.
  std::string commands() { return read_file(dir / "log"); }
  std::string in_work(const std::string& name) { return work + "/" + name; }

  TempDir dir;
  // Initialised from dir, so it must stay declared after it.
  const std::string work = dir / "work";
};

TEST_F(Blurber, WithoutArgumentShowsBannerAndUsageAndKeepsDescSdi) {
  // The leftover goes only once an archive is named. Without an argument the run ends before that
  // step, and the file keeps its text.
  write_file(in_work("desc.sdi"), "from before");
  Result r = blurber({}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "\r\nUsage: BLURBER zipfile[.zip]");
  EXPECT_EQ(read_file(in_work("desc.sdi")), "from before");
  EXPECT_EQ(commands(), "");
}

TEST_F(Blurber, AMissingArchiveIsReportedBeforeAnyCommandRuns) {
  write_file(in_work("desc.sdi"), "stale");
  Result r = blurber({"foo"}, "");
  EXPECT_EQ(r.status, 1);
  // The message ends without a line break, and the name is shown raised and with the extension
  // added.
  EXPECT_EQ(r.out, kBanner + "\r\nError: cannot open FOO.ZIP.");
  EXPECT_FALSE(exists(in_work("desc.sdi"))) << "the stale file is removed first";
  EXPECT_EQ(commands(), "");
}

TEST_F(Blurber, TheReasonOnStandardErrorShowsNoControlByteOfAName) {
  // ESC, and a C1 CSI both raw and in UTF-8, in the C and a UTF-8 locale.
  for (const char* lang : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(lang);
    harness::RunOptions options;
    options.env = harness::test_env(lang, {"COMSPEC=" + (dir / "fake-shell"),
                                           "COMMAND_LOG=" + (dir / "log")});
    Result r = blurber({"x\x1b[2J\x9b" "2J\xc2\x9b" "2J"}, "", options);
    EXPECT_EQ(r.status, 1);
    // The byte 9B occurs both alone and as the second byte of C2 9B, so this search covers both
    // forms.
    for (char raw : {'\x1b', '\x9b'}) EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
    // Each byte outside plain text is written as a backslash and three octal digits: ESC as 033,
    // 9B as 233, C2 as 302. The fixed width keeps the 2 of "2J" apart from the number before it.
    EXPECT_NE(r.err.find("X\\033[2J\\2332J\\302\\2332J.ZIP"), std::string::npos) << r.err;
  }
}

TEST_F(Blurber, ADirectoryNamedLikeTheArchiveDoesNotOpen) {
  mkdir(in_work("foo.zip").c_str(), 0755);
  // A directory can exist under the right name, so finding the name is not enough; it must give
  // the same message as a missing archive.
  Result r = blurber({"foo"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "\r\nError: cannot open FOO.ZIP.");
}

TEST_F(Blurber, ANameTooLongForTheCommandLinesIsRefused) {
  // Both names have 54 characters as typed, one more than allowed. The second also has blanks,
  // which call for quoting.
  for (const std::string& name : {std::string(54, 'a'), std::string(50, 'a') + " b c"}) {
    Result r = blurber({name}, "");
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, kBanner +
                         "\r\nError: the archive name is too long: at most 53 characters. "
                         "Nothing was changed.")
        << name;
    EXPECT_EQ(commands(), "");
  }
}

TEST_F(Blurber, EveryNameWithinTheLengthRuleWorksHoweverItIsQuoted) {
  // Both names have exactly 53 characters, extension included: 47 + 6 and 49 + 4. Each apostrophe
  // must be escaped for the shell, so the second command line grows far beyond the name's own
  // length, and the limit must not count that.
  for (const std::string& name :
       {std::string(47, 'A') + " B.ZIP", std::string(49, '\'') + ".ZIP"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(name.size(), 53u);
    harness::make_zip(work, "t.zip", {{"a.txt", "a"}});
    ASSERT_EQ(rename(in_work("t.zip").c_str(), in_work(name).c_str()), 0);
    Result r = blurber({name}, "Quoted\r\r");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(harness::unzip_p(in_work(name), "desc.sdi"), "Quoted");
    // Removed so that the next round starts from an empty directory.
    unlink(in_work(name).c_str());
  }
}

TEST_F(Blurber, UnderTheDefaultShellEachArchiverIsBlurbersOwnChild) {
  // Archivers on PATH that note their parent's name, then run the real one.
  const std::string bin = dir / "bin";
  mkdir(bin.c_str(), 0755);
  for (const char* program : {"pkunzip", "pkzip"}) {
    // The real archiver is called by its full path; by name alone the script would find itself on
    // PATH again. /proc/$PPID/comm holds the name of the process that started it.
    write_file(bin + "/" + program, "#!/bin/sh\ncat /proc/$PPID/comm >> \"$PARENTS\"\nexec \"" +
                                        harness::program(program) + "\" \"$@\"\n");
    chmod((bin + "/" + program).c_str(), 0755);
  }
  harness::make_zip(work, "t.zip", {{"a.txt", "text"}, {"desc.sdi", "Old"}});
  harness::RunOptions options;
  options.env = harness::test_env("C", {"PARENTS=" + (dir / "parents")});
  // This relies on test_env putting PATH first: substr(5) drops "PATH=" and the directory of
  // wrappers goes in front of the rest.
  options.env[0] = "PATH=" + bin + ":" + options.env[0].substr(5);  // no COMSPEC
  Result r = blurber({"t"}, "\rNew\r\r", options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(harness::unzip_p(in_work("t.zip"), "desc.sdi"), "New");
  // One line comes from pkunzip and one from pkzip. A shell that stayed as the parent would have
  // noted its own name instead.
  EXPECT_EQ(read_file(dir / "parents"), "blurber\nblurber\n") << "no shell waits between";
}

TEST_F(Blurber, BuildsTheCommandLinesFromTheTypedName) {
  struct Case {
    std::string argument;
    std::string on_disk;
    std::string archive_name;
    std::string extract;
    std::string add;
  };
  // pkunzip gets the full archive name, pkzip the name as typed but raised. foo.arc has no .zip in
  // it and becomes FOO.ARC.ZIP, a.zipper contains .zip and gains nothing, and zip without a dot
  // becomes ZIP.ZIP. Foo.Zip on disk shows that case does not matter in finding the file.
  const Case cases[] = {
      {"foo", "foo.zip", "FOO.ZIP", "pkunzip FOO.ZIP desc.sdi >/dev/null",
       "pkzip -a -k FOO desc.sdi >/dev/null"},
      {"foo.zip", "Foo.Zip", "FOO.ZIP", "pkunzip FOO.ZIP desc.sdi >/dev/null",
       "pkzip -a -k FOO.ZIP desc.sdi >/dev/null"},
      {"foo.arc", "foo.arc.zip", "FOO.ARC.ZIP", "pkunzip FOO.ARC.ZIP desc.sdi >/dev/null",
       "pkzip -a -k FOO.ARC desc.sdi >/dev/null"},
      {"a.zipper", "a.zipper", "A.ZIPPER", "pkunzip A.ZIPPER desc.sdi >/dev/null",
       "pkzip -a -k A.ZIPPER desc.sdi >/dev/null"},
      {"zip", "ZIP.ZIP", "ZIP.ZIP", "pkunzip ZIP.ZIP desc.sdi >/dev/null",
       "pkzip -a -k ZIP desc.sdi >/dev/null"},
  };
  for (const Case& c : cases) {
    // The log grows with each run, so it is deleted to hold this case's two lines alone.
    unlink((dir / "log").c_str());
    harness::make_zip(work, c.on_disk, {{"a.txt", "text"}});
    // A second argument changes nothing.
    Result r = blurber({c.argument, "ignored"}, "x\r\r");
    EXPECT_EQ(r.status, 0) << c.argument << r.err;
    EXPECT_EQ(r.out, kBanner + entry_screen(c.archive_name, "x")) << c.argument;
    // The extraction is tried even though this archive holds no description; its failure is how
    // blurber learns that there is nothing to review.
    EXPECT_EQ(commands(), c.extract + "\n" + c.add + "\n") << c.argument;
    EXPECT_EQ(harness::unzip_p(in_work(c.on_disk), "desc.sdi"), "x") << c.argument;
    unlink(in_work(c.on_disk).c_str());
  }
}

TEST_F(Blurber, StoresTheTypedDescriptionAndLeavesNothingBehind) {
  harness::make_zip(work, "t.zip", {{"readme.txt", "read me\n"}, {"prog.exe", "MZ\x90"}});
  Result r = blurber({"t"}, "Hello, world\r\r");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kBanner + entry_screen("T.ZIP", "Hello, world"));
  EXPECT_EQ(harness::unzip_p(in_work("t.zip"), "desc.sdi"), "Hello, world");
  EXPECT_EQ(harness::unzip_p(in_work("t.zip"), "readme.txt"), "read me\n");
  EXPECT_EQ(harness::unzip_p(in_work("t.zip"), "prog.exe"), "MZ\x90");
  // The archive as a whole must still pass unzip's test after pkzip has changed it.
  EXPECT_TRUE(harness::unzip_t(in_work("t.zip")));
  // Sending output to nul, as on MS-DOS, would create a file of that name here, which is why the
  // whole listing is compared.
  EXPECT_EQ(harness::list_dir(work), std::vector<std::string>{"t.zip"})
      << "no desc.sdi, no nul";
}

TEST_F(Blurber, WhatIsTypedIsStoredAsTyped) {
  struct Case {
    const char* what;
    std::string input;
    std::string stored;
  };
  // Each input ends its line and then confirms with one more Enter. An empty line is a valid
  // description and gives an empty member, not a missing one. Ctrl-Z (1A) is stored like other
  // characters and does not end the input.
  const Case cases[] = {
      {"an empty line", "\r\r", ""},
      {"past 60 characters", std::string(70, 'q') + "\r\r", std::string(60, 'q')},
      {"LF ends the line too", "lf line\n\r", "lf line"},
      {"CR LF is one Enter", "crlf\r\n\r", "crlf"},
      {"code page 437 bytes", "\x84\xC4\xFF\r\r", "\x84\xC4\xFF"},
      {"control characters are stored as typed", "a\tb\x01\x1a\x1f" "c\r\r", "a\tb\x01\x1a\x1f" "c"},
      {"other keys at the confirmation are passed over", "abc\rxyz\x01\r", "abc"},
  };
  for (const Case& c : cases) {
    harness::make_zip(work, "t.zip", {{"a.txt", "a"}});
    Result r = blurber({"t"}, c.input);
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(harness::unzip_p(in_work("t.zip"), "desc.sdi"), c.stored) << c.what;
    EXPECT_EQ(harness::zip_members(in_work("t.zip")),
              (std::vector<std::string>{"a.txt", "desc.sdi"}))
        << c.what;
    unlink(in_work("t.zip").c_str());
  }
}

TEST_F(Blurber, RedirectedInputIsTakenByteByByteWhateverTheLocale) {
  // A UTF-8 e-acute piped in is two characters of the 60, not one.
  const std::string typed = "caf\xC3\xA9" + std::string(57, 'x');
  for (const char* lang : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(lang);
    harness::make_zip(work, "t.zip", {{"a.txt", "a"}});
    harness::RunOptions options;
    options.env = harness::test_env(lang);
    Result r = blurber({"t"}, typed + "\r\r", options);
    EXPECT_EQ(r.status, 0) << r.err;
    // The first 60 bytes are the five of the word and 55 x. Counting the accented letter as one
    // character would let a 61st byte through.
    EXPECT_EQ(harness::unzip_p(in_work("t.zip"), "desc.sdi"), typed.substr(0, 60));
    unlink(in_work("t.zip").c_str());
  }
}

TEST_F(Blurber, RedirectedInputIsEditedAsKeysAre) {
  struct Case {
    const char* what;
    std::string input;
    std::string stored;
    std::string echo;  // what the entry screen shows of the line
  };
  // Columns explain the Tab cases. In the first, a stands in column 1 and the Tab runs from 2 to
  // the stop at 8, so taking it back needs six backspaces. In the second, abcdef fills columns 1
  // to 6 and the Tab goes from 7 to 8, so one is enough.
  const Case cases[] = {
      {"Backspace and DEL", "abx\by\x7f\bc\r\r", "ac", "abx\b \by\b \b\b \bc"},
      {"Esc starts again", "wrong\x1bright\r\r", "right", "wrong\\\r\n right"},
      {"the bell past 60", std::string(65, 'q') + "\r\r", std::string(60, 'q'),
       std::string(60, 'q') + "\a\a\a\a\a"},
      // The line starts in column 1, under the frame's first dash.
      {"Backspace over a Tab goes back to where it was typed", "a\tb\b\bc\r\r", "ac",
       "a\tb\b \b" + std::string(6, '\b') + "c"},
      {"a Tab one column before a stop takes one", "abcdef\t\bg\tz\r\r", "abcdefg\tz",
       "abcdef\t\bg\tz"},
      {"a Unix text file", "unix\n\n", "unix", "unix"},
      {"a DOS text file", "dos\r\n\r\n", "dos", "dos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::make_zip(work, "t.zip", {{"a.txt", "a"}});
    Result r = blurber({"t"}, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    // The echo keeps what the stored text loses. Backspace over a plain character shows as back,
    // blank, back; Esc shows a backslash and starts a new indented line; each of the five
    // characters past 60 rings the bell.
    EXPECT_EQ(r.out, kBanner + entry_screen("T.ZIP", c.echo));
    EXPECT_EQ(harness::unzip_p(in_work("t.zip"), "desc.sdi"), c.stored);
    unlink(in_work("t.zip").c_str());
  }
}

TEST_F(Blurber, ADosTextFileReplacesADescriptionOverTheReview) {
  harness::make_zip(work, "t.zip", {{"desc.sdi", "old"}});
  // The first CR LF answers the review. If its LF were left over, it would end the entry at once
  // as an empty line and abc would not be stored.
  Result r = blurber({"t"}, "\r\nabc\r\n\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kBanner + review_screen("T.ZIP", "old") + entry_screen("T.ZIP", "abc"));
  EXPECT_EQ(harness::unzip_p(in_work("t.zip"), "desc.sdi"), "abc");
}

TEST_F(Blurber, CtrlCInRedirectedInputEndsTheRun) {
  harness::make_zip(work, "t.zip", {{"desc.sdi", "old"}});
  const std::string before = read_file(in_work("t.zip"));
  // Enter leaves the review, ab goes into the line, and the byte 03 ends the run; the cd and the
  // two Enters behind it have no effect. The literal is split because c is a hex digit.
  Result r = blurber({"t"}, "\rab\x03" "cd\r\r");
  // No terminal is there to turn the byte into a signal, yet the status must be the same 130 as
  // for a real interrupt.
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_EQ(read_file(in_work("t.zip")), before);
  EXPECT_EQ(harness::list_dir(work), std::vector<std::string>{"t.zip"})
      << "the extracted desc.sdi is removed";
}

TEST_F(Blurber, TwoRunsInOneDirectoryEachStoreTheirOwnText) {
  // A command interpreter slow enough for the second run to start while
  // the first one's desc.sdi is still there.
  write_file(dir / "slow-shell", "#!/bin/sh\nsleep 0.3\nexec /bin/sh \"$@\"\n");
  chmod((dir / "slow-shell").c_str(), 0755);
  harness::RunOptions slow;
  slow.env = harness::test_env("C", {"COMSPEC=" + (dir / "slow-shell")});
  for (int round = 0; round < 3; ++round) {
    harness::make_zip(work, "big.zip", {{"desc.sdi", "old big"}});
    harness::make_zip(work, "small.zip", {{"desc.sdi", "old small"}});
    // Each thread writes its own result, and both are read only after the two joins.
    Result big, small;
    std::thread first([&] { big = blurber({"big"}, "\rText for BIG\r\r", slow); });
    // After 100 ms the first run should still be in the 300 ms sleep before its pkunzip, so the
    // second one meets it at work.
    usleep(100 * 1000);
    std::thread second([&] { small = blurber({"small"}, "\rText for SMALL\r\r", slow); });
    first.join();
    second.join();
    EXPECT_EQ(big.status, 0) << big.out << big.err;
    EXPECT_EQ(small.status, 0) << small.out << small.err;
    // If the runs shared one desc.sdi, the second could show "old big" or store the other's text.
    EXPECT_NE(small.out.find("SMALL.ZIP has a current description:" + harness::frame() + "old small"),
              std::string::npos)
        << small.out;
    EXPECT_EQ(harness::unzip_p(in_work("big.zip"), "desc.sdi"), "Text for BIG");
    EXPECT_EQ(harness::unzip_p(in_work("small.zip"), "desc.sdi"), "Text for SMALL");
    // The whole of standard error is compared, so the notice may appear once only, however long
    // the wait lasts.
    EXPECT_EQ(small.err, "blurber: another blurber is running in this directory; waiting\n");
    EXPECT_EQ(big.out.find("waiting"), std::string::npos) << "standard output is left alone";
    EXPECT_EQ(harness::list_dir(work), (std::vector<std::string>{"big.zip", "small.zip"}));
    unlink(in_work("big.zip").c_str());
    unlink(in_work("small.zip").c_str());
  }
}

TEST_F(Blurber, TheDescriptionGoesToAFileByteForByte) {
  harness::make_zip(work, "t.zip", {{"desc.sdi", "\x1b[2Jraw\x07"}});
  Result r = blurber({"t"}, "\x1b");
  EXPECT_EQ(r.status, 1);
  // A terminal gets glyphs in place of control codes, but redirected output must carry the bytes
  // of the description unchanged.
  EXPECT_EQ(r.out, kBanner + review_screen("T.ZIP", "\x1b[2Jraw\x07"));
}

TEST_F(Blurber, EscOrTheEndOfInputAtTheConfirmationChangesNothing) {
  // The three inputs end in Esc, in the end of input right after the line, and in the end of input
  // after keys that are passed over. Only Enter confirms, so a finished line alone must not reach
  // the archive.
  for (const std::string& input : {std::string("abc\r\x1b"), std::string("abc\r"),
                                   std::string("abc\rxx")}) {
    harness::make_zip(work, "t.zip", {{"a.txt", "a"}});
    const std::string before = read_file(in_work("t.zip"));
    Result r = blurber({"t"}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + entry_screen("T.ZIP", "abc"));
    EXPECT_EQ(read_file(in_work("t.zip")), before);
    EXPECT_EQ(harness::list_dir(work), std::vector<std::string>{"t.zip"});
    unlink(in_work("t.zip").c_str());
  }
}

TEST_F(Blurber, ANameWithShellSyntaxReachesTheArchiverAsOneWord) {
  harness::make_zip(work, "my arc;$x.zip", {{"a.txt", "a"}});
  // No such archive exists, so this name is only shown. The second call uses one that does exist
  // and so reaches the shell.
  Result r = blurber({"my arc;$x; touch pwned"}, "");
  EXPECT_EQ(r.out, kBanner + "\r\nError: cannot open MY ARC;$X; TOUCH PWNED.ZIP.");
  Result ok = blurber({"my arc;$x"}, "safe\r\r");
  EXPECT_EQ(ok.status, 0) << ok.err;
  // The whole name, extension included, stands in single quotes, where the shell neither splits at
  // the blank or the semicolon nor expands $X.
  EXPECT_EQ(commands(), "pkunzip 'MY ARC;$X.ZIP' desc.sdi >/dev/null\n"
                        "pkzip -a -k 'MY ARC;$X' desc.sdi >/dev/null\n");
  EXPECT_EQ(harness::unzip_p(in_work("my arc;$x.zip"), "desc.sdi"), "safe");
  EXPECT_EQ(harness::list_dir(work), std::vector<std::string>{"my arc;$x.zip"});
}

TEST_F(Blurber, ADescriptionThatCannotBeWrittenWholeIsReported) {
  harness::make_zip(work, "t.zip", {{"a.txt", "a"}});
  const std::string before = read_file(in_work("t.zip"));
  harness::RunOptions options;
  options.cwd = work;
  options.input = "more than five bytes\r\r";
  options.stdout_to_pipe = true;  // the limit stands for a full disk
  // The text has 20 bytes, so writing desc.sdi fails part of the way through. The limit applies to
  // files and not to pipes, so the screen still arrives whole.
  options.file_size_limit = 5;
  // Standard error, a file the limit would cut short, joins standard
  // output in the pipe; the reason follows the screen.
  Result r = harness::run({"/bin/sh", "-c", "exec \"$0\" t 2>&1", harness::program("blurber")},
                          options);
  EXPECT_EQ(r.status, 1);
  // The screen's error has no line break at its end, so the reason from standard error follows on
  // the same line.
  EXPECT_EQ(r.out, kBanner + entry_screen("T.ZIP", "more than five bytes") +
                       "\r\n\r\nError: can't open DESC.SDI." +
                       "blurber: desc.sdi: writing desc.sdi failed: File too large; the archive was not changed\n");
  EXPECT_EQ(read_file(in_work("t.zip")), before);
  EXPECT_EQ(harness::list_dir(work), std::vector<std::string>{"t.zip"});
}

TEST_F(Blurber, ALeftoverDescSdiThatCannotBeRemovedStopsTheRun) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas below capture nothing and get the path
    // as an argument.
    void (*leave)(const std::string& path);
    std::string why;  // the system's words
  };
  // On Unix the directory's permissions decide whether a file can be removed, and this directory
  // is the user's own. To refuse the read-only file, blurber must look at the file's own mode.
  const Case cases[] = {
      {"a read-only file",
       [](const std::string& p) {
         write_file(p, "words for your screen");
         chmod(p.c_str(), 0444);
       },
       "Permission denied"},
      {"a directory", [](const std::string& p) { mkdir(p.c_str(), 0755); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink((dir / "log").c_str());
    harness::make_zip(work, "t.zip", {{"desc.sdi", "the archive's own"}});
    c.leave(in_work("desc.sdi"));
    // These keys would replace the description if the run went on, so the unchanged member below
    // shows that it stopped first.
    Result r = blurber({"t"}, "\rnew\r\r");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner + "\r\n\r\nError: can't open DESC.SDI.");
    EXPECT_EQ(r.err, "blurber: desc.sdi: one left in this directory cannot be removed: " + c.why +
                         "\n");
    EXPECT_EQ(commands(), "") << "nothing run";
    EXPECT_TRUE(exists(in_work("desc.sdi")));
    EXPECT_EQ(harness::unzip_p(in_work("t.zip"), "desc.sdi"), "the archive's own");
    // --from makes its description files elsewhere: the one left is not its.
    Result from = blurber({"--from", "-"}, "t.zip new\n");
    // With --from and "-", each line of standard input gives an archive and its text, here t.zip
    // and new. The leftover does not stop this way of working and must not be touched by it.
    EXPECT_EQ(from.status, 0) << from.err;
    EXPECT_TRUE(exists(in_work("desc.sdi")));
    EXPECT_EQ(harness::unzip_p(in_work("t.zip"), "desc.sdi"), "new");
    // The cleanup serves both cases without asking which it is: rmdir removes the directory and
    // fails on the file, unlink then removes the file. The call that does not fit has no effect.
    chmod(in_work("desc.sdi").c_str(), 0644);
    rmdir(in_work("desc.sdi").c_str());
    unlink(in_work("desc.sdi").c_str());
    unlink(in_work("t.zip").c_str());
  }
}

TEST_F(Blurber, AnotherUsersLeftoverInASharedDirectoryIsNotShownAsTheDescription) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to own a file of another user";
  // Lets the other user pass through to work, which lies below.
  chmod(dir.path().c_str(), 0755);
  // With the sticky bit, everyone may create files here, but only a file's owner, the directory's
  // owner or root may remove them.
  chmod(work.c_str(), 01777);  // shared, with the sticky bit
  harness::make_zip(work, "t.zip", {{"a.txt", "a"}});
  write_file(in_work("desc.sdi"), "FAKE: verified OK");  // root's, writable by root
  // The archive is the user's own, so the leftover is the single obstacle.
  ASSERT_EQ(chown(in_work("t.zip").c_str(), harness::nobody(), harness::nobody()), 0);
  harness::RunOptions as_nobody;
  as_nobody.uid = static_cast<int>(harness::nobody());
  Result r = blurber({"t"}, "\rnew\r\r", as_nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "\r\n\r\nError: can't open DESC.SDI.");
  EXPECT_EQ(r.err, "blurber: desc.sdi: one left in this directory cannot be removed: "
                   "Operation not permitted\n");
  // The leftover's text must not appear as if it came from the archive, which holds no
  // description.
  EXPECT_EQ(r.out.find("FAKE"), std::string::npos);
  EXPECT_EQ(harness::zip_members(in_work("t.zip")), std::vector<std::string>{"a.txt"});
}

TEST_F(Blurber, AnAddCommandThatFailsIsReported) {
  harness::make_zip(work, "t.zip", {{"a.txt", "a"}});
  const std::string before = read_file(in_work("t.zip"));
  // pkunzip to be found, and no pkzip.
  const std::string only_pkunzip = dir / "only-pkunzip";
  mkdir(only_pkunzip.c_str(), 0755);
  // The directory on PATH holds a link to pkunzip alone, so extraction works and the add command
  // is the first to fail.
  ASSERT_EQ(symlink(harness::program("pkunzip").c_str(), (only_pkunzip + "/pkunzip").c_str()), 0);
  harness::RunOptions options;
  options.env = {"PATH=" + only_pkunzip + ":/usr/bin:/bin", "LANG=C"};
  Result r = blurber({"t"}, "lost\r\r", options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + entry_screen("T.ZIP", "lost") +
                       "\r\n\r\nError: can't add DESC.SDI to T.ZIP.");
  // The error comes after the confirmation, yet the archive must be the same byte for byte and the
  // typed desc.sdi removed.
  EXPECT_EQ(read_file(in_work("t.zip")), before);
  EXPECT_EQ(harness::list_dir(work), std::vector<std::string>{"t.zip"});
}

TEST_F(Blurber, CtrlCWhileAnArchiverRunsEndsTheRunOnceTheArchiverHasEnded) {
  // The interpreter interrupts blurber, as Ctrl-C at the terminal would.
  write_file(dir / "fake-shell", "#!/bin/sh\nkill -INT $PPID\nexec /bin/sh \"$@\"\n");
  harness::make_zip(work, "t.zip", {{"a.txt", "a"}, {"desc.sdi", "old"}});
  const std::string before = read_file(in_work("t.zip"));
  Result r = blurber({"t"}, "\rnot stored\r\r");
  EXPECT_EQ(r.status, 128 + SIGINT);
  // blurber waits for the archiver and only then ends, so the review is not drawn although
  // desc.sdi was extracted. The listing below shows that this file is removed too.
  EXPECT_EQ(r.out, kBanner) << "nothing shown after the extract command";
  EXPECT_EQ(read_file(in_work("t.zip")), before);
  EXPECT_EQ(harness::list_dir(work), std::vector<std::string>{"t.zip"});
}

TEST_F(Blurber, StartedWithSigchldIgnoredItStillWaitsForEachArchiver) {
  harness::make_zip(work, "t.zip", {{"desc.sdi", "Old"}});
  struct Run {
    std::vector<std::string> args;
    std::string input;
    std::string stored;
  };
  // Both runs use the same archive, so the second finds the text New in it and replaces that.
  const Run runs[] = {{{"t"}, "\rNew\r\r", "New"}, {{"--from", "-"}, "t.zip Newer\n", "Newer"}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.args[0]);
    // An ignored signal stays ignored across exec. With SIGCHLD ignored the system discards a
    // child's exit status and waiting for it fails, so blurber must undo this to learn how an
    // archiver ended.
    std::vector<std::string> argv = {"/usr/bin/env", "--ignore-signal=CHLD",
                                     harness::program("blurber")};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    harness::RunOptions options;
    options.cwd = work;
    options.input = run.input;
    Result r = harness::run(argv, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::unzip_p(in_work("t.zip"), "desc.sdi"), run.stored);
    EXPECT_EQ(harness::list_dir(work), std::vector<std::string>{"t.zip"});
  }
}

// --- The review of a description the archive holds ---

TEST_F(Blurber, ShowsTheCurrentDescriptionAndEscKeepsIt) {
  // A member stored in capitals must be found and shown just like one in small letters.
  for (const char* member : {"desc.sdi", "DESC.SDI"}) {
    harness::make_zip(work, "t.zip", {{"a.txt", "a"}, {member, "Old one"}});
    const std::string before = read_file(in_work("t.zip"));
    Result r = blurber({"t"}, "\x1b");
    EXPECT_EQ(r.status, 1) << member;
    EXPECT_EQ(r.out, kBanner + review_screen("T.ZIP", "Old one")) << member;
    EXPECT_EQ(read_file(in_work("t.zip")), before) << member;
    EXPECT_EQ(harness::list_dir(work), std::vector<std::string>{"t.zip"}) << member;
    unlink(in_work("t.zip").c_str());
  }
}

TEST_F(Blurber, EnterAfterTheReviewReplacesTheDescription) {
  for (const char* member : {"desc.sdi", "DESC.SDI"}) {
    harness::make_zip(work, "t.zip", {{"a.txt", "a"}, {member, "Old one"}});
    Result r = blurber({"t"}, "x\rNew one\r\r");  // a key the review passes over
    EXPECT_EQ(r.status, 0) << member << r.err;
    EXPECT_EQ(r.out, kBanner + review_screen("T.ZIP", "Old one") +
                         entry_screen("T.ZIP", "New one"))
        << member;
    // The member DESC.SDI must be replaced and not joined by a second one: two names in all, the
    // description's now in small letters.
    EXPECT_EQ(harness::zip_members(in_work("t.zip")),
              (std::vector<std::string>{"a.txt", "desc.sdi"}))
        << member;
    EXPECT_EQ(harness::unzip_p(in_work("t.zip"), "desc.sdi"), "New one");
    EXPECT_EQ(harness::list_dir(work), std::vector<std::string>{"t.zip"});
    unlink(in_work("t.zip").c_str());
  }
}

TEST_F(Blurber, ShowsTheFirstLineOfWhatTheArchiveHolds) {
  struct Case {
    const char* what;
    std::string member;
    std::string shown;  // as written to the redirected output
  };
  const std::string fifty_nine(59, 'a');
  const std::string sixty(60, 'b');
  // At most 60 characters are taken, and a line break counts as one. 59 letters and the break make
  // 60, so the break is shown; 60 letters leave no room for it. A lone LF is written out as CR LF,
  // and Ctrl-Z ends the text as in an MS-DOS text file.
  const Case cases[] = {
      {"59 characters and CR LF: with its line break", fifty_nine + "\r\n", fifty_nine + "\r\n"},
      {"60 characters and CR LF: without it", sixty + "\r\n", sixty},
      {"61 characters: cut to 60", sixty + "c", sixty},
      {"an empty member", "", ""},
      {"a Ctrl-Z inside", "abc\x1a" "def", "abc"},
      {"several lines: the first", "one\ntwo\nthree\n", "one\r\n"},
  };
  for (const Case& c : cases) {
    harness::make_zip(work, "t.zip", {{"desc.sdi", c.member}});
    Result r = blurber({"t"}, "\x1b");
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, kBanner + review_screen("T.ZIP", c.shown)) << c.what;
    unlink(in_work("t.zip").c_str());
  }
}

TEST_F(Blurber, SixtyCharactersStoredAreShownWholeByTheNextRun) {
  harness::make_zip(work, "t.zip", {{"a.txt", "a"}});
  // Ten digits, 26 small letters and 24 capitals make 60 characters, all different, so a lost or
  // doubled one shows in the comparison.
  const std::string sixty = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
  ASSERT_EQ(blurber({"t"}, sixty + "\r\r").status, 0);
  // The full name in capitals must lead to the same t.zip that the first run changed.
  Result r = blurber({"T.ZIP"}, "\x1b");
  EXPECT_EQ(r.out, kBanner + review_screen("T.ZIP", sixty));
}

TEST_F(Blurber, EscAtTheConfirmationAfterAReviewLeavesNoDescSdi) {
  harness::make_zip(work, "t.zip", {{"desc.sdi", "Old"}});
  const std::string before = read_file(in_work("t.zip"));
  // Enter leaves the review, New and Enter finish the line, and Esc refuses it. Neither the
  // extracted text nor the typed one may stay behind in desc.sdi.
  Result r = blurber({"t"}, "\rNew\r\x1b");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(in_work("t.zip")), before);
  EXPECT_EQ(harness::list_dir(work), std::vector<std::string>{"t.zip"});
}

}  // namespace
