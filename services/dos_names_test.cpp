/*
 * Checks the case-insensitive lookups against real files in temporary directories. The expected
 * results depend on names that differ only in case lying side by side, so the tests need a
 * case-sensitive file system. They cover the walk through several components, the choice among
 * rival names, relative paths, the list of candidates and the limits of the ASCII folding.
 */
#include "services/dos_names.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::TempDir;
using harness::write_file;

TEST(FindAsDos, MatchesEachComponentIgnoringLetterCase) {
  TempDir dir;
  mkdir((dir / "Home").c_str(), 0700);
  mkdir((dir / "Home/Me").c_str(), 0700);
  write_file(dir / "Home/Me/Foo.Zip", "x");
  write_file(dir / "foo.zip", "x");
  struct Case {
    std::string asked;
    std::string found;
  };
  // The fourth path component decides nothing once an earlier one fails: in HOME/NOTHERE/FOO.ZIP,
  // HOME becomes Home, but everything from NOTHERE on keeps its spelling.
  const Case cases[] = {
      {dir / "HOME/ME/FOO.ZIP", dir / "Home/Me/Foo.Zip"},
      {dir / "home/me/foo.zip", dir / "Home/Me/Foo.Zip"},
      {dir / "Home/Me/Foo.Zip", dir / "Home/Me/Foo.Zip"},
      {dir / "FOO.ZIP", dir / "foo.zip"},
      // What matches nothing is kept as written.
      {dir / "HOME/NOTHERE/FOO.ZIP", dir / "Home/NOTHERE/FOO.ZIP"},
      {dir / "BAR.ZIP", dir / "BAR.ZIP"},
  };
  for (const Case& c : cases) EXPECT_EQ(find_as_dos(c.asked), c.found) << c.asked;
}

TEST(FindAsDos, TheExactNameWinsThenTheFirstInByteOrder) {
  TempDir dir;
  write_file(dir / "foo.zip", "x");
  write_file(dir / "Foo.zip", "x");
  write_file(dir / "FOO.ZIP", "x");
  EXPECT_EQ(find_as_dos(dir / "foo.zip"), dir / "foo.zip");
  EXPECT_EQ(find_as_dos(dir / "FOO.ZIP"), dir / "FOO.ZIP");
  EXPECT_EQ(find_as_dos(dir / "fOO.ZIP"), dir / "FOO.ZIP");  // "FOO" < "Foo" < "foo"
}

TEST(FindAsDos, RelativeNamesAreFoundInTheCurrentDirectory) {
  TempDir dir;
  write_file(dir / "Desc.Sdi", "x");
  char here[4096];
  // The working directory belongs to the whole process, so it is noted here and put back at the
  // end, before `dir` goes out of scope.
  ASSERT_TRUE(getcwd(here, sizeof here));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(find_as_dos("desc.sdi"), "Desc.Sdi");
  EXPECT_EQ(find_as_dos("./DESC.SDI"), "./Desc.Sdi");
  EXPECT_EQ(find_as_dos("other"), "other");
  ASSERT_EQ(chdir(here), 0);
}

TEST(NamesInOtherCases, AreTheCandidatesWhenNoFileHasTheExactName) {
  TempDir dir;
  mkdir((dir / "Sub").c_str(), 0700);
  write_file(dir / "Sub/Game1.zip", "x");
  write_file(dir / "Sub/game1.ZIP", "x");
  // One character longer than the name asked for, so it must not be listed as a match for
  // GAME1.ZIP.
  write_file(dir / "Sub/game12.zip", "x");
  write_file(dir / "Sub/Only.zip", "x");
  EXPECT_EQ(names_in_other_cases(dir / "SUB/GAME1.ZIP"),
            (std::vector<std::string>{"Game1.zip", "game1.ZIP"}));
  EXPECT_EQ(names_in_other_cases(dir / "Sub/ONLY.ZIP"), std::vector<std::string>{"Only.zip"});
  // game1.ZIP also differs only in case, yet the exact name suppresses the list.
  EXPECT_EQ(names_in_other_cases(dir / "Sub/Game1.zip"), std::vector<std::string>{})
      << "the exact name exists";
  EXPECT_EQ(names_in_other_cases(dir / "Sub/NONE.ZIP"), std::vector<std::string>{});
}

TEST(EqualIgnoringCase, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(equal_ignoring_case("desc.sdi", "DESC.SDI"));
  EXPECT_FALSE(equal_ignoring_case("\x84", "\x8E"));  // ä and Ä stay apart
  EXPECT_FALSE(equal_ignoring_case("a", "ab"));
}

}  // namespace
