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

const std::string kUtf8Rule = "\xE2\x94\x8C" + [] {  // ┌ 60 × ─ ┐
  std::string s;
  for (int i = 0; i < 60; ++i) s += "\xE2\x94\x80";
  return s;
}() + "\xE2\x94\x90";

const std::string kCp437Rule = "\xDA" + std::string(60, '\xC4') + "\xBF";

struct Session {
  TempDir dir;
  std::unique_ptr<PtySession> pty;

  Session(const std::string& lang, const std::map<std::string, std::string>& members) {
    harness::make_zip(dir.path(), "t.zip", members);
    pty = std::make_unique<PtySession>(
        std::vector<std::string>{harness::program("blurber"), "t"}, dir.path(),
        harness::test_env(lang));
  }
  // Types `keys` once blurber waits for keys (after `shown` appeared).
  void type_after(const std::string& shown, const std::string& keys) {
    ASSERT_TRUE(pty->expect(shown)) << "waited for: " << shown << "\nscreen:\n" << pty->screen();
    ASSERT_TRUE(pty->wait_for_raw_mode());
    pty->send(keys);
  }
  std::string stored() { return harness::unzip_p(dir / "t.zip", "desc.sdi"); }
};

TEST(BlurberOnATerminal, ClearsTheScreenAndDrawsTheFrameInUtf8) {
  Session s("C.UTF-8", {{"a.txt", "a"}});
  ASSERT_TRUE(s.pty->expect("\x1b[H\x1b[2J" "BLURBER, version 1.0"));
  s.type_after("60 characters maximum.", "");
  ASSERT_TRUE(s.pty->expect(kUtf8Rule + "\r\r\n "));
  s.type_after("", "Hi there\r");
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
  const Case cases[] = {
      {"Backspace", {"Hellp\x7fo\r"}, "Hello"},
      {"Esc discards the line", {"wrong\x1b", "right\r"}, "right"},
      {"the 61st character is refused", {std::string(61, 'w') + "\r"}, std::string(60, 'w')},
      {"arrow and function keys are not stored", {"a\x1b[A\x1b[D\x1bOPb\x1b[15~c\r"}, "abc"},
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
    s.type_after("Abort & return to DOS      ", "x\x1b[B\r");  // keys passed over, then Enter
    EXPECT_EQ(s.pty->wait(), 0) << c.what;
    EXPECT_EQ(s.stored(), c.stored) << c.what;
  }
}

TEST(BlurberOnATerminal, APlainTerminalGetsTheCodePageBytes) {
  Session s("C", {{"a.txt", "a"}, {"desc.sdi", "Old \x84"}});
  s.type_after(kCp437Rule + "\r\r\n Old \x84", "\r");
  s.type_after("60 characters maximum.", "New\r");
  s.type_after("Abort & return to DOS      ", "\r");
  EXPECT_EQ(s.pty->wait(), 0);
  EXPECT_EQ(s.stored(), "New");
}

TEST(BlurberOnATerminal, ReviewShowsTheDescriptionUnderTheFrameAndEscKeepsIt) {
  Session s("C.UTF-8", {{"a.txt", "a"}, {"desc.sdi", "K\x84se"}});
  const std::string before = harness::read_file(s.dir / "t.zip");
  s.type_after("T.ZIP has a current description:\r\r\n\r\r\n" + kUtf8Rule + "\r\r\n K\xC3\xA4se",
               "");
  s.type_after("<esc>  - Abort (keep old description)", "\x1bOP\x1b");  // F1 is passed over
  EXPECT_EQ(s.pty->wait(), 1);
  EXPECT_EQ(harness::read_file(s.dir / "t.zip"), before);
  EXPECT_EQ(harness::list_dir(s.dir.path()), std::vector<std::string>{"t.zip"});
}

TEST(BlurberOnATerminal, CtrlCInTheLineEndsTheRunAndRestoresTheTerminal) {
  Session s("C.UTF-8", {{"a.txt", "a"}});
  const std::string before = harness::read_file(s.dir / "t.zip");
  s.type_after("60 characters maximum.", "abc\x03");
  EXPECT_EQ(s.pty->wait(), 128 + SIGINT);
  EXPECT_EQ(s.pty->settings().c_lflag, s.pty->initial_settings().c_lflag);
  EXPECT_EQ(s.pty->settings().c_iflag, s.pty->initial_settings().c_iflag);
  EXPECT_EQ(harness::read_file(s.dir / "t.zip"), before);
}

}  // namespace
