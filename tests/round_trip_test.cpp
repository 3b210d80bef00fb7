// "blurber --list" then "blurber --from" with the same options changes
// nothing: in every layout, with and without --cp437 and --diz, for every
// description an archive can hold and names a list must quote or convert.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archivers/xxh64.h"
#include "tests/harness.h"

namespace {

using harness::Result;
using harness::TempDir;

// An archive of the area: its name on disk and its desc.sdi (code page
// 437; "" for none).
struct Held {
  std::string name;
  std::string description;
};

// What archives hold that a list must carry back as it was.
const Held kHeld[] = {
    {"BLANKS.ZIP", "  Blanks at both ends  "},
    {"COLUMNS.ZIP", "123456  01-02-96  fake columns"},
    {"DATED.ZIP", "12/24/96 A dated one"},
    {"DASHED.ZIP", "12-24-96 Dated with dashes"},
    {"COUNTER.ZIP", "[0]  Looks like a download counter"},
    {"SIZED.ZIP", "27K Looks like a size"},
    {"QUOTES.ZIP", "\"Quoted\" and 'quoted' text"},
    {"PIPE.ZIP", "| starts with a bar"},
    {"PLUS.ZIP", "+ starts with a plus"},
    {"SEMI.ZIP", "; starts like a comment"},
    {"SIXTY.ZIP", "Sixty characters, which a PCBoard line of 45 cannot hold, ok"},
    {"ONEWORD.ZIP", "https://example.com/a/very/long/path/to/the/file/index.html"},
    {"GLYPHS.ZIP", "Caf\x82 \x01 \xDB\xB2\xB1 \x9B \xE1 glyphs"},
    {"NONE.ZIP", ""},
    {";c.zip", "A name that starts a comment"},
    {"+p.zip", "A name that starts a continuation"},
    {"My Game.zip", "A blank in its name"},
    {"CAF\x82.ZIP", "A name in code page 437 bytes"},
    {"na\xC3\xAFve.zip", "A name in UTF-8"},
};

// The hash of every file of `dir`, by name.
std::map<std::string, std::uint64_t> hashes(const std::string& dir) {
  std::map<std::string, std::uint64_t> all;
  for (const std::string& name : harness::list_dir(dir)) {
    const std::string bytes = harness::read_file(dir + "/" + name);
    all[name] = xxh64(bytes.data(), bytes.size());
  }
  return all;
}

// An area holding kHeld, each archive with a description with a
// FILE_ID.DIZ as well, which --diz must not put in place of it.
class RoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    mkdir(area.c_str(), 0755);
    for (const Held& held : kHeld) {
      std::map<std::string, std::string> members = {{"readme.txt", "Read me."}};
      if (!held.description.empty()) {
        members["desc.sdi"] = held.description;
        members["FILE_ID.DIZ"] = "From the diz\r\n";
      }
      harness::make_zip(area, "t.zip", members);
      ASSERT_EQ(rename((area + "/t.zip").c_str(), (area + "/" + held.name).c_str()), 0);
    }
  }
  Result blurber(const std::vector<std::string>& args, const std::string& lang,
                 const std::string& input = "") {
    harness::RunOptions options;
    options.input = input;
    options.env = harness::test_env(lang, {"TZ=UTC"});
    return harness::run_program("blurber", area, args, options);
  }
  TempDir dir;
  const std::string area = dir / "area";
};

TEST_F(RoundTrip, ListThenFromChangesNoByteInAnyLayoutCharacterSetLocaleOrWithDiz) {
  const std::string held = std::to_string(std::size(kHeld) - 1);
  const std::string summary =
      "blurber: 0 described, " + held + " unchanged, 1 without a description, 0 failed\n";
  const auto before = hashes(area);
  // Every layout, in code page 437 or the locale's character set, with and
  // without --diz, in a UTF-8 locale and in the C locale, read back with
  // the layout given or decided.
  struct Case {
    const char* format;
    bool cp437;
    bool diz;
    const char* lang;
    bool format_read;  // --from given the --format too, else deciding it
  };
  std::vector<Case> cases;
  for (const char* format : {"files.bbs", "pcboard", "descript.ion"})
    for (bool cp437 : {false, true})
      for (bool diz : {false, true})
        for (const char* lang : {"C.UTF-8", "C"})
          for (bool format_read : {false, true})
            cases.push_back({format, cp437, diz, lang, format_read});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.cp437 ? " --cp437" : "") + (c.diz ? " --diz" : "") +
                 " in " + c.lang + (c.format_read ? ", read as that format" : ""));
    std::vector<std::string> list_args = {"--list", "--format", c.format};
    std::vector<std::string> from_args = {"--from"};
    if (c.format_read) from_args.insert(from_args.end(), {"--format", c.format});
    if (c.cp437) {
      list_args.push_back("--cp437");
      from_args.push_back("--cp437");
    }
    if (c.diz) list_args.push_back("--diz");
    from_args.push_back("-");
    const Result listed = blurber(list_args, c.lang);
    EXPECT_EQ(listed.status, 0) << listed.err;
    const Result back = blurber(from_args, c.lang, listed.out);
    EXPECT_EQ(back.err, summary) << listed.out;
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(hashes(area), before) << "no byte of the area changed";
  }
}

}  // namespace

namespace {

// A name in code page 437 bytes beside one in UTF-8 with the same letters:
// in a UTF-8 list the first would name the second, so it is warned of.
TEST(RoundTripNames, ANameWhoseLettersAreAnotherArchivesIsWarnedOf) {
  TempDir area;
  harness::make_zip(area.path(), "a.zip", {{"desc.sdi", "In code page 437"}});
  ASSERT_EQ(rename((area / "a.zip").c_str(), (area / "CAF\x82.ZIP").c_str()), 0);
  harness::make_zip(area.path(), "b.zip", {{"desc.sdi", "In UTF-8"}});
  ASSERT_EQ(rename((area / "b.zip").c_str(), (area / "caf\xC3\xA9.zip").c_str()), 0);
  harness::RunOptions options;
  options.cwd = area.path();
  options.env = harness::test_env("C.UTF-8");
  Result r = harness::run({harness::program("blurber"), "--list"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("1 archive whose name in UTF-8 is another archive's too, which blurber "
                       "--from would take instead (--cp437 lists the name as it is): "
                       "CAF\\202.ZIP; listed all the same\n"),
            std::string::npos)
      << r.err;
  Result cp437 = harness::run({harness::program("blurber"), "--list", "--cp437"}, options);
  EXPECT_EQ(cp437.err.find("another archive's too"), std::string::npos) << cp437.err;
}

}  // namespace
