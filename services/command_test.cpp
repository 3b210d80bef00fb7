/*
 * Checks quoting, the >nul rewriting and the choice of interpreter as string functions, then runs
 * real commands through run_command and judges them by exit status, kept standard error and the
 * files they leave. Where run_command may end its caller by a signal, it runs in a harness::Child
 * whose own ending is read instead. COMSPEC and the current directory belong to the whole process,
 * so a test that changes one undoes it.
 */
#include "services/command.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/harness.h"

namespace {

TEST(ShellWord, QuotesOnlyWhatTheShellWouldRead) {
  struct Case {
    std::string name;
    std::string word;
  };
  // The "./" goes in front before the check for plain characters, so "- X" is quoted as a whole,
  // prefix included. An empty name must become '' because an unquoted empty word would vanish from
  // the line.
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
  // The escaped quote between the two quoted parts must not count as opening one. If it did, the
  // quoting would be inverted from there on and the final >nul would be left unchanged.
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
  // The # makes the padding a shell comment, so the lines of 255 and 256 characters ask for the
  // same work and only their length differs.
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

TEST(RunCommand, KeepsTheCommandsStandardErrorWhenAsked) {
  std::string errors;
  EXPECT_EQ(run_command("echo one >&2; echo two >&2; exit 3", &errors), 3);
  EXPECT_EQ(errors, "one\ntwo\n");
  std::string many;
  // This writes 16890 bytes, about four times what is kept; the last line, with its newline, is 9
  // of them.
  EXPECT_EQ(run_command("i=0; while [ $i -lt 2000 ]; do echo line$i >&2; i=$((i+1)); done", &many),
            0);
  EXPECT_EQ(many.size(), 4096u) << "the last 4096 bytes";
  EXPECT_EQ(many.substr(many.size() - 9), "line1999\n");
}

TEST(RunCommand, AProgramRunInTheInterpretersPlaceIsTheProgramsOwnChild) {
  // The parent that the line's program sees, as written and in the
  // interpreter's place; the redirection and the status hold in both.
  const std::string line = "/bin/sh -c 'echo $PPID >&2; exit 4' >nul";
  std::string as_written, in_place;
  EXPECT_EQ(run_command(line, &as_written), 4);
  EXPECT_EQ(run_command(line, &in_place, Runs::in_interpreters_place), 4);
  const std::string me = std::to_string(getpid()) + "\n";
  // As written, the inner shell is a child of the interpreter and prints that pid; with exec it
  // replaces the interpreter and so prints this process's pid.
  EXPECT_NE(as_written, me);
  EXPECT_EQ(in_place, me);
  std::string missing;
  EXPECT_EQ(run_command("no-such-program-here x >nul", &missing, Runs::in_interpreters_place),
            127);
  EXPECT_NE(missing.find("no-such-program-here: not found"), std::string::npos) << missing;
  // An interpreter that COMSPEC names is handed the line as it is written.
  setenv("COMSPEC", "/bin/sh", 1);
  std::string named;
  EXPECT_EQ(run_command(line, &named, Runs::in_interpreters_place), 4);
  unsetenv("COMSPEC");
  EXPECT_NE(named, me);
}

// How a child process that calls run_command(`line`) ends, with `signal`
// sent to that child alone once `started` exists; -1 on a test failure.
int ending_of_a_run(const std::string& line, int signal, const std::string& started) {
  // An ending of 0 means run_command returned, whatever its result; 128 + a signal means it ended
  // its caller.
  harness::Child child([&] {
    run_command(line);
    _exit(0);
  });
  if (signal != 0) {
    // Looks for the marker up to 2000 times, 5 ms apart (10 s), then allows 20 ms more for the
    // shell to get from touch to its wait.
    for (int i = 0; i < 2000 && !harness::exists(started); ++i) usleep(5 * 1000);
    usleep(20 * 1000);
    child.kill(signal);
  }
  int status = 0;
  if (!child.wait(status)) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(RunCommand, ASignalGoesOnToTheCommandAndEndsTheProgramOnceItHasEnded) {
  harness::TempDir dir;
  const std::string started = dir / "started", cleaned = dir / "cleaned";
  // The command's group gets the signal; its handler takes a while, and the
  // program waits for it before it ends by the signal.
  const std::string line = "trap 'sleep 0.2; touch " + cleaned + "; exit 0' TERM; touch " +
                           started + "; sleep 5 & wait";
  // The trap exits 0, so the 143 (128 + 15) expected here comes from run_command ending its
  // caller, not from the command's status.
  EXPECT_EQ(ending_of_a_run(line, SIGTERM, started), 128 + SIGTERM);
  EXPECT_TRUE(harness::exists(cleaned));
}

TEST(RunCommand, ACommandThatCtrlCEndedEndsTheProgramTheSameWay) {
  EXPECT_EQ(ending_of_a_run("kill -INT $$", 0, ""), 128 + SIGINT);
  EXPECT_EQ(ending_of_a_run("kill -QUIT $$", 0, ""), 128 + SIGQUIT);
  EXPECT_EQ(ending_of_a_run("kill -TERM $$", 0, ""), 0) << "other signals are the command's";
}

TEST(RunCommand, WaitsForWhatTheCommandLeftRunning) {
  harness::TempDir dir;
  const std::string late = dir / "late";
  // The interpreter exits at once; on Linux the subreaper setting hands the orphan to this
  // process, where wait_for_all waits for it.
  EXPECT_EQ(run_command("(sleep 0.3; touch " + late + ") >/dev/null 2>&1 &"), 0);
  EXPECT_TRUE(harness::exists(late));
}

}  // namespace
