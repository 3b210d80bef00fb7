// blurber --list and --from on one file area of archives from several
// writers, read back with Info-ZIP unzip; COMSPEC names a shell that logs
// every command, so that a test sees that none ran.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::exists;
using harness::read_file;
using harness::Result;
using harness::TempDir;
using harness::write_file;

// The archives of the area, each made by another writer, with what they
// hold besides readme.txt.
const char kMakeArea[] = R"(set -e
echo 'Read me.' > readme.txt
zip -q Plain.zip readme.txt
printf 'From desc' > desc.sdi; printf 'From diz\r\n' > file_id.diz
zip -q Both.zip readme.txt desc.sdi file_id.diz; rm desc.sdi file_id.diz
printf 'Upper member\r\nsecond line' > DESC.SDI
bsdtar --format zip -cf Bsd_Desc.zip readme.txt DESC.SDI; rm DESC.SDI
printf 'Caf\202 au lait \001' > desc.sdi
7zz a -tzip -bd CAFE.ZIP readme.txt desc.sdi >/dev/null; rm desc.sdi
printf '\r\n   \r\n  Great tool v2  \r\nsecond\r\n\032' > FILE_ID.DIZ
bsdtar --format zip -cf dizonly.zip readme.txt FILE_ID.DIZ; rm FILE_ID.DIZ
python3 - <<'PY'
import zipfile
with zipfile.ZipFile('nested.zip', 'w') as z:
    z.write('readme.txt'); z.writestr('dir/desc.sdi', b'Nested')
with zipfile.ZipFile('My Prog.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.write('readme.txt'); z.writestr('desc.sdi', b'Blank name')
with zipfile.ZipFile('Odd"\\Name.zip', 'w') as z:
    z.write('readme.txt'); z.writestr('desc.sdi', b'Odd one')
PY
echo 'not an archive' > notzip.zip
mkdir folder.zip
)";

// The archives of the area, in the order --list gives them.
const std::vector<std::string> kArchives = {
    "Both.zip", "Bsd_Desc.zip", "CAFE.ZIP",   "My Prog.zip", "Odd\"\\Name.zip",
    "Plain.zip", "dizonly.zip",  "nested.zip", "notzip.zip"};

// What --list prints for kArchives in a UTF-8 locale. A name is padded to 12 characters and
// followed by one blank, so "Both.zip" (8) gets five blanks and "Bsd_Desc.zip" (12) gets one. A
// name with a blank, a quote or a backslash is quoted with backslash escapes; both quoted names
// here pass 12 characters and get a single blank. An archive without a description has nothing
// after its name. notzip.zip is missing because it cannot be read, and folder.zip because it is a
// directory.
const std::string kUtf8List =
    "Both.zip     From desc\n"
    "Bsd_Desc.zip Upper member\n"
    "CAFE.ZIP     Caf\xC3\xA9 au lait \xE2\x98\xBA\n"
    "\"My Prog.zip\" Blank name\n"
    "\"Odd\\\"\\\\Name.zip\" Odd one\n"
    "Plain.zip\n"
    "dizonly.zip\n"
    "nested.zip   Nested\n";

// What changes with --diz, and in the C locale.
std::string with(std::string list, const std::string& from, const std::string& to) {
  // Only the first match is replaced. When `from` does not occur, find gives npos and replace
  // throws std::out_of_range, so an edit of kUtf8List that loses one of these lines stops the
  // program instead of leaving a derived list unaltered.
  list.replace(list.find(from), from.size(), to);
  return list;
}
// dizonly.zip's FILE_ID.DIZ begins with an empty line and a line of blanks, so the line expected
// is the third one, with the blanks around it trimmed. Both.zip keeps its line: its desc.sdi comes
// before its file_id.diz. The lists are built from one another during static initialization, which
// runs in the order of definition within this file, so each must stay below the one it is made
// from.
const std::string kUtf8DizList = with(kUtf8List, "dizonly.zip\n", "dizonly.zip  Great tool v2\n");
// In the C locale the letter comes out as its stored code page 437 byte, 0x82, while the smiley,
// stored as the control byte 0x01, comes out as a question mark.
const std::string kCList =
    with(kUtf8List, "Caf\xC3\xA9 au lait \xE2\x98\xBA", "Caf\x82 au lait ?");
// Made from kCList, not from kUtf8DizList, so that it carries both changes: the C locale's bytes
// and the line from FILE_ID.DIZ.
const std::string kCDizList = with(kCList, "dizonly.zip\n", "dizonly.zip  Great tool v2\n");

// A file area in a scratch directory, and a command interpreter that notes
// each command line it is given before the real shell runs it.
class FileArea : public testing::Test {
 protected:
  // The interpreter and the log it writes stand in `dir`, beside the area and not in it, so
  // neither shows up in --list or in extra_files(). A failed ASSERT here is a fatal failure in
  // SetUp, after which GoogleTest skips the test's body; no test runs on half an area.
  void SetUp() override {
    // The script expects to be called as `sh -c COMMAND`: $2 is then the command line, which it
    // appends to the log as one line before exec hands all the arguments on to /bin/sh. The
    // command's status is therefore the real shell's.
    write_file(dir / "fake-shell",
               "#!/bin/sh\nprintf '%s\\n' \"$2\" >> \"$COMMAND_LOG\"\nexec /bin/sh \"$@\"\n");
    chmod((dir / "fake-shell").c_str(), 0755);
    mkdir(area.c_str(), 0755);
    Result made = harness::shell(area, kMakeArea);
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // Runs blurber inside the area with the logging interpreter as COMSPEC. `lang` selects the
  // character set of the lists it writes and reads, and `input` is its standard input, which a run
  // with "--from -" takes as the list.
  Result blurber(const std::vector<std::string>& args, const std::string& lang = "C.UTF-8",
                 const std::string& input = "") {
    harness::RunOptions options;
    options.input = input;
    options.env = harness::test_env(lang, {"COMSPEC=" + (dir / "fake-shell"),
                                           "COMMAND_LOG=" + (dir / "log")});
    return harness::run_program("blurber", area, args, options);
  }

  // "blurber --from -" in the area, with `input` and the environment `env`.
  Result from_input(const std::string& input, const std::vector<std::string>& env) {
    harness::RunOptions options;
    options.cwd = area;
    options.input = input;
    options.env = env;
    return harness::run({harness::program("blurber"), "--from", "-"}, options);
  }

  std::string in_area(const std::string& name) const { return area + "/" + name; }
  // Holds the full bytes of each archive named in kArchives, so comparing two snapshots finds a
  // rewrite even when the description reads the same afterwards. It does not see files that were
  // added; extra_files() is the check for those.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> bytes;
    for (const std::string& name : kArchives) bytes[name] = read_file(in_area(name));
    return bytes;
  }
  // The names in the area besides the archives, readme.txt and folder.zip.
  std::vector<std::string> extra_files() const {
    std::vector<std::string> extra;
    for (const std::string& name : harness::list_dir(area)) {
      // FILES.BBS is passed over as well, since several tests write their list there. A desc.sdi,
      // a journal or a scratch directory left behind by a run is not known here and gets reported.
      bool known = name == "readme.txt" || name == "folder.zip" || name == "FILES.BBS";
      for (const std::string& archive : kArchives) known = known || name == archive;
      if (!known) extra.push_back(name);
    }
    return extra;
  }
  // The log's lines, sorted so that a comparison does not depend on the order in which commands
  // ran. The tests that expect no command at all compare this with an empty vector, which relies
  // on a log that was never made reading as empty.
  std::vector<std::string> logged_commands() const {
    std::vector<std::string> lines;
    std::string log = read_file(dir / "log");
    // `end` is set by the loop's condition, which stops at the first search that finds no newline;
    // a last line without its newline would be dropped, but the fake shell ends each one with it.
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(log.substr(at, end - at));
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // `dir` has to be declared before `area`: members are initialized in the order of declaration,
  // and area's initializer uses dir.
  TempDir dir;
  const std::string area = dir / "area";
};

// What the files.bbs layout cannot carry of the area: two names, in one
// warning.
const std::string kListWarnings =
    "blurber: 2 archives whose name has more than 12 characters, or one other than ASCII "
    "letters, digits and _-!#., which readers of this layout do not take (--format "
    "descript.ion carries it): My Prog.zip, Odd\"\\Name.zip; listed all the same\n";

// Runs the four combinations of locale and --diz over the whole area. The expected status is 1
// throughout, because one unreadable archive counts as a failure even though the others are
// listed; the warnings about names would not change the status by themselves.
TEST_F(FileArea, ListsEveryArchiveInUtf8AndInOtherLocales) {
  struct Case {
    std::string lang;
    bool diz;
    // A reference is enough: the four lists have static storage and outlive the cases.
    const std::string& list;
  };
  const Case cases[] = {{"C.UTF-8", false, kUtf8List},
                        {"C.UTF-8", true, kUtf8DizList},
                        {"C", false, kCList},
                        {"C", true, kCDizList}};
  const auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang + (c.diz ? " --diz" : ""));
    Result r = blurber(c.diz ? std::vector<std::string>{"--list", "--diz"}
                             : std::vector<std::string>{"--list"},
                       c.lang);
    EXPECT_EQ(r.out, c.list);
    EXPECT_EQ(r.status, 1) << "notzip.zip cannot be read";
    // Both locales and both settings of --diz must give the same messages, in this order: first
    // the archive that could not be read, then the warning that gathers the names the layout
    // cannot carry.
    EXPECT_EQ(r.err,
              "blurber: notzip.zip: it is not a ZIP archive (it has no end record); not listed\n" +
                  kListWarnings)
        << "the reason, in one line";
  }
  EXPECT_EQ(snapshot(), before) << "listing changes no archive";
  EXPECT_EQ(extra_files(), std::vector<std::string>{}) << "and leaves nothing behind";
}

TEST_F(FileArea, ListsNamedArchivesInTheirOrderFoundAsTheInteractiveRunFindsThem) {
  // Each argument tries one rule of the lookup. "cafe" and "plain" have no extension and are found
  // as CAFE.ZIP and Plain.zip, and "BSD_DESC.ZIP" is found in spite of its case. "nosuch" is
  // reported with the extension added, as NOSUCH.ZIP, while readme.txt keeps its own extension and
  // fails as an archive.
  Result r = blurber({"--list", "cafe", "My Prog.zip", "BSD_DESC.ZIP", "plain", "nosuch",
                      "./Both.zip", "readme.txt"});
  // The lines follow the arguments, not the sorted order of a whole-area list. A name is shown as
  // it is spelled on disk, but a path given with it is kept: "./Both.zip" takes 10 characters and
  // is padded by three blanks to the same text column.
  EXPECT_EQ(r.out,
            "CAFE.ZIP     Caf\xC3\xA9 au lait \xE2\x98\xBA\n"
            "\"My Prog.zip\" Blank name\n"
            "Bsd_Desc.zip Upper member\n"
            "Plain.zip\n"
            "./Both.zip   From desc\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("blurber: NOSUCH.ZIP: cannot open it: No such file or directory; not "
                       "listed\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("blurber: readme.txt: "), std::string::npos) << r.err;

  // With arguments that can all be read, the status is 0 and nothing is said, which shows that the
  // status 1 above comes from the two bad names alone. Naming dizonly before Both.zip checks the
  // order once more, as sorting would put Both.zip first.
  Result all_read = blurber({"--list", "--diz", "dizonly", "Both.zip"});
  EXPECT_EQ(all_read.status, 0) << all_read.err;
  EXPECT_EQ(all_read.out, "dizonly.zip  Great tool v2\nBoth.zip     From desc\n");
  EXPECT_EQ(all_read.err, "");
}

TEST_F(FileArea, ANameThatWouldBreakTheLineOrDriveTheTerminalIsNotListed) {
  TempDir other;
  harness::make_zip(other.path(), "a.zip", {{"a.txt", "a"}});
  // The three names hold a newline, an ESC, and U+009B in UTF-8 (C2 9B), which some terminals take
  // for ESC and "[" in one. The last literal is split because a hex escape takes in every hex
  // digit after it: "\x9B2J" would be read as the escape 9B2 followed by J.
  for (const std::string name : {"new\nline.zip", "esc\x1B[2J.zip", "csi\xC2\x9B" "2J.zip"})
    harness::write_file(other / name, read_file(other / "a.zip"));
  harness::RunOptions options;
  options.cwd = other.path();
  options.env = harness::test_env("C.UTF-8");
  Result r = harness::run({harness::program("blurber"), "--list"}, options);
  EXPECT_EQ(r.out, "a.zip\n");
  EXPECT_EQ(r.status, 1);
  // The message has to be harmless on a terminal too, so it shows the control bytes in octal: the
  // newline as \012, ESC as \033, and the pair C2 9B as \302\233, after which the plain "2J" of
  // the name follows.
  EXPECT_EQ(r.err,
            "blurber: csi\\302\\2332J.zip: its name holds a control character, which a file "
            "list cannot show; not listed\n"
            "blurber: esc\\033[2J.zip: its name holds a control character, which a file list "
            "cannot show; not listed\n"
            "blurber: new\\012line.zip: its name holds a control character, which a file list "
            "cannot show; not listed\n");
}

// A name that is not UTF-8 is an upload's from MS-DOS, in code page 437,
// whose bytes 0x80 to 0x9F are letters: listed as they are in code page
// 437 and as their letters in UTF-8, with status 0.
TEST_F(FileArea, ANameInCodePage437BytesIsListedInEitherCharacterSet) {
  // Counterpart of the test above: there U+009B came as valid UTF-8 and was refused, here the lone
  // byte 0x9B makes the name invalid as UTF-8, so it is read as code page 437, where 0x9B is the
  // cent sign.
  TempDir other;
  harness::make_zip(other.path(), "a.zip", {{"desc.sdi", "Caf\x82 au lait"}});
  ASSERT_EQ(rename((other / "a.zip").c_str(), (other / "CAF\x82.ZIP").c_str()), 0);
  harness::make_zip(other.path(), "b.zip", {{"desc.sdi", "Csi"}});
  ASSERT_EQ(rename((other / "b.zip").c_str(), (other / "RAW\x9B.ZIP").c_str()), 0);
  harness::RunOptions options;
  options.cwd = other.path();
  options.env = harness::test_env("C.UTF-8");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Padding counts characters, not bytes: the UTF-8 form of the first name has 9 bytes but 8
  // characters, and gets five blanks just like its 8-byte form under --cp437. That option also
  // changes the line ends from LF to CR LF.
  const Case cases[] = {
      {{"--list"}, "CAF\xC3\xA9.ZIP     Caf\xC3\xA9 au lait\nRAW\xC2\xA2.ZIP     Csi\n"},
      {{"--list", "--cp437"}, "CAF\x82.ZIP     Caf\x82 au lait\r\nRAW\x9B.ZIP     Csi\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> argv = {harness::program("blurber")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Result r = harness::run(argv, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(FileArea, FromStoresEachChangedDescriptionAndExplainsEveryFailure) {
  // One line of the list together with what must become of it. The position in the array matters:
  // messages give the line number counted from 1, with blank and continuation lines included, so
  // inserting a case shifts the numbers in the message parts below it.
  struct Line {
    std::string text;          // the line of the file list
    std::string archive;       // the archive it names ("": none)
    std::string stored;        // what desc.sdi must then hold ("": unchanged archive)
    std::string message_part;  // a part of the message about it ("": none)
  };
  const Line lines[] = {
      {"Plain.zip    Plain text now", "Plain.zip", "Plain text now", ""},
      {"\"My Prog.zip\" New for the blank name", "My Prog.zip", "New for the blank name", ""},
      {"cafe.zip Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e \xE2\x98\xBA", "CAFE.ZIP",
       "Cr\x8Ame br\x96l\x82" "e \x01", ""},
      {"Both.zip Price 5 \xE2\x82\xAC", "Both.zip", "", "line 4: Both.zip: "},
      {"dizonly.zip " + std::string(60, '6'), "dizonly.zip", std::string(60, '6'), ""},
      {"nested.zip " + std::string(61, '7'), "nested.zip", "", "line 6: nested.zip: "},
      {"   | a continuation line", "", "", ""},  // of nested.zip's, which is too long already
      {"Missing.zip Something", "", "", "line 8: Missing.zip: "},
      {"Bsd_Desc.zip Upper member", "Bsd_Desc.zip", "", ""},
      {"", "", "", ""},
      {"\"Odd\\\"\\\\Name.zip\"", "Odd\"\\Name.zip", "", ""},  // a name alone
      {"notzip.zip Not an archive", "notzip.zip", "",
       "line 12: notzip.zip: it is not a ZIP archive"},
  };
  std::string list;
  // The list goes in with CR LF ends; a CR that was kept would show up in the stored texts
  // compared below.
  for (const Line& line : lines) list += line.text + "\r\n";
  const auto before = snapshot();
  Result r = blurber({"--from", "-"}, "C.UTF-8", list);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("blurber: 4 described, 1 unchanged, 1 without a description, 4 failed\n"),
            std::string::npos)
      << r.err;
  // Takes everything from the last "blurber: " to the end of the output, so the comparison fails
  // if a message follows the summary.
  EXPECT_EQ(r.err.substr(r.err.rfind("blurber: ", r.err.size() - 2)),
            "blurber: 4 described, 1 unchanged, 1 without a description, 4 failed\n")
      << "the summary comes last";
  for (const Line& line : lines) {
    SCOPED_TRACE(line.text);
    if (!line.message_part.empty()) {
      EXPECT_NE(r.err.find("blurber: " + line.message_part), std::string::npos) << r.err;
    }
    if (line.archive.empty()) continue;
    if (line.stored.empty()) {
      // `before.at` throws for a name that is not in kArchives, so `archive` must be spelled as on
      // disk: the list says cafe.zip, the case says CAFE.ZIP.
      EXPECT_EQ(read_file(in_area(line.archive)), before.at(line.archive)) << "byte-identical";
    } else {
      EXPECT_EQ(harness::unzip_p(in_area(line.archive), "desc.sdi"), line.stored);
      EXPECT_TRUE(harness::unzip_t(in_area(line.archive)));
    }
  }
  EXPECT_NE(r.err.find("U+20AC"), std::string::npos) << r.err;
  // The continuation line does not join nested.zip's text, whose first
  // line is too long, and the message says where the cut at 60 would fall.
  EXPECT_NE(r.err.find("it is 61 characters long; a description holds at most 60, which would "
                       "end it at \"...77777777777777777777\""),
            std::string::npos)
      << r.err;
  EXPECT_EQ(extra_files(), std::vector<std::string>{}) << "no desc.sdi, no scratch directory";

  EXPECT_EQ(logged_commands(), std::vector<std::string>{})
      << "the updates are blurber's own: no interpreter, no pkzip";
}

// The round trip is a rule of both modes together: what --list writes, --from must take as no
// change, including names in quotes and texts that the locale could show only in part. The second
// half makes sure that "no change" is not simply the answer to everything.
TEST_F(FileArea, AListReadBackChangesNothingAndAnEditedLineChangesOneArchive) {
  for (const std::string lang : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(lang);
    // Taken anew in each pass, because the first pass leaves Both.zip with the text "Edited in
    // C.UTF-8"; the second pass compares with that state, not with the area as SetUp made it.
    const auto before = snapshot();
    Result listed = blurber({"--list"}, lang);
    write_file(in_area("FILES.BBS"), listed.out);
    Result again = blurber({"--from", "FILES.BBS"}, lang);
    // The list has 8 lines. Plain.zip and dizonly.zip stand there as bare names, which makes 2
    // without a description, and the other 6 match what is stored. notzip.zip is not in the list
    // and so cannot fail.
    EXPECT_EQ(again.err, "blurber: 0 described, 6 unchanged, 2 without a description, 0 failed\n");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(snapshot(), before);

    std::string edited = listed.out;
    const std::size_t line = edited.find("Both.zip ");
    ASSERT_NE(line, std::string::npos) << edited;
    // Replaces the line from its name up to, but not including, its newline, so that the rest of
    // the list stays exactly as blurber wrote it.
    edited.replace(line, edited.find('\n', line) - line, "Both.zip     Edited in " + lang);
    write_file(in_area("FILES.BBS"), edited);
    Result one = blurber({"--from", "FILES.BBS"}, lang);
    EXPECT_EQ(one.err, "blurber: 1 described, 5 unchanged, 2 without a description, 0 failed\n");
    EXPECT_EQ(one.status, 0);
    auto after = snapshot();
    EXPECT_EQ(harness::unzip_p(in_area("Both.zip"), "desc.sdi"), "Edited in " + lang);
    // Both.zip is taken out of both maps, since it alone may differ; all the other archives must
    // still match byte for byte.
    after.erase("Both.zip");
    auto expected = before;
    expected.erase("Both.zip");
    EXPECT_EQ(after, expected) << "only Both.zip changed";
  }
  // Checked after both passes. In the C locale the smiley was listed as a question mark, and the
  // list was read back twice with it; storing the list's text literally would have replaced the
  // byte 0x01 with "?".
  EXPECT_EQ(harness::unzip_p(in_area("CAFE.ZIP"), "desc.sdi"), "Caf\x82 au lait \x01")
      << "a control byte listed as ? in the C locale stays as it was";
}

TEST_F(FileArea, AListWithDizGivesEachArchiveWithoutADescriptionItsDizLine) {
  write_file(in_area("FILES.BBS"), blurber({"--list", "--diz"}).out);
  Result r = blurber({"--from", "FILES.BBS"});
  // The list now carries a text for dizonly.zip that its desc.sdi lacks, hence 1 described.
  // Plain.zip has neither member and remains the 1 without a description; the other 6 are as
  // before.
  EXPECT_EQ(r.err, "blurber: 1 described, 6 unchanged, 1 without a description, 0 failed\n");
  EXPECT_EQ(harness::unzip_p(in_area("dizonly.zip"), "desc.sdi"), "Great tool v2");
  EXPECT_EQ(harness::unzip_p(in_area("Both.zip"), "desc.sdi"), "From desc");
  // A list without --diz now equals the earlier one with it, because the text has moved from
  // FILE_ID.DIZ into a desc.sdi of its own.
  EXPECT_EQ(blurber({"--list"}).out, kUtf8DizList);
}

TEST_F(FileArea, APkzipOnThePathCannotStandInForTheUpdate) {
  // A pkzip that stores nothing and says it did, first on PATH.
  mkdir((dir / "bin").c_str(), 0755);
  write_file(dir / "bin/pkzip", "#!/bin/sh\ntouch \"$RAN\"\nexit 0\n");
  chmod((dir / "bin/pkzip").c_str(), 0755);
  Result r = from_input("Plain.zip First of three\nBoth.zip Second\nCAFE.ZIP Third\n",
                        {"PATH=" + (dir / "bin") + ":" + harness::program_dir() + ":/usr/bin:/bin",
                         "LANG=C.UTF-8", "COMSPEC=/bin/sh", "RAN=" + (dir / "ran")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "blurber: 3 described, 0 unchanged, 0 without a description, 0 failed\n");
  EXPECT_FALSE(harness::exists(dir / "ran")) << "the pkzip on PATH was run";
  const std::pair<const char*, const char*> stored[] = {
      {"Plain.zip", "First of three"}, {"Both.zip", "Second"}, {"CAFE.ZIP", "Third"}};
  for (const auto& [archive, text] : stored) {
    SCOPED_TRACE(archive);
    EXPECT_EQ(harness::unzip_p(in_area(archive), "desc.sdi"), text);
    // A second reader beside unzip: Python's zipfile checks the member's CRC as it reads. The
    // archive's name lands in a single-quoted Python string within a double-quoted shell word, so
    // names with quotes or backslashes cannot be added to this table as they are.
    Result python = harness::shell(
        area, std::string("python3 -c \"import sys, zipfile; "
                          "sys.stdout.write(zipfile.ZipFile('") +
                  archive + "').read('desc.sdi').decode('cp437'))\"");
    EXPECT_EQ(python.out, text) << python.err;
  }
  EXPECT_EQ(extra_files(), std::vector<std::string>{});
}

TEST_F(FileArea, AnUpdatesFailureIsToldWithWhatBecameOfTheArchive) {
  // An archive without its owner's write bit is refused, as pkzip refuses
  // it (foreseen before the updates), and the next one is stored all the
  // same.
  chmod(in_area("Plain.zip").c_str(), 0444);
  const auto before = snapshot();
  Result r = blurber({"--from", "-"}, "C.UTF-8", "Plain.zip Will not be\nBoth.zip Will be\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "blurber: line 1: Plain.zip: the file is read-only; the archive was not changed\n"
            "blurber: 1 described, 0 unchanged, 0 without a description, 1 failed\n");
  EXPECT_EQ(read_file(in_area("Plain.zip")), before.at("Plain.zip"));
  EXPECT_EQ(harness::unzip_p(in_area("Both.zip"), "desc.sdi"), "Will be");
  EXPECT_EQ(extra_files(), std::vector<std::string>{});
}

// The script can damage the text in place because ZipFile stores members uncompressed by default,
// so the text stands in the file as plain bytes. The replacement has the same 9 bytes in length,
// which keeps all offsets and sizes right and leaves the CRC as the only thing that does not
// match.
TEST_F(FileArea, ADescriptionThatFailsItsChecksIsToldAndTakenAsNone) {
  // desc.sdi's bytes changed after the archive was made: its CRC fails, so
  // the archive is read but its description is none.
  Result made = harness::shell(area, R"(python3 - <<'PY'
import zipfile
with zipfile.ZipFile('Damaged.zip', 'w') as z:
    z.writestr('readme.txt', b'Read me.'); z.writestr('desc.sdi', b'Good text')
data = open('Damaged.zip', 'rb').read()
open('Damaged.zip', 'wb').write(data.replace(b'Good text', b'Bad! text'))
PY
)");
  ASSERT_EQ(made.status, 0) << made.err;
  Result listed = blurber({"--list", "Damaged.zip", "Both.zip"});
  EXPECT_EQ(listed.status, 0) << "the archive was read";
  EXPECT_EQ(listed.out, "Damaged.zip\nBoth.zip     From desc\n");
  // rfind with position 0 can match only at the very start, so this asks whether the message
  // begins with the text. It is an ASSERT because the checks after it look into the same message.
  ASSERT_EQ(listed.err.rfind("blurber: Damaged.zip: desc.sdi: ", 0), 0u) << listed.err;
  EXPECT_NE(listed.err.find("the member fails its CRC check; listed as it could be read\n"),
            std::string::npos)
      << listed.err;
  // The first newline is the last character, so the reason took exactly one line.
  EXPECT_EQ(listed.err.find('\n'), listed.err.size() - 1) << "one line: " << listed.err;

  // The same damage does not stop --from: the old text counts as none, the new one replaces the
  // damaged member, and the status is 0. The notice still has to appear, so that the loss of the
  // old text does not pass unsaid.
  Result from = blurber({"--from", "-"}, "C.UTF-8", "Damaged.zip Mended\n");
  EXPECT_EQ(from.status, 0) << from.err;
  ASSERT_EQ(from.err.rfind("blurber: line 1: Damaged.zip: desc.sdi: ", 0), 0u) << from.err;
  EXPECT_NE(from.err.find("; taken as without a description\n"
                          "blurber: 1 described, 0 unchanged, 0 without a description, 0 failed\n"),
            std::string::npos)
      << from.err;
  EXPECT_EQ(harness::unzip_p(in_area("Damaged.zip"), "desc.sdi"), "Mended");
}

TEST_F(FileArea, ADescSdiInTheAreaIsNeitherReadNorRemovedNorWritten) {
  // --from makes each description file in a private place of its own.
  write_file(in_area("desc.sdi"), "theirs\n");
  Result r = blurber({"--from", "-"}, "C.UTF-8", "Plain.zip First\nBoth.zip Second\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "blurber: 2 described, 0 unchanged, 0 without a description, 0 failed\n");
  EXPECT_EQ(harness::unzip_p(in_area("Plain.zip"), "desc.sdi"), "First");
  EXPECT_EQ(harness::unzip_p(in_area("Both.zip"), "desc.sdi"), "Second");
  EXPECT_EQ(read_file(in_area("desc.sdi")), "theirs\n") << "left as it was";
}

TEST_F(FileArea, ADirectoryThatMayOnlyBeReadIsListedAndNothingIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  // Other users need the search bit on `dir` to reach the area below it. The area itself has mode
  // 0755 and belongs to root, so nobody can read it but can create nothing there.
  chmod(dir.path().c_str(), 0755);  // the area stays root's: nobody reads it only
  const auto before = snapshot();
  const auto names = harness::list_dir(area);
  harness::RunOptions as_nobody;
  as_nobody.cwd = area;
  as_nobody.uid = static_cast<int>(harness::nobody());
  as_nobody.input = "Plain.zip Cannot be stored\n";
  Result listed = harness::run({harness::program("blurber"), "--list"}, as_nobody);
  EXPECT_EQ(listed.status, 1) << "notzip.zip is not listed";
  // No environment is set in these options, and the list expected is the one for the C locale.
  EXPECT_EQ(listed.out, kCList);
  EXPECT_EQ(listed.err,
            "blurber: notzip.zip: it is not a ZIP archive (it has no end record); not listed\n" +
                kListWarnings);
  Result from = harness::run({harness::program("blurber"), "--from", "-"}, as_nobody);
  EXPECT_EQ(from.status, 1);
  // Reading Plain.zip is allowed and writing it is not, so the failure has to be told for its line
  // along with the assurance that the archive is unchanged; the comparison of all archives and
  // names below verifies that assurance.
  EXPECT_EQ(from.err,
            "blurber: line 1: Plain.zip: Permission denied; the archive was not changed\n"
            "blurber: 0 described, 0 unchanged, 0 without a description, 1 failed\n");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(harness::list_dir(area), names) << "not a byte written";
}

TEST_F(FileArea, AByteOrderMarkIsNoPartOfTheFirstName) {
  // EF BB BF is the byte order mark in UTF-8. If it were taken as part of the name, no archive
  // would be found and the line would count as failed.
  Result r = blurber({"--from", "-"}, "C.UTF-8", "\xEF\xBB\xBFPlain.zip After a BOM\r\n");
  EXPECT_EQ(r.err, "blurber: 1 described, 0 unchanged, 0 without a description, 0 failed\n");
  EXPECT_EQ(harness::unzip_p(in_area("Plain.zip"), "desc.sdi"), "After a BOM");
}

TEST_F(FileArea, HelpAndTheManualShowBothModes) {
  Result help = blurber({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\n       blurber --list [-C DIR] [--diz] [--cp437]\n"
                          "                      [--format LAYOUT | --board BOARD] [ARCHIVE...]\n"
                          "       blurber --from [-C DIR] [--dry-run] [--cp437|--utf8] [--cut]\n"
                          "                      [--format NAME] [--jobs N] FILE\n"),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("--board enigma,\nsynchronet, mystic or pcboard"), std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("one line per kind"), std::string::npos) << help.out;
  // The manual is read as troff source, not as a formatted page, so the searches below use its
  // markup: a hyphen of an option is written there as a backslash and a minus, which a C++ literal
  // has to double.
  const std::string manual = read_file(std::string(TESTS_DIR) + "/../man/blurber.1");
  EXPECT_NE(manual.find(".SS blurber \\-\\-list"), std::string::npos);
  EXPECT_NE(manual.find(".BI \\-C \" dir\""), std::string::npos);
  EXPECT_NE(manual.find(".B \\-\\-dry\\-run\nWith"), std::string::npos);
  for (const char* board : {".B enigma\n", ".B synchronet\n", ".B mystic\n", ".B pcboard\n"})
    EXPECT_NE(manual.find(board), std::string::npos) << board;
  EXPECT_NE(manual.find("Warnings only warn"), std::string::npos);
  EXPECT_NE(manual.find(".SS blurber \\-\\-from"), std::string::npos);
  EXPECT_EQ(manual.find("while IFS="), std::string::npos) << "the old loop for scripts is gone";
}

TEST_F(FileArea, WrongUseIsRefusedBeforeAnythingIsRead) {
  Result no_file = blurber({"--from"});
  EXPECT_EQ(no_file.status, 1);
  EXPECT_NE(no_file.err.find("usage: blurber --from [-C DIR] [--dry-run] [--cp437|--utf8] [--cut] "
                             "[--format "),
            std::string::npos)
      << no_file.err;
  // A list that cannot be opened is a failure of the whole run, so there is no line number and no
  // summary, only the statement that nothing was changed.
  Result missing = blurber({"--from", "NOSUCH.BBS"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "blurber: cannot read NOSUCH.BBS: No such file or directory; nothing was changed\n");
  EXPECT_EQ(read_file(dir / "log"), "") << "no command ran";
}

TEST_F(FileArea, ABombCostsNoMoreThanItsFirstLineAndNothingIsWritten) {
  // desc.sdi and FILE_ID.DIZ of 256 MB each that deflate to a few hundred
  // kilobytes; a limit on the size of any file written stands for a small
  // disk: nothing is taken out to read them.
  Result made = harness::shell(area, R"(python3 - <<'PY'
import zipfile
with zipfile.ZipFile('Bomb.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('desc.sdi', b'A bomb\r\n' + bytes(256 << 20))
    z.writestr('FILE_ID.DIZ', b'\r\n' + b' ' * (256 << 20))
PY
)");
  ASSERT_EQ(made.status, 0) << made.err;
  const auto names = harness::list_dir(area);
  harness::RunOptions options;
  options.cwd = area;
  options.env = harness::test_env("C.UTF-8");
  // 1 << 20 is 1 MiB, while each member unpacks to more than 256 MiB. Writing either of them to a
  // file would run into the limit, so status 0 with the right first line shows that the text was
  // read without doing so.
  options.file_size_limit = 1 << 20;
  options.ignore_sigxfsz = false;
  Result r = harness::run({harness::program("blurber"), "--list", "--diz", "Bomb.zip"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  // The text ends at the first line end, before the 256 MiB of zero bytes. With a line found in
  // desc.sdi, the blanks of FILE_ID.DIZ are not needed even though --diz is given.
  EXPECT_EQ(r.out, "Bomb.zip     A bomb\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(harness::list_dir(area), names);
}

}  // namespace

namespace {

// A list from elsewhere names archives outside the area, by a path or
// through a link, and one archive twice: none of them is written, and
// each line says why, with every problem it has.
TEST_F(FileArea, FromWritesOnlyArchivesOfThisDirectoryEachOnce) {
  // A separate scratch directory, so that its archive lies outside both the area and `dir`; its
  // bytes are compared at the end.
  TempDir outside;
  harness::make_zip(outside.path(), "X.ZIP", {{"desc.sdi", "Outside"}});
  const std::string before = read_file(outside / "X.ZIP");
  ASSERT_EQ(symlink((outside / "X.ZIP").c_str(), in_area("link.zip").c_str()), 0);
  mkdir(in_area("sub").c_str(), 0755);
  harness::make_zip(in_area("sub"), "Y.ZIP", {{"desc.sdi", "Below"}});
  struct Case {
    std::string line;
    std::string said;  // a part of what is said of it
  };
  const Case cases[] = {
      {"../" + outside.path().substr(outside.path().rfind('/') + 1) + "/X.ZIP Hostile",
       "a file list names files of this directory only"},
      {outside / "X.ZIP" + " Hostile", "a file list names files of this directory only"},
      {"link.zip Hostile", "it is a symbolic link, which is not followed"},
      {"sub/Y.ZIP Hostile", "a file list names files of this directory only"},
      {"Plain.zip A first", ""},
      {"Plain.zip A second", "it names the same archive as line 5, which alone is taken"},
      {"link.zip Caf\xE9\xE9\xE9", "it is a symbolic link"},
  };
  std::string list;
  for (const Case& c : cases) list += c.line + "\n";
  Result r = blurber({"--from", "--utf8", "-"}, "C.UTF-8", list);
  EXPECT_EQ(r.status, 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].said.empty()) continue;
    const std::string line = "blurber: line " + std::to_string(i + 1) + ": ";
    const std::size_t at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << r.err;
    // The search is held to the one message that begins at `at`, up to its newline. Several lines
    // fail for the same reason, and without this bound the reason given for one line would satisfy
    // the check for another.
    EXPECT_NE(r.err.substr(at, r.err.find('\n', at) - at).find(cases[i].said), std::string::npos)
        << r.err;
  }
  // All three problems of the last line at once.
  // (The link's target is the file line 2 named by its path.)
  EXPECT_NE(r.err.find("line 7: link.zip: it is a symbolic link, which is not followed, and leads "
                       "out of this directory; it names "
                       "the same archive as line 2, which alone is taken; the description cannot "
                       "be stored"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(outside / "X.ZIP"), before);
  EXPECT_EQ(harness::unzip_p(in_area("sub/Y.ZIP"), "desc.sdi"), "Below");
  // When an archive is named twice, the first line wins and the second is refused; the later text
  // must not overwrite the earlier one.
  EXPECT_EQ(harness::unzip_p(in_area("Plain.zip"), "desc.sdi"), "A first");
  EXPECT_NE(r.err.find("blurber: 1 described, 0 unchanged, 0 without a description, 6 failed\n"),
            std::string::npos)
      << r.err;
}

}  // namespace

namespace {

// A dry run does all the checks of a real one and so reports the same failures and the same
// status, but its changes go to standard output as lines of "name: old -> new".
TEST_F(FileArea, ADryRunSaysWhatWouldChangeAndWritesNothing) {
  const auto before = snapshot();
  const auto names = harness::list_dir(area);
  Result r = blurber({"--from", "--dry-run", "-"}, "C.UTF-8",
                     "Plain.zip A new one\nBoth.zip From desc\nnested.zip Caf\xC3\xA9\n"
                     "notzip.zip Cannot be\n");
  EXPECT_EQ(r.status, 1) << "as a real run: notzip.zip fails";
  // Only changes are printed: "(none)" stands for an archive without a description, and Both.zip,
  // whose text is the one it already has, gets no line and appears only in the count of 1
  // unchanged.
  EXPECT_EQ(r.out, "Plain.zip: (none) -> A new one\nnested.zip: Nested -> Caf\xC3\xA9\n");
  EXPECT_NE(r.err.find("blurber: line 4: notzip.zip: it is not a ZIP archive"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("blurber: dry run: 2 would be described, 1 unchanged, 0 without a "
                       "description, 1 failed\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(harness::list_dir(area), names);
  EXPECT_EQ(logged_commands(), std::vector<std::string>{}) << "no archiver run";
}

// A board's own FILES.BBS is code page 437: with --cp437 its bytes are the
// description as they are, in any locale.
TEST_F(FileArea, ACodePage437ListIsTakenByteForByte) {
  // The second pass meets a Plain.zip that already holds the text, so its summary would differ
  // from the first one's. That is why the counts are not compared here, only the stored bytes and
  // the message.
  for (const char* lang : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(lang);
    Result r = blurber({"--from", "--cp437", "-"}, lang,
                       "Plain.zip Caf\x82 \x01 \xC4\xC4\r\nnested.zip Line\x1A end\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(harness::unzip_p(in_area("Plain.zip"), "desc.sdi"), "Caf\x82 \x01 \xC4\xC4");
    EXPECT_NE(r.err.find("line 2: nested.zip: the description cannot be stored: it holds a byte "
                         "that no first line can hold"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace

namespace {

}  // namespace

namespace {

// A board's own lists: comments, PCBoard's size and date columns and its
// continuation lines, Maximus's "+" lines, a name whose text is all on
// continuation lines.
TEST_F(FileArea, FromReadsTheLayoutsBoardsKeep) {
  // Plain.zip's size and date are columns, not text, so what is stored is "A program that" joined
  // by one blank to "continues here". The "+" line joins CAFE.ZIP's text in the same way, and
  // dizonly.zip takes its whole text from the line below it. The last two lines must add nothing:
  // the first is itself a comment, and the second follows that comment, so it must not be joined
  // to dizonly.zip's text.
  const std::string list =
      "; The area's list, kept by the board\r\n"
      "Plain.zip        1234  12-24-96  A program that\r\n"
      "                               | continues here\r\n"
      "CAFE.ZIP  Maximus style\r\n"
      "  + and more\r\n"
      "dizonly.zip\r\n"
      "                               | All below\r\n"
      ";   | not a continuation of a comment\r\n"
      "   | nor of nothing\r\n";
  Result r = blurber({"--from", "-"}, "C", list);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "blurber: 3 described, 0 unchanged, 0 without a description, 0 failed\n");
  EXPECT_EQ(harness::unzip_p(in_area("Plain.zip"), "desc.sdi"), "A program that continues here");
  EXPECT_EQ(harness::unzip_p(in_area("CAFE.ZIP"), "desc.sdi"), "Maximus style and more");
  EXPECT_EQ(harness::unzip_p(in_area("dizonly.zip"), "desc.sdi"), "All below");
}

}  // namespace

namespace {

// An area of archives whose names and descriptions try each layout.
class Layouts : public testing::Test {
 protected:
  void SetUp() override {
    mkdir(area.c_str(), 0755);
    // This is the fixture's own table of names and descriptions, which hides the namespace's
    // kArchives inside the class and its tests. An empty description means that the archive gets
    // no desc.sdi at all, not an empty one.
    for (const auto& [name, description] : kArchives) {
      std::map<std::string, std::string> members = {{"readme.txt", "r"}};
      if (!description.empty()) members["desc.sdi"] = description;
      harness::make_zip(area, "t.zip", members);
      // Each archive is made as t.zip and then renamed, so the tool that makes it never has to
      // deal with blanks or non-ASCII bytes in its name. The rename also clears t.zip for the next
      // round.
      ASSERT_EQ(rename((area + "/t.zip").c_str(), (area + "/" + name).c_str()), 0);
      const struct timespec times[2] = {{851385600, 0}, {851385600, 0}};  // 1996-12-24 UTC
      utimensat(AT_FDCWD, (area + "/" + name).c_str(), times, 0);
    }
  }
  // TZ=UTC belongs to the file times set in SetUp: they are midnight UTC, so in a zone west of it
  // the date column would read 12-23-96 instead of 12-24-96.
  Result blurber(const std::vector<std::string>& args, const std::string& input = "") {
    harness::RunOptions options;
    options.input = input;
    options.env = harness::test_env("C.UTF-8", {"TZ=UTC"});
    return harness::run_program("blurber", area, args, options);
  }
  // The size column as PCBoard has it, right-aligned in 7 places: 300 bytes give four blanks and
  // "300". It is read from the file because the archive's size depends on the program that wrote
  // it and cannot be written into the expected text.
  std::string size_of(const std::string& name) const {
    struct stat st;
    stat((area + "/" + name).c_str(), &st);
    char field[16];
    std::snprintf(field, sizeof field, "%7lld", static_cast<long long>(st.st_size));
    return field;
  }

  // In the order in which --list sorts the names, by bytes: capitals before small letters. Each
  // entry tries one difficulty, such as a text that begins like a date column, a text of 54
  // characters against a line of 45, a blank in the name, no description, and a name that is not
  // ASCII. PROG.ZIP is the plain case.
  const std::vector<std::pair<std::string, std::string>> kArchives = {
      {"CAFE.ZIP", "Caf\x82 \x01 glyph"},
      {"DATED.ZIP", "12/24/96 A dated one"},
      {"LONG.ZIP", "A description that is longer than a PCBoard line of 45"},
      {"My Game.zip", "Blank in its name"},
      {"NODESC.ZIP", ""},
      {"PROG.ZIP", "A program"},
      {"caf\xC3\xA9.zip", "Its name in UTF-8"},
  };
  TempDir dir;
  const std::string area = dir / "area";
};

TEST_F(Layouts, EachLayoutIsWrittenAsItsReadersTakeIt) {
  const std::string date = "12-24-96";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // LONG.ZIP shows how the text is wrapped: up to "PCBoard" it has 43 characters, and " line"
  // would make 48, over the limit of 45, so the rest goes to a continuation line with its bar in
  // column 32. descript.ion uses one blank after the name and no padding. The last case has no
  // --cp437, and so gives UTF-8 and plain LF.
  const Case cases[] = {
      {{"--list", "--cp437"},
       "CAFE.ZIP     Caf\x82 \x01 glyph\r\n"
       "DATED.ZIP    12/24/96 A dated one\r\n"
       "LONG.ZIP     A description that is longer than a PCBoard line of 45\r\n"
       "\"My Game.zip\" Blank in its name\r\n"
       "NODESC.ZIP\r\n"
       "PROG.ZIP     A program\r\n"
       "caf\x82.zip     Its name in UTF-8\r\n"},
      {{"--list", "--format", "pcboard", "--cp437", "PROG.ZIP", "LONG.ZIP", "NODESC.ZIP"},
       // Columns 1-12 the name, 15-21 the size, 24-31 the date, from 34 the text.
       "PROG.ZIP      " + size_of("PROG.ZIP") + "  " + date + "  A program\r\n"
       "LONG.ZIP      " + size_of("LONG.ZIP") + "  " + date +
           "  A description that is longer than a PCBoard\r\n"
           "                               | line of 45\r\n"
       "NODESC.ZIP    " + size_of("NODESC.ZIP") + "  " + date + "\r\n"},
      {{"--list", "--format", "descript.ion", "--cp437", "My Game.zip", "PROG.ZIP", "CAFE.ZIP"},
       "\"My Game.zip\" Blank in its name\r\nPROG.ZIP A program\r\nCAFE.ZIP Caf\x82 \x01 glyph\r\n"},
      {{"--list", "--format", "descript.ion", "CAFE.ZIP"},
       "CAFE.ZIP Caf\xC3\xA9 \xE2\x98\xBA glyph\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    Result r = blurber(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Layouts, WhatALayoutCannotCarryIsWarnedOfOnceForAllArchivesOfAKind) {
  Result r = blurber({"--list", "--format", "pcboard", "--cp437"});
  EXPECT_EQ(r.status, 0) << "warnings only warn: " << r.err;
  // Both names in the last warning have fewer than 12 characters; one is there for its blank, the
  // other for its accented letter. The messages follow the locale and not --cp437, so that letter
  // is in UTF-8 here although the list itself holds the byte 0x82. One archive may appear under
  // several kinds, but each kind gives a single line.
  EXPECT_EQ(r.err,
            "blurber: 1 archive whose description begins with what readers take for a size or "
            "a date: DATED.ZIP; listed all the same\n"
            "blurber: 1 archive whose description is longer than a PCBoard line of 45 "
            "characters: the rest is on continuation lines, which not every reader joins: "
            "LONG.ZIP; listed all the same\n"
            "blurber: 2 archives whose name has more than 12 characters, or one other than ASCII "
            "letters, digits and _-!#., which readers of this layout do not take (--format "
            "descript.ion carries it): My Game.zip, caf\xC3\xA9.zip; listed all the same\n");
  Result ion = blurber({"--list", "--format", "descript.ion", "--cp437"});
  EXPECT_EQ(ion.err, "") << "descript.ion carries every name and text";
}

TEST_F(Layouts, AListReadBackChangesNothingInEveryLayout) {
  // What makes this hard differs by layout: with pcboard, LONG.ZIP has to be joined again from two
  // lines, and DATED.ZIP's text begins with a date right after the real date column. In files.bbs
  // that same date follows the name directly and still must be kept as text.
  for (const char* format : {"files.bbs", "pcboard", "descript.ion"}) {
    for (bool cp437 : {true, false}) {
      SCOPED_TRACE(std::string(format) + (cp437 ? " --cp437" : ""));
      std::vector<std::string> list_args = {"--list", "--format", format};
      std::vector<std::string> from_args = {"--from", "-"};
      if (cp437) {
        list_args.push_back("--cp437");
        // Inserted after the first element, which gives "--from --cp437 -": the option comes
        // before the file's name. Reading has to use the same character set as the list was
        // written in.
        from_args.insert(from_args.begin() + 1, "--cp437");
      }
      Result listed = blurber(list_args);
      ASSERT_EQ(listed.status, 0) << listed.err;
      Result back = blurber(from_args, listed.out);
      EXPECT_EQ(back.status, 0) << back.err;
      // Six of the seven archives have a description and NODESC.ZIP has none; any loss in the
      // layout would turn up as a described or a failed line.
      EXPECT_EQ(back.err, "blurber: 0 described, 6 unchanged, 1 without a description, 0 failed\n");
    }
  }
}

}  // namespace

namespace {

TEST_F(Layouts, PcboardCarriesEveryLineOfFileIdDizWithDiz) {
  // The first and last lines are the top and bottom of a box in code page 437 and have no text, so
  // they are dropped; the byte 0xBA at both ends of the other lines is the box's side and is
  // stripped. The second text has 43 characters and fits a PCBoard line of 45 without a wrap.
  harness::make_zip(area, "DIZ.ZIP",
                    {{"FILE_ID.DIZ", "\xC9\xCD\xCD\xBB\r\n\xBA Great tool v2 \xBA\r\n"
                                     "\xBA Does many things, all of them well and fast \xBA\r\n"
                                     "\xC8\xCD\xCD\xBC\r\n"}});
  // SetUp dated only the archives it made, so this later one needs the same time for its date
  // column to be predictable.
  const struct timespec times[2] = {{851385600, 0}, {851385600, 0}};
  utimensat(AT_FDCWD, (area + "/DIZ.ZIP").c_str(), times, 0);
  Result r = blurber({"--list", "--diz", "--format", "pcboard", "--cp437", "DIZ.ZIP"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "DIZ.ZIP       " + size_of("DIZ.ZIP") +
                       "  12-24-96  Great tool v2\r\n"
                       "                               | Does many things, all of them well and fast\r\n");
  // The other layouts take its first line only.
  EXPECT_EQ(blurber({"--list", "--diz", "--cp437", "DIZ.ZIP"}).out, "DIZ.ZIP      Great tool v2\r\n");
}

}  // namespace

namespace {

// What the second independent check found: names that begin a comment or
// a continuation line, a wrap inside a word, one archive under two links.
TEST_F(Layouts, NamesAndTextsThatReadersWouldMisreadAreQuotedOrWarnedOf) {
  // In a file list ";" begins a comment, and "|" or "+" after blanks a continuation, so a name
  // that starts with one of them is at risk of being lost when the list is read. The quotes are
  // looked for on two of the names; the count after reading back covers all three.
  for (const char* name : {";c.zip", "|z.zip", "+p.zip"}) {
    harness::make_zip(area, "t.zip", {{"desc.sdi", std::string("For ") + name}});
    ASSERT_EQ(rename((area + "/t.zip").c_str(), (area + "/" + name).c_str()), 0);
  }
  // One word of 53 characters: short enough for the limit of 60 on a description, too long for a
  // PCBoard line of 45, and with no blank to wrap at.
  harness::make_zip(area, "URL.ZIP", {{"desc.sdi", "https://example.com/a/very/long/path/to/the/file.html"}});
  for (const char* format : {"files.bbs", "descript.ion", "pcboard"}) {
    SCOPED_TRACE(format);
    Result listed = blurber({"--list", "--format", format, "--cp437"});
    EXPECT_NE(listed.out.find("\";c.zip\""), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\"|z.zip\""), std::string::npos) << listed.out;
    Result back = blurber({"--from", "--cp437", "-"}, listed.out);
    if (std::string(format) == "pcboard") {
      // A word longer than a line is not cut: the line goes on, warned of.
      EXPECT_NE(listed.out.find("  https://example.com/a/very/long/path/to/the/file.html\r\n"),
                std::string::npos)
          << listed.out;
      EXPECT_NE(listed.err.find("whose description is longer than a PCBoard line"),
                std::string::npos)
          << listed.err;
    }
    // SetUp's 7 archives and the 4 made here are 11; NODESC.ZIP is the one without a description,
    // which leaves 10 unchanged.
    EXPECT_EQ(back.err, "blurber: 0 described, 10 unchanged, 1 without a description, 0 failed\n");
  }
}

TEST_F(Layouts, OneArchiveUnderTwoLinksIsNamedOnce) {
  // A hard link is no symbolic link and has an ordinary name in this directory, so neither of
  // those checks can refuse it. Only comparing the files themselves shows that both names are one
  // archive.
  ASSERT_EQ(link((area + "/PROG.ZIP").c_str(), (area + "/OTHER.ZIP").c_str()), 0);
  Result r = blurber({"--from", "-"}, "PROG.ZIP First text\nOTHER.ZIP Second text\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("line 2: OTHER.ZIP: it names the same archive as line 1"), std::string::npos)
      << r.err;
  EXPECT_EQ(harness::unzip_p(area + "/PROG.ZIP", "desc.sdi"), "First text");
}

TEST_F(Layouts, ADryRunThatCannotWriteItsLinesSaysSo) {
  // Writes to /dev/full fail with ENOSPC, which gives a full disk without mounting one.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  harness::RunOptions options;
  options.cwd = area;
  options.input = "PROG.ZIP Another text\n";
  options.env = harness::test_env("C.UTF-8");
  // A shell is needed for the redirection. Standard error is not redirected, so the message can
  // still be read, and the shell's status is that of blurber, its only command. The program's path
  // goes in unquoted and therefore must not hold blanks.
  const Result r = harness::run({"/bin/sh", "-c", harness::program("blurber") +
                                                      " --from --dry-run - > /dev/full"},
                                options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("blurber: cannot write what would change: No space left on device"),
            std::string::npos)
      << r.err;
}

}  // namespace

namespace {

// A list on a terminal: no byte of it steers the terminal, whatever the
// archives hold.
TEST(ListOnATerminal, NoControlByteReachesIt) {
  TempDir dir;
  // 0x9B is an escape introducer by itself on terminals that take 8-bit controls, so looking for
  // ESC alone would not be enough. The literal is split before "1m" because the digit would
  // otherwise become part of the hex escape.
  harness::make_zip(dir.path(), "CTRL.ZIP", {{"desc.sdi", "esc\x1b[31m red \x9b" "1m"}});
  for (const char* lang : {"C", "C.UTF-8"}) {
    for (bool cp437 : {false, true}) {
      SCOPED_TRACE(std::string(lang) + (cp437 ? " --cp437" : ""));
      std::vector<std::string> argv = {harness::program("blurber"), "--list"};
      if (cp437) argv.push_back("--cp437");
      // The pseudo-terminal is the point of the test: blurber's output goes to a terminal here,
      // while the other tests of this file read it through the harness's run functions. The
      // --cp437 case matters most, as that option otherwise passes stored bytes on as they are.
      harness::PtySession pty(argv, dir.path(), harness::test_env(lang));
      EXPECT_TRUE(pty.expect("CTRL.ZIP")) << pty.screen();
      EXPECT_EQ(pty.wait(), 0);
      EXPECT_EQ(pty.screen().find('\x1b'), std::string::npos) << pty.screen();
      EXPECT_EQ(pty.screen().find('\x9b'), std::string::npos) << pty.screen();
    }
  }
}

}  // namespace

namespace {

// FILE_ID.DIZ files drawn with ANSI and framed art: --list --diz lists
// their text, and --from stores it, with no ESC byte in either.
TEST(DizAsText, ListsAndStoresTextOnlyWithNoEscape) {
  TempDir dir;
  // ANSI.ZIP has colour sequences around its text. ART.ZIP's first line is nothing but block
  // characters once its colours are gone, so the second line is taken. FRAMED.ZIP loses its border
  // line and the bars beside the text. LONECR.ZIP has a CR without LF, which must end the line, or
  // "Shareware" would be joined to the text.
  const struct {
    const char* archive;
    std::string diz, listed;
  } cases[] = {
      {"ANSI.ZIP", "\x1b[1;33mArchiver Deluxe 1992\x1b[0m\r\nMore\r\n", "Archiver Deluxe 1992"},
      {"ART.ZIP", "\x1b[0;30;47m\xdc\xdc\xdc\xdc\x1b[0m\r\n\x1b[36mA tool\x1b[0m\r\n", "A tool"},
      {"FRAMED.ZIP", "+----------------------+\r\n| Compiler Deluxe 1994 |\r\n", "Compiler Deluxe 1994"},
      {"LONECR.ZIP", "norton\rShareware\r", "norton"},
  };
  for (const auto& c : cases) harness::make_zip(dir.path(), c.archive, {{"FILE_ID.DIZ", c.diz}});
  harness::RunOptions options;
  options.cwd = dir.path();
  options.env = harness::test_env("C.UTF-8");
  const Result list = harness::run({harness::program("blurber"), "--list", "--diz"}, options);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "ANSI.ZIP     Archiver Deluxe 1992\n"
            "ART.ZIP      A tool\n"
            "FRAMED.ZIP   Compiler Deluxe 1994\n"
            "LONECR.ZIP   norton\n");
  // The list is passed on unedited, so what --from stores shows that the cleaned text survives the
  // way through the list. Each archive had only a FILE_ID.DIZ, so the desc.sdi read below can have
  // come from nowhere else.
  write_file(dir / "FILES.BBS", list.out);
  const Result from = harness::run({harness::program("blurber"), "--from", "FILES.BBS"}, options);
  EXPECT_EQ(from.status, 0) << from.err;
  for (const auto& c : cases)
    EXPECT_EQ(harness::unzip_p(dir / c.archive, "desc.sdi"), c.listed) << c.archive;
}

}  // namespace
