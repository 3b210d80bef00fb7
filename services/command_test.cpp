#include "services/command.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/harness.h"

namespace {

TEST(ShellWord, QuotesOnlyWhatTheShellWouldRead) {
  struct Case {
    std::string name;
    std::string word;
  };
  const Case cases[] = {
      {"FOO.ZIP", "FOO.ZIP"},
      {"/HOME/ME/A_B-C+D,E:F@G%H.ZIP", "/HOME/ME/A_B-C+D,E:F@G%H.ZIP"},
      {"MY ARC.ZIP", "'MY ARC.ZIP'"},
      {"A;RM -RF *", "'A;RM -RF *'"},
      {"$(X)`Y`", "'$(X)`Y`'"},
      {"IT'S", "'IT'\\''S'"},
      {"C:\\ARC", "'C:\\ARC'"},
      {"-RF", "./-RF"},
      {"- X", "'./- X'"},
      {"", "''"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_word(c.name), c.word) << c.name;
}

TEST(PosixCommandLine, SendsNulToTheNullDevice) {
  EXPECT_EQ(posix_command_line("pkzip -a -k FOO desc.sdi >nul"),
            "pkzip -a -k FOO desc.sdi >/dev/null");
  // Not inside a quoted name, nor as part of a longer word.
  EXPECT_EQ(posix_command_line("pkunzip 'A >nul B' desc.sdi >nul"),
            "pkunzip 'A >nul B' desc.sdi >/dev/null");
  EXPECT_EQ(posix_command_line("pkunzip 'IT'\\'' >nul' x >nul"),
            "pkunzip 'IT'\\'' >nul' x >/dev/null");
  EXPECT_EQ(posix_command_line("echo >null"), "echo >null");
}

TEST(CommandInterpreter, IsComspecByItsExactNameElseTheShell) {
  char a[] = "comspec=/lower";
  char b[] = "COMSPECX=/other";
  char c[] = "COMSPEC=/usr/local/bin/fake-shell";
  char* with[] = {a, b, c, nullptr};
  char* without[] = {a, b, nullptr};
  EXPECT_EQ(command_interpreter(with), "/usr/local/bin/fake-shell");
  EXPECT_EQ(command_interpreter(without), "/bin/sh");
}

TEST(RunCommand, GivesTheExitStatusOrMinusOneWhenNothingRan) {
  harness::TempDir dir;
  EXPECT_EQ(run_command("exit 0"), 0);
  EXPECT_EQ(run_command("exit 3"), 3);
  EXPECT_EQ(run_command(""), -1);
  // 255 characters run; 256 do not.
  const std::string marker = dir / "ran";
  std::string line = "touch " + marker + " #";
  std::string at_limit = line + std::string(kMaxCommandLine - line.size(), 'x');
  ASSERT_EQ(at_limit.size(), 255u);
  EXPECT_EQ(run_command(at_limit), 0);
  EXPECT_TRUE(harness::exists(marker));
  unlink(marker.c_str());
  EXPECT_EQ(run_command(at_limit + "x"), -1);
  EXPECT_FALSE(harness::exists(marker));
}

TEST(RunCommand, NeverCreatesAFileNamedNul) {
  harness::TempDir dir;
  std::string here(4096, '\0');
  ASSERT_TRUE(getcwd(here.data(), here.size()));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(run_command("echo hidden >nul"), 0);
  EXPECT_FALSE(harness::exists(dir / "nul"));
  ASSERT_EQ(chdir(here.c_str()), 0);
}

TEST(RunCommand, AComspecThatDoesNotStartRunsNothing) {
  setenv("COMSPEC", "/nonexistent/shell", 1);
  EXPECT_EQ(run_command("exit 0"), -1);
  unsetenv("COMSPEC");
}

}  // namespace
