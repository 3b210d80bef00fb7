/*
 * Checks how a typed argument turns into the archive name and the two command lines. The table
 * sends each argument through upper_case_name and build_names, as start-up does, and compares all
 * three fields exactly. The other tests call build_names alone with names at and just over the
 * length limit, where the widths of the commands matter more than their words.
 */
#include "workflow/names.h"

#include "services/command.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  const char* argument;
  const char* archive_name;
  const char* add_command;
  const char* extract_command;
};

class ArchiveNames : public testing::TestWithParam<NameCase> {};

TEST_P(ArchiveNames, FollowTheUpperCaseAndSuffixRules) {
  const NameCase& c = GetParam();
  Fields fields;
  // A refused name ends the row here, since the fields may then be only partly filled.
  ASSERT_TRUE(build_names(upper_case_name(c.argument), fields));
  EXPECT_EQ(fields.archive_name.view(), c.archive_name);
  EXPECT_EQ(fields.add_command.view(), c.add_command);
  EXPECT_EQ(fields.extract_command.view(), c.extract_command);
}

// The add command keeps the name as typed while the extract command takes the suffixed one, hence
// FOO beside FOO.ZIP. The row /OLD.ZIP/FOO shows that a .ZIP in a directory part also counts as
// the suffix, and -RF gains "./" so that it cannot be read as an option.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveNames,
    testing::Values(
        NameCase{"foo", "FOO.ZIP", "pkzip -a -k FOO desc.sdi >nul",
                 "pkunzip FOO.ZIP desc.sdi >nul"},
        NameCase{"foo.zip", "FOO.ZIP", "pkzip -a -k FOO.ZIP desc.sdi >nul",
                 "pkunzip FOO.ZIP desc.sdi >nul"},
        NameCase{"dir/Foo.Zip", "DIR/FOO.ZIP", "pkzip -a -k DIR/FOO.ZIP desc.sdi >nul",
                 "pkunzip DIR/FOO.ZIP desc.sdi >nul"},
        NameCase{"foo.arc", "FOO.ARC.ZIP", "pkzip -a -k FOO.ARC desc.sdi >nul",
                 "pkunzip FOO.ARC.ZIP desc.sdi >nul"},
        NameCase{"a.zipper", "A.ZIPPER", "pkzip -a -k A.ZIPPER desc.sdi >nul",
                 "pkunzip A.ZIPPER desc.sdi >nul"},
        NameCase{"/old.zip/foo", "/OLD.ZIP/FOO", "pkzip -a -k /OLD.ZIP/FOO desc.sdi >nul",
                 "pkunzip /OLD.ZIP/FOO desc.sdi >nul"},
        NameCase{"zip", "ZIP.ZIP", "pkzip -a -k ZIP desc.sdi >nul",
                 "pkunzip ZIP.ZIP desc.sdi >nul"},
        // Code page 437 letters stay as they are.
        NameCase{"\x84rger", "\x84RGER.ZIP", "pkzip -a -k '\x84RGER' desc.sdi >nul",
                 "pkunzip '\x84RGER.ZIP' desc.sdi >nul"},
        // Shell syntax arrives as one quoted word.
        NameCase{"my arc;$x", "MY ARC;$X.ZIP", "pkzip -a -k 'MY ARC;$X' desc.sdi >nul",
                 "pkunzip 'MY ARC;$X.ZIP' desc.sdi >nul"},
        NameCase{"-rf", "-RF.ZIP", "pkzip -a -k ./-RF desc.sdi >nul",
                 "pkunzip ./-RF.ZIP desc.sdi >nul"}));

// The add command is 12 characters before the name and 14 after it: 12 + 53 + 14 = 79. The extract
// command has 8 before a name grown to 57 by the suffix: 8 + 57 + 14 = 79.
TEST(ArchiveNames, FiftyThreeCharactersFitBothCommandsExactly) {
  Fields fields;
  const std::string name(53, 'A');
  ASSERT_TRUE(build_names(name, fields));
  EXPECT_EQ(fields.add_command.size(), 79u);
  EXPECT_EQ(fields.extract_command.size(), 79u);
  EXPECT_EQ(fields.archive_name.size(), 57u);
}

TEST(ArchiveNames, RefusesOnlyNamesOverFiftyThreeCharacters) {
  Fields fields;
  EXPECT_FALSE(build_names(std::string(54, 'A'), fields));
  // 40 + 4 + 10 is 54 characters. The name holds .ZIP and would get no suffix, but the limit is on
  // the typed length alone.
  EXPECT_FALSE(build_names(std::string(40, 'A') + ".ZIP" + std::string(10, 'B'), fields));
}

// Quoting lengthens a name beyond its 53 typed characters, so the bound here is kMaxCommandLine
// and not the 79 of an unquoted name.
TEST(ArchiveNames, EveryNameOfFiftyThreeCharactersFitsHoweverItIsQuoted) {
  struct Case {
    const char* what;
    std::string name;
  };
  // Each name is 53 characters long. The last holds its suffix already; the others grow to 57
  // before they are quoted for the extract command.
  const Case cases[] = {
      {"52 letters and a blank", std::string(52, 'A') + " "},
      {"53 quotes", std::string(53, '\'')},
      {"a dash and 52 quotes", "-" + std::string(52, '\'')},
      {"53 quotes ending in .ZIP", std::string(49, '\'') + ".ZIP"},
  };
  for (const Case& c : cases) {
    Fields fields;
    ASSERT_TRUE(build_names(c.name, fields)) << c.what;
    EXPECT_LE(fields.add_command.size(), kMaxCommandLine) << c.what;
    EXPECT_LE(fields.extract_command.size(), kMaxCommandLine) << c.what;
    EXPECT_EQ(fields.add_command.view().substr(0, 12), "pkzip -a -k ") << c.what;
  }
}

}  // namespace
