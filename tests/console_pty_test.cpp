// read_key and read_line on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "tests/harness.h"

namespace {

using harness::PtySession;
using harness::TempDir;

// Compares the flag words and the control characters one by one, so padding in the struct cannot
// make equal settings look different. Line speeds kept in fields of their own are not compared.
bool same_settings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct ProbeRun {
  // What the probe wrote to its OUT file; empty when it ended before writing.
  std::string result;
  std::string screen;
  int status;
  bool settings_restored;
};

// Runs the probe on a terminal, types `keys` once it reads keys raw.
ProbeRun probe(const std::string& mode, int count, const std::string& keys,
               const std::string& lang = "C.UTF-8") {
  TempDir dir;
  PtySession pty({CONSOLE_PROBE, dir / "result", mode, std::to_string(count)}, dir.path(),
                 harness::test_env(lang));
  // Keys sent before raw mode would meet the terminal's ordinary line handling: echoed, CR turned
  // into LF, Ctrl-C into a signal. EXPECT, not ASSERT, because ASSERT cannot return from a
  // function with a value.
  EXPECT_TRUE(pty.wait_for_raw_mode());
  pty.send(keys);
  ProbeRun r;
  // The probe writes its result last, so the file and the final settings are read only after it
  // has ended.
  r.status = pty.wait();
  r.settings_restored = same_settings(pty.initial_settings(), pty.settings());
  r.result = harness::read_file(dir / "result");
  r.screen = pty.screen();
  return r;
}

TEST(ReadKeyOnATerminal, GivesOneCodePerKeyWithoutEcho) {
  struct Case {
    const char* what;
    std::string keys;
    int count;
    std::string codes;
  };
  // A key without a character takes two calls, 0 and then its code: F1 gives "0 59 ", so cursor up
  // and Enter need a count of 3.
  const Case cases[] = {
      {"Enter stays 13, Ctrl-C is 3", "\r\x03x", 3, "13 3 120 "},
      {"F1", "\x1bOP", 2, "0 59 "},
      {"cursor up, then Enter", "\x1b[A\r", 3, "0 72 13 "},
      {"Alt+X", "\x1bx", 2, "0 45 "},
  };
  for (const Case& c : cases) {
    ProbeRun r = probe("keys", c.count, c.keys);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.result, c.codes) << c.what;
    EXPECT_TRUE(r.settings_restored) << c.what;
    EXPECT_EQ(r.screen.find('x'), std::string::npos) << "no echo: " << c.what;
  }
}

TEST(ReadKeyOnATerminal, ALoneEscIsEsc) {
  TempDir dir;
  PtySession pty({CONSOLE_PROBE, dir / "result", "keys", "2"}, dir.path(),
                 harness::test_env("C.UTF-8"));
  ASSERT_TRUE(pty.wait_for_raw_mode());
  pty.send("\x1b");
  // Without the pause the CR could arrive as the second byte of a sequence begun by Esc, the way
  // Esc x is read as Alt+X.
  usleep(300 * 1000);  // far longer than the wait for a sequence
  pty.send("\r");
  EXPECT_EQ(pty.wait(), 0);
  EXPECT_EQ(harness::read_file(dir / "result"), "27 13 ");
}

TEST(ReadLineOnATerminal, EditsTheLineAsTheUserTypes) {
  struct Case {
    const char* what;
    std::string keys;
    int max;
    std::string result;
    std::string echo;  // what the screen shows after the "> " prompt
  };
  // The maximum counts the closing Enter too: with 4, "abc" is stored and "d" only rings the bell.
  // Results are the stored count and the bytes in hex, so ä and ─, five bytes typed, give
  // "2:84c4".
  const Case cases[] = {
      {"Enter at once", "\r", 61, "0:", "\r"},
      {"plain text", "abc\r", 61, "3:616263", "abc\r"},
      {"Backspace", "abd\x7f" "c\r", 61, "3:616263", "abd\b \bc\r"},
      {"cursor and function keys are not stored", "a\x1b[D\x1bOPb\r", 61, "2:6162", "ab\r"},
      {"past the maximum the bell", "abcd\r", 4, "3:616263", "abc\a\r"},
      {"UTF-8 typed, code page 437 stored", "\xC3\xA4\xE2\x94\x80\r", 61, "2:84c4",
       "\xC3\xA4\xE2\x94\x80\r"},
      {"a character the code page lacks", "\xE2\x82\xAC" "a\r", 61, "1:61", "\aa\r"},
  };
  for (const Case& c : cases) {
    ProbeRun r = probe("line", c.max, c.keys);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.result, c.result) << c.what;
    EXPECT_TRUE(r.settings_restored) << c.what;
    const std::size_t prompt = r.screen.find("> ");
    // Must stop here: npos + 2 wraps round to 1, and the echo would be compared from a meaningless
    // place.
    ASSERT_NE(prompt, std::string::npos) << c.what;
    EXPECT_EQ(r.screen.substr(prompt + 2), c.echo) << c.what;
  }
}

TEST(ReadLineOnATerminal, EscStartsAgainOnTheNextLineUnderTheFirst) {
  TempDir dir;
  PtySession pty({CONSOLE_PROBE, dir / "result", "line", "61"}, dir.path(),
                 harness::test_env("C.UTF-8"));
  ASSERT_TRUE(pty.wait_for_raw_mode());
  pty.send("xy\x1b");
  // CR LF, which the terminal's own output processing shows as CR CR LF.
  ASSERT_TRUE(pty.expect("xy\\\r\r\n  ", std::chrono::seconds(2)));  // under the "x"
  // Sent only once the new line has shown, so that "a" is not joined to the Esc as an Alt key. The
  // result holds "ab" alone: Esc dropped "xy".
  pty.send("ab\r");
  EXPECT_EQ(pty.wait(), 0);
  EXPECT_EQ(harness::read_file(dir / "result"), "2:6162");
}

TEST(ReadLineOnATerminal, SixtyCharactersFitTheSixtyFirstRingsTheBell) {
  ProbeRun r = probe("line", 61, std::string(61, 'z') + "\r");
  EXPECT_EQ(r.result, "60:" + [] {
    std::string hex;
    for (int i = 0; i < 60; ++i) hex += "7a";
    return hex;
  }());
  EXPECT_NE(r.screen.find(std::string(60, 'z') + "\a\r"), std::string::npos);
}

TEST(ReadLineOnATerminal, ABytewiseTerminalStoresTheBytesAsTyped) {
  // In the C locale byte 84 is stored undecoded; under UTF-8 the same stored byte takes C3 A4
  // typed.
  ProbeRun r = probe("line", 61, "\x84" "a\r", "C");
  EXPECT_EQ(r.result, "2:8461");
}

TEST(ReadLineOnATerminal, CtrlCEndsTheProgramAndRestoresTheTerminal) {
  // Unlike read_key, which returns 3 for Ctrl-C, read_line ends the program. The "cd" and Enter
  // after it would complete a line, and so leave a result, if it read on.
  ProbeRun r = probe("line", 61, "ab\x03" "cd\r");
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_EQ(r.result, "") << "the program ended before it could answer";
  EXPECT_TRUE(r.settings_restored);
}

TEST(ReadLineOnATerminal, SigtermInTheMiddleRestoresTheTerminal) {
  TempDir dir;
  PtySession pty({CONSOLE_PROBE, dir / "result", "line", "61"}, dir.path(),
                 harness::test_env("C.UTF-8"));
  ASSERT_TRUE(pty.wait_for_raw_mode());
  pty.send("abc");
  // Seeing the echo proves that read_line is in the middle of a line when the signal comes.
  ASSERT_TRUE(pty.expect("abc"));
  pty.kill(SIGTERM);
  EXPECT_EQ(pty.wait(), 128 + SIGTERM);
  EXPECT_TRUE(same_settings(pty.initial_settings(), pty.settings()));
}

}  // namespace
