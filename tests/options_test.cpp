// --help and --version, for each of the three programs, and names that
// only look like them.
#include <cstdio>

#include <gtest/gtest.h>

#include <string>

#include "tests/harness.h"

namespace {

using harness::Result;
using harness::TempDir;

// Each row runs in its own empty directory, so a file left by one program cannot hide what another
// writes.
TEST(Options, HelpAndVersionAnswerOnStandardOutput) {
  struct Case {
    const char* program;
    const char* option;
    // For --help this is only the first line of the output; for --version it is the whole output,
    // newline included.
    std::string begins;
  };
  const Case cases[] = {
      {"blurber", "--help", "Usage: blurber zipfile[.zip]\n"},
      {"blurber", "--version", std::string("blurber ") + BLURBER_VERSION + "\n"},
      {"pkzip", "--help", "Usage: pkzip [-a] [-k] [-n] zipfile file...\n"},
      {"pkzip", "--version", std::string("pkzip (blurber) ") + BLURBER_VERSION + "\n"},
      {"pkunzip", "--help", "Usage: pkunzip zipfile file...\n"},
      {"pkunzip", "--version", std::string("pkunzip (blurber) ") + BLURBER_VERSION + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.option);
    TempDir dir;
    harness::RunOptions to_pipe;
    to_pipe.stdout_to_pipe = true;
    Result r = harness::run_program(c.program, dir.path(), {c.option}, to_pipe);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind from position 0 can match only at the very start, so 0 means the output begins with
    // this text and npos means it does not.
    EXPECT_EQ(r.out.rfind(c.begins, 0), 0u) << r.out;
    if (std::string(c.option) == "--help") {
      EXPECT_NE(r.out.find("(1)."), std::string::npos) << "names the manual page";
    } else {
      EXPECT_EQ(r.out, c.begins) << "one line";
    }
    EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{}) << "nothing written";
  }
}

TEST(Options, AnArchiveNamedLikeAnOptionIsGivenWithItsDirectory) {
  TempDir dir;
  harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}});
  ASSERT_EQ(rename((dir / "t.zip").c_str(), (dir / "--help.zip").c_str()), 0);
  harness::RunOptions options;
  // The first return ends the description line and the second enters an empty one, which finishes
  // the entry; neither shows in the stored desc.sdi checked below.
  options.input = "Named like an option\r\r";
  // With ./ in front the argument no longer starts with a dash, and the missing .zip is supplied,
  // so it reaches --help.zip.
  Result r = harness::run_program("blurber", dir.path(), {"./--help"}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(harness::unzip_p(dir / "--help.zip", "desc.sdi"), "Named like an option");

  // Other arguments keep their meaning.
  Result other = harness::run_program("blurber", dir.path(), {"-help"});
  // A single dash does not make -help an option: it is taken as an archive name, shown as
  // -HELP.ZIP, and no such archive exists here.
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.out.find("Error: cannot open -HELP.ZIP."), std::string::npos) << other.out;
  Result unknown = harness::run_program("pkzip", dir.path(), {"-x", "t", "a"});
  // Only the status is checked for pkzip's -x, not the message.
  EXPECT_EQ(unknown.status, 1);
}

}  // namespace
