// The built blurber on a terminal of 80 x 25, typed at as a user would.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::PtySession;
using harness::TempDir;

// The corner, 60 dashes and corner come to 186 bytes, since each of these characters takes three
// in UTF-8. The dashes need a loop because the repeating constructor of std::string takes a single
// char.
const std::string kUtf8Rule = "\xE2\x94\x8C" + [] {  // ┌ 60 × ─ ┐
  std::string s;
  for (int i = 0; i < 60; ++i) s += "\xE2\x94\x80";
  return s;
}() + "\xE2\x94\x90";

// In code page 437 each frame character is one byte, so the same rule is 62 bytes long. It is what
// a session in the C locale must receive.
const std::string kCp437Rule = "\xDA" + std::string(60, '\xC4') + "\xBF";

// One run in a scratch directory of its own. Members are destroyed in reverse order, so the
// terminal session goes before the directory it runs in.
struct Session {
  TempDir dir;
  std::unique_ptr<PtySession> pty;

  // blurber on `archive` (made as t.zip, then given that name).
  Session(const std::string& lang, const std::map<std::string, std::string>& members,
          const std::string& archive = "t.zip", const std::string& argument = "t") {
    harness::make_zip(dir.path(), "t.zip", members);
    // The name on disk may hold ESC or bytes that are no UTF-8; rename takes them as they are.
    // stored() reads t.zip, so a test that gives another name must read its archive itself.
    if (archive != "t.zip") rename((dir / "t.zip").c_str(), (dir / archive).c_str());
    // Started last, when the archive is in place under its final name, because blurber opens it
    // early in the run.
    pty = std::make_unique<PtySession>(
        std::vector<std::string>{harness::program("blurber"), argument}, dir.path(),
        harness::test_env(lang));
  }
  // Types `keys` once blurber waits for keys (after `shown` appeared).
  void type_after(const std::string& shown, const std::string& keys) {
    // A failed ASSERT returns from this helper only. The calling test goes on to its next
    // statement, so one missing text can bring further failures after it.
    ASSERT_TRUE(pty->expect(shown)) << "waited for: " << shown << "\nscreen:\n" << pty->screen();
    // The text can be on the screen before the terminal is in raw mode. Keys sent in that gap
    // would be taken as a line by the terminal, which is a case of its own in
    // KeysTypedAheadAreKept.
    ASSERT_TRUE(pty->wait_for_raw_mode());
    pty->send(keys);
  }
  // Call it after pty->wait(): the description is added to the archive only after the confirming
  // Enter, so an earlier call could read the old state.
  std::string stored() { return harness::unzip_p(dir / "t.zip", "desc.sdi"); }
};

TEST(BlurberOnATerminal, ClearsTheScreenAndDrawsTheFrameInUtf8) {
  Session s("C.UTF-8", {{"a.txt", "a"}});
  // ESC [ H homes the cursor and ESC [ 2 J erases the screen; the banner must follow them
  // directly.
  ASSERT_TRUE(s.pty->expect("\x1b[H\x1b[2J" "BLURBER, version 1.0"));
  s.type_after("60 characters maximum.", "");
  // blurber ends the line with CR LF, and the terminal's output processing puts another CR before
  // the LF. The blank after it indents the line being typed, so that it starts under the first
  // dash.
  ASSERT_TRUE(s.pty->expect(kUtf8Rule + "\r\r\n "));
  s.type_after("", "Hi there\r");
  // The line's own Enter stores nothing yet; this second one confirms it.
  s.type_after("Abort & return to DOS      ", "\r");
  EXPECT_EQ(s.pty->wait(), 0);
  EXPECT_EQ(s.stored(), "Hi there");
}

TEST(BlurberOnATerminal, TheLineEditorShapesWhatIsStored) {
  struct Case {
    const char* what;
    std::vector<std::string> typing;  // each part typed after a pause
    std::string stored;
  };
  // A hex escape takes in every hex digit after it, so a literal is split where the next character
  // is one: "\x7f" "b" is DEL and then b. In the first case DEL takes back the p of Hellp and the
  // o completes Hello.
  const Case cases[] = {
      {"Backspace", {"Hellp\x7fo\r"}, "Hello"},
      {"Esc discards the line", {"wrong\x1b", "right\r"}, "right"},
      {"the 61st character is refused", {std::string(61, 'w') + "\r"}, std::string(60, 'w')},
      {"arrow and function keys are not stored", {"a\x1b[A\x1b[D\x1bOPb\x1b[15~c\r"}, "abc"},
      {"Tab is stored, Backspace takes it back", {"a\t\x7f" "b\tc\r"}, "ab\tc"},
      {"control characters are stored as typed", {"a\x01\x02\x1a\x1f\n" "b\r"},
       "a\x01\x02\x1a\x1f\r\n" "b"},  // a line feed written in text mode
      {"UTF-8 lands as code page 437", {"K\xC3\xA4se \xE2\x94\x80\r"}, "K\x84se \xC4"},
  };
  for (const Case& c : cases) {
    Session s("C.UTF-8", {{"a.txt", "a"}});
    s.type_after("60 characters maximum.", "");
    for (const std::string& part : c.typing) {
      ASSERT_TRUE(s.pty->wait_for_raw_mode());
      s.pty->send(part);
      usleep(300 * 1000);  // a lone Esc must stand alone, even on a busy machine
    }
    // The Down arrow begins with the byte of Esc. If it were taken for Esc, the run would end with
    // status 1 and store nothing.
    s.type_after("Abort & return to DOS      ", "x\x1b[B\r");  // keys passed over, then Enter
    EXPECT_EQ(s.pty->wait(), 0) << c.what;
    EXPECT_EQ(s.stored(), c.stored) << c.what;
  }
}

// Keys typed before blurber reads them: at the start (before it has the
// terminal, which then takes them as a line and makes Enter a line feed),
// while pkunzip runs (the terminal as it was for the archiver), and between
// two waits.  Every one is kept, in order.
TEST(BlurberOnATerminal, KeysTypedAheadAreKept) {
  struct Case {
    const char* when;
    std::map<std::string, std::string> members;
    std::string after;  // what is shown before the keys are typed ("": at once)
    std::string keys, stored;
  };
  // In the first two cases one Enter ends the line and the next confirms it. The third archive
  // already holds a description, so its keys begin with one more Enter to leave the review.
  const Case cases[] = {
      {"at the start", {{"a.txt", "a"}}, "", "Ahead\r\r", "Ahead"},
      {"while pkunzip runs", {{"a.txt", "a"}}, "BLURBER, version", "During\r\r", "During"},
      {"between the waits", {{"a.txt", "a"}, {"desc.sdi", "Old"}},
       "<esc>  - Abort (keep old description)", "\rBetween\r\r", "Between"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    TempDir dir;
    harness::make_zip(dir.path(), "t.zip", c.members);
    // A command interpreter that takes its time over pkunzip.
    harness::write_file(dir / "slow-shell",
                        "#!/bin/sh\ncase \"$2\" in pkunzip*) sleep 1;; esac\nexec /bin/sh \"$@\"\n");
    // The script needs the execute bit to be started as COMSPEC. It finds the command line in $2,
    // after the shell's option, and sleeps only if that line begins with pkunzip, so pkzip is not
    // delayed.
    chmod((dir / "slow-shell").c_str(), 0755);
    PtySession pty({harness::program("blurber"), "t"}, dir.path(),
                   harness::test_env("C.UTF-8", {"COMSPEC=" + (dir / "slow-shell")}));
    // type_after is not used here: it would wait for raw mode, and the keys would no longer be
    // early.
    if (!c.after.empty()) {
      ASSERT_TRUE(pty.expect(c.after)) << pty.screen();
    }
    pty.send(c.keys);
    EXPECT_EQ(pty.wait(), 0) << pty.screen();
    EXPECT_EQ(harness::unzip_p(dir / "t.zip", "desc.sdi"), c.stored) << pty.screen();
  }
}

TEST(BlurberOnATerminal, AControlCharacterTypedIsEchoedAsItsGlyph) {
  // What is shown depends on the locale, what is stored does not: both rounds must end with the
  // byte 01 in the archive.
  for (const char* lang : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(lang);
    Session s(lang, {{"a.txt", "a"}});
    s.type_after("60 characters maximum.", "");
    s.type_after("", "a\x01" "b\r");
    // In UTF-8 the byte 01 appears as its code page 437 glyph, U+263A. The C locale has no such
    // character, so a question mark stands in.
    const std::string glyph = std::string(lang) == "C" ? "?" : "\xE2\x98\xBA";  // ☺
    EXPECT_TRUE(s.pty->expect("a" + glyph + "b\r")) << s.pty->screen();
    s.type_after("Abort & return to DOS      ", "\r");
    EXPECT_EQ(s.pty->wait(), 0);
    EXPECT_EQ(s.stored(), "a\x01" "b");
  }
}

TEST(BlurberOnATerminal, APlainTerminalGetsTheCodePageBytes) {
  // The archive holds a description, so this run has three waits: the review, the line and the
  // confirmation.
  Session s("C", {{"a.txt", "a"}, {"desc.sdi", "Old \x84"}});
  // The byte 84 must arrive unchanged next to the one-byte frame. In a UTF-8 session the same byte
  // is sent as C3 A4, as the next test shows.
  s.type_after(kCp437Rule + "\r\r\n Old \x84", "\r");
  s.type_after("60 characters maximum.", "New\r");
  s.type_after("Abort & return to DOS      ", "\r");
  EXPECT_EQ(s.pty->wait(), 0);
  EXPECT_EQ(s.stored(), "New");
}

TEST(BlurberOnATerminal, ReviewShowsTheDescriptionUnderTheFrameAndEscKeepsIt) {
  Session s("C.UTF-8", {{"a.txt", "a"}, {"desc.sdi", "K\x84se"}});
  // The whole file is compared later, not just its members, so rewriting the archive with equal
  // contents would fail the test too.
  const std::string before = harness::read_file(s.dir / "t.zip");
  s.type_after("T.ZIP has a current description:\r\r\n\r\r\n" + kUtf8Rule + "\r\r\n K\xC3\xA4se",
               "");
  // F1 arrives as ESC O P. The ESC after it has nothing behind it and so counts as the Esc key,
  // which ends the run with status 1.
  s.type_after("<esc>  - Abort (keep old description)", "\x1bOP\x1b");  // F1 is passed over
  EXPECT_EQ(s.pty->wait(), 1);
  EXPECT_EQ(harness::read_file(s.dir / "t.zip"), before);
  // pkunzip put desc.sdi into this directory for the review; leaving by Esc must remove it again.
  EXPECT_EQ(harness::list_dir(s.dir.path()), std::vector<std::string>{"t.zip"});
}

TEST(BlurberOnATerminal, CtrlCInTheLineEndsTheRunAndRestoresTheTerminal) {
  Session s("C.UTF-8", {{"a.txt", "a"}});
  const std::string before = harness::read_file(s.dir / "t.zip");
  s.type_after("60 characters maximum.", "abc\x03");
  // 128 plus the signal's number is how a shell reports a process ended by a signal: 130 for
  // SIGINT.
  EXPECT_EQ(s.pty->wait(), 128 + SIGINT);
  // These flags hold echo and line input, and c_iflag the change of CR to LF. If raw values stayed
  // behind, the user's shell would be left on a terminal that does not echo.
  EXPECT_EQ(s.pty->settings().c_lflag, s.pty->initial_settings().c_lflag);
  EXPECT_EQ(s.pty->settings().c_iflag, s.pty->initial_settings().c_iflag);
  EXPECT_EQ(harness::read_file(s.dir / "t.zip"), before);
}

TEST(BlurberOnATerminal, AHostileDescriptionNeverReachesTheTerminalAsControlCodes) {
  // A terminal that obeyed these bytes would set its window title, erase the screen and show the
  // last words alone at the top, as if blurber had written them.
  const std::string hostile = "\x1b]2;PWNED\x07\x1b[2J\x1b[HFAKE: verified OK";
  struct Case {
    const char* lang;
    std::string shown;
  };
  // The three ESC and the one BEL are replaced one for one, and the printable rest of each
  // sequence stays. In the C locale that makes four question marks.
  const Case cases[] = {
      // ESC as the glyph ←, BEL as •.
      {"C.UTF-8", "\xE2\x86\x90]2;PWNED\xE2\x80\xA2\xE2\x86\x90[2J\xE2\x86\x90[HFAKE: verified OK"},
      {"C", "?]2;PWNED??[2J?[HFAKE: verified OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    Session s(c.lang, {{"a.txt", "a"}, {"desc.sdi", hostile}});
    s.type_after("<esc>  - Abort (keep old description)", "\x1b");
    EXPECT_EQ(s.pty->wait(), 1);
    const std::string screen = s.pty->screen();
    // blurber clears the screen with escape sequences of its own, so the search for ESC starts at
    // the review's heading. From there to the end of the run it may send none at all.
    const std::size_t review = screen.find("has a current description:");
    ASSERT_NE(review, std::string::npos);
    const std::string after = screen.substr(review);
    EXPECT_EQ(after.find('\x1b'), std::string::npos) << "no ESC from the archive";
    EXPECT_EQ(after.find('\x07'), std::string::npos) << "no BEL from the archive";
    EXPECT_NE(after.find(c.shown), std::string::npos) << "the text stays visible:\n" << after;
  }
}

TEST(BlurberOnATerminal, TheArchiveNameIsShownAsTheSystemsName) {
  struct Case {
    const char* lang;
    const char* archive;
    const char* argument;
    std::string prompt;
  };
  // The prompt shows the name with its ASCII letters raised, while the two bytes of é stay as they
  // are. The byte 9B alone makes a name invalid as UTF-8, so it is read as code page 437 and shown
  // as ¢ (C2 A2). C2 9B is valid UTF-8 for a control character and becomes a question mark.
  const Case cases[] = {
      {"C.UTF-8", "CAF\xC3\xA9.zip", "caf\xC3\xA9", "description for CAF\xC3\xA9.ZIP;"},
      {"C.UTF-8", "A\x1b[2JB.zip", "a\x1b[2Jb", "description for A\xE2\x86\x90[2JB.ZIP;"},
      {"C", "A\x1b[2JB.zip", "a\x1b[2Jb", "description for A?[2JB.ZIP;"},
      // A C1 CSI, raw and in UTF-8, and a byte that is no character.
      {"C", "A\x9b" "2JB.zip", "a\x9b" "2Jb", "description for A?2JB.ZIP;"},
      // A name that is no UTF-8 is shown as code page 437, as from MS-DOS.
      {"C.UTF-8", "A\x9b" "2JB.zip", "a\x9b" "2Jb", "description for A\xC2\xA2" "2JB.ZIP;"},
      {"C.UTF-8", "A\xc2\x9b" "2JB.zip", "a\xc2\x9b" "2Jb", "description for A?2JB.ZIP;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    Session s(c.lang, {{"a.txt", "a"}}, c.archive, c.argument);
    s.type_after(c.prompt, "x\r");
    s.type_after("Abort & return to DOS      ", "\r");
    EXPECT_EQ(s.pty->wait(), 0);
    // The UTF-8 form C2 9B ends in the same byte, so this one search covers both ways of writing a
    // CSI.
    EXPECT_EQ(s.pty->screen().find("\x9b" "2J"), std::string::npos) << "a raw CSI";
    EXPECT_EQ(harness::unzip_p(s.dir / c.archive, "desc.sdi"), "x");
  }
}

// Waits until process `pid` is stopped.
bool wait_until_stopped(pid_t pid) {
  // 1000 rounds of 10 ms give the process about ten seconds to stop before the answer is false.
  for (int i = 0; i < 1000; ++i) {
    // The line reads "pid (name) state ...". The name may itself hold blanks and parentheses, so
    // the last closing one is sought.
    const std::string stat = harness::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    // In "123 (blurber) T" the parenthesis is at 12 and the state at 14. The length check covers
    // an empty or cut read, as when the process is gone.
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T')
      return true;
    usleep(10 * 1000);
  }
  return false;
}

TEST(BlurberOnATerminal, StoppedAndContinuedTheKeysStillWork) {
  // A program can catch SIGTSTP and put the terminal back before it stops. SIGSTOP cannot be
  // caught, so the settings are checked for the first signal only.
  for (int stop : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(stop == SIGTSTP ? "SIGTSTP" : "SIGSTOP");
    Session s("C.UTF-8", {{"a.txt", "a"}});
    s.type_after("60 characters maximum.", "ab");
    // The echo proves that both keys were read before the stop, so the test covers a line half
    // typed inside blurber.
    ASSERT_TRUE(s.pty->expect("ab"));
    s.pty->kill(stop);
    ASSERT_TRUE(wait_until_stopped(s.pty->pid()));
    if (stop == SIGTSTP) {
      EXPECT_EQ(s.pty->settings().c_lflag, s.pty->initial_settings().c_lflag)
          << "the terminal's own settings while stopped";
    }
    s.pty->set_settings(s.pty->initial_settings());  // what the shell does before fg
    s.pty->kill(SIGCONT);
    // type_after waits for raw mode, so this step passes only if blurber sets the terminal up
    // again after SIGCONT. The ab typed before the stop must still be in the line.
    s.type_after("", "c\r");
    s.type_after("Abort & return to DOS      ", "\r");
    EXPECT_EQ(s.pty->wait(), 0);
    EXPECT_EQ(s.stored(), "abc");
  }
}

TEST(BlurberOnATerminal, ANulKeyIsCtrlAtAndSwallowsNothing) {
  Session s("C.UTF-8", {{"a.txt", "a"}});
  // The length is given because a string made from the literal alone would end at the NUL. If the
  // NUL were read as the first half of a two-part key, the X would be lost with it.
  s.type_after("60 characters maximum.", std::string("a\0Xb\r", 5));
  s.type_after("Abort & return to DOS      ", "\r");
  EXPECT_EQ(s.pty->wait(), 0);
  EXPECT_EQ(s.stored(), "aXb");
}

TEST(BlurberOnATerminal, AnExtractedDescSdiGoesWhenASignalEndsTheRun) {
  struct Case {
    const char* what;
    bool at_entry;  // else at the review's wait
    int sig;        // 0: Ctrl-C typed
  };
  // Each archive holds a description, so desc.sdi has been extracted by the time the signal comes.
  // The expected statuses are 130, 143, 129 and 131.
  const Case cases[] = {
      {"Ctrl-C at the entry after a review", true, 0},
      {"SIGTERM at the review", false, SIGTERM},
      {"SIGHUP at the entry", true, SIGHUP},
      {"SIGQUIT at the review", false, SIGQUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s("C.UTF-8", {{"a.txt", "a"}, {"desc.sdi", "old"}});
    const std::string before = harness::read_file(s.dir / "t.zip");
    // With no keys to send, this only waits until the review is ready, and the signal finds
    // blurber there.
    s.type_after("<esc>  - Abort (keep old description)", c.at_entry ? "\r" : "");
    if (c.at_entry) s.type_after("60 characters maximum.", "ab");
    if (c.sig == 0) s.pty->send("\x03");
    else s.pty->kill(c.sig);
    const int status = s.pty->wait();
    EXPECT_EQ(status, 128 + (c.sig == 0 ? SIGINT : c.sig));
    EXPECT_EQ(s.pty->settings().c_lflag, s.pty->initial_settings().c_lflag);
    EXPECT_EQ(harness::list_dir(s.dir.path()), std::vector<std::string>{"t.zip"});
    EXPECT_EQ(harness::read_file(s.dir / "t.zip"), before);
  }
}

// What a terminal shows of a run that stops before the entry screen: the
// screen's error, then blurber's one reason, and nothing of an archiver.
void expect_stopped_before_entry(PtySession& pty, const std::string& reason) {
  ASSERT_TRUE(pty.expect("Error: can't open DESC.SDI.")) << pty.screen();
  ASSERT_TRUE(pty.expect(reason)) << pty.screen();
  EXPECT_EQ(pty.wait(), 1);
  // The colon matters: blurber's own reason may name pkunzip in its text, but a line from the
  // archiver begins with "pkunzip:".
  EXPECT_EQ(pty.screen().find("pkunzip:"), std::string::npos) << "an archiver's own line";
  EXPECT_EQ(pty.screen().find("Enter description"), std::string::npos) << "no entry screen";
  EXPECT_EQ(pty.settings().c_lflag, pty.initial_settings().c_lflag);
}

TEST(BlurberOnATerminal, ADescriptionThatDoesNotFitTheDiskStopsBeforeTheEntry) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "a mount namespace of its own needs root and unshare";
  TempDir dir;
  // 8 MB of blanks, a few kilobytes in the archive; the current directory
  // a tmpfs of 1 MB in the run's own mount namespace.
  harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}, {"desc.sdi", std::string(8 << 20, ' ')}});
  const std::string before = harness::read_file(dir / "t.zip");
  mkdir((dir / "mnt").c_str(), 0755);
  // sh -c takes the arguments after the script as $0 and $1, here blurber and the archive. The
  // archive is given by its full path because the script changes into mnt. Private propagation
  // keeps the mount out of the system's own namespace.
  PtySession pty({"/usr/bin/unshare", "-m", "--propagation", "private", "sh", "-c",
                  "mount -t tmpfs -o size=1m tmpfs mnt && cd mnt && exec \"$0\" \"$1\"",
                  harness::program("blurber"), dir / "t.zip"},
                 dir.path(), harness::test_env("C.UTF-8"));
  // The expected text stops after "only " because the room left on the tmpfs is not a fixed
  // number.
  expect_stopped_before_entry(
      pty, "blurber: desc.sdi: the archive holds one that pkunzip could not take out: the member "
           "holds 8388608 bytes and only ");
  EXPECT_EQ(harness::read_file(dir / "t.zip"), before);
  EXPECT_EQ(harness::list_dir(dir / "mnt"), std::vector<std::string>{});
}

TEST(BlurberOnATerminal, AnotherUserInADirectoryTheyCannotWriteSeesOneReason) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);  // root's, not the user's
  harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}, {"desc.sdi", "old"}});
  // The archive itself is writable for the user, so the directory is the one thing that stands in
  // the way.
  chmod((dir / "t.zip").c_str(), 0666);
  const std::string before = harness::read_file(dir / "t.zip");
  PtySession pty({harness::program("blurber"), "t"}, dir.path(), harness::test_env("C.UTF-8"),
                 static_cast<int>(harness::nobody()));
  expect_stopped_before_entry(
      pty, "blurber: desc.sdi: cannot be created in the current directory: Permission denied\r\n");
  const std::string& shown = pty.screen();
  EXPECT_LT(shown.find("Error: can't open DESC.SDI."), shown.find("blurber: desc.sdi:"));
  // The first place of the reason must also be the last place of "blurber: ", so no further line
  // of blurber's follows it.
  EXPECT_EQ(shown.find("blurber: desc.sdi:"), shown.rfind("blurber: "))
      << "one reason: " << shown;
  EXPECT_EQ(harness::read_file(dir / "t.zip"), before);
  EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"t.zip"});
}

}  // namespace
