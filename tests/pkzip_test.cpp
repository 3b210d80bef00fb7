// The stand-in pkzip on its own, its archives read by Info-ZIP unzip.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::read_file;
using harness::Result;
using harness::TempDir;
using harness::write_file;

Result pkzip(const std::string& cwd, const std::vector<std::string>& args) {
  return harness::run_program("pkzip", cwd, args);
}

// Reads the two bytes at `at`, low byte first, as ZIP stores its numbers: 0x14 0x00 gives 20. Both
// bytes must lie within `b`, which is not checked. The casts keep a byte of 0x80 or more from
// turning negative where char is signed and filling the upper bits.
unsigned u16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

TEST(Pkzip, ReplacesTheMemberInAnyLetterCase) {
  TempDir dir;
  harness::make_zip(dir.path(), "t.zip", {{"DESC.SDI", "old"}, {"a.txt", "keep"}});
  write_file(dir / "desc.sdi", "new");
  Result r = pkzip(dir.path(), {"-a", "-k", "T", "desc.sdi"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "") << "silent on success";
  // One desc.sdi and no DESC.SDI: the old member was replaced, not joined by a second one, and the
  // new name is spelled as the file's.
  EXPECT_EQ(harness::zip_members(dir / "t.zip"), (std::vector<std::string>{"a.txt", "desc.sdi"}));
  EXPECT_EQ(harness::unzip_p(dir / "t.zip", "desc.sdi"), "new");
  EXPECT_EQ(harness::unzip_p(dir / "t.zip", "a.txt"), "keep");
  EXPECT_TRUE(harness::unzip_t(dir / "t.zip"));
}

TEST(Pkzip, KeepsTheModificationTimeWithKAndThePermissionsAlways) {
  for (bool keep : {true, false}) {
    TempDir dir;
    harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}});
    chmod((dir / "t.zip").c_str(), 0640);
    // A time in 2001, far enough back that an update without -k is sure to leave a later one.
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, (dir / "t.zip").c_str(), old_times, 0);
    write_file(dir / "desc.sdi", "d");
    std::vector<std::string> args = {"-a", "t.zip", "desc.sdi"};
    if (keep) args.insert(args.begin(), "-k");
    ASSERT_EQ(pkzip(dir.path(), args).status, 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "t.zip").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (keep) EXPECT_EQ(st.st_mtime, 1000000000);
    else EXPECT_GT(st.st_mtime, 1000000000);
  }
}

TEST(Pkzip, UpdatesAnArchiveThroughALinkAndKeepsTheLink) {
  TempDir dir;
  mkdir((dir / "store").c_str(), 0755);
  harness::make_zip(dir / "store", "real.zip", {{"a.txt", "a"}});
  ASSERT_EQ(symlink("store/real.zip", (dir / "t.zip").c_str()), 0);
  write_file(dir / "desc.sdi", "via link");
  ASSERT_EQ(pkzip(dir.path(), {"-a", "-k", "T", "desc.sdi"}).status, 0);
  struct stat st;
  // lstat looks at t.zip itself. Renaming a new copy over that name would leave a regular file
  // here and real.zip without the new member.
  ASSERT_EQ(lstat((dir / "t.zip").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(harness::unzip_p(dir / "store/real.zip", "desc.sdi"), "via link");
}

TEST(Pkzip, WithNItRefusesAnArchiveThatIsALink) {
  TempDir dir;
  mkdir((dir / "store").c_str(), 0755);
  harness::make_zip(dir / "store", "real.zip", {{"a.txt", "a"}});
  const std::string before = read_file(dir / "store/real.zip");
  ASSERT_EQ(symlink("store/real.zip", (dir / "t.zip").c_str()), 0);
  write_file(dir / "desc.sdi", "via link");
  // The same link as in the test above, which pkzip followed there; -n alone makes the difference.
  Result r = pkzip(dir.path(), {"-a", "-k", "-n", "t.zip", "desc.sdi"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("is a symbolic link, which pkzip -n does not follow"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "store/real.zip"), before);
  // A plain name is updated as without -n.
  ASSERT_EQ(pkzip(dir / "store", {"-a", "-k", "-n", "real.zip", "../desc.sdi"}).status, 0);
  // Given as ../desc.sdi, the file is stored under its last part alone.
  EXPECT_EQ(harness::unzip_p(dir / "store/real.zip", "desc.sdi"), "via link");
}

// Whatever the reason for refusing, the outcome has one form: a failing status, a single line on
// standard error that starts with the program's name, the archive byte for byte as it was, and no
// other file in the directory.
TEST(Pkzip, RefusesAndChangesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int mode;
    bool damage;
  };
  // Root may open a file of mode 0444 for writing, so when the tests run as root the first case
  // holds only if pkzip heeds the mode itself.
  const Case cases[] = {
      {"a read-only archive", {"-a", "-k", "t", "desc.sdi"}, 0444, false},
      {"a damaged archive", {"-a", "-k", "t", "desc.sdi"}, 0644, true},
      {"an unknown option", {"-x", "t", "desc.sdi"}, 0644, false},
      {"no file named", {"-a", "t"}, 0644, false},
      {"a missing file", {"-a", "t", "nothere"}, 0644, false},
      {"a missing archive", {"-a", "other", "desc.sdi"}, 0644, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}, {"b.txt", "b"}});
    std::string bytes = read_file(dir / "t.zip");
    if (c.damage) {
      // Garble the central directory's record of the first member's offset.
      const std::size_t central = bytes.find("PK\x01\x02");
      ASSERT_NE(central, std::string::npos);
      // Byte 42 of a central record is the low byte of the local header's offset: 0 becomes 127.
      // `bytes` keeps the damage, so the comparison below is with the damaged archive.
      bytes[central + 42] = '\x7f';
      write_file(dir / "t.zip", bytes);
    }
    chmod((dir / "t.zip").c_str(), static_cast<mode_t>(c.mode));
    write_file(dir / "desc.sdi", "d");
    Result r = pkzip(dir.path(), c.args);
    EXPECT_NE(r.status, 0) << c.what;
    // Counting line ends also catches a message that is not ended by one.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("pkzip: ", 0), 0u) << c.what;
    EXPECT_EQ(read_file(dir / "t.zip"), bytes) << c.what;
    EXPECT_EQ(harness::list_dir(dir.path()), (std::vector<std::string>{"desc.sdi", "t.zip"}))
        << c.what << ": no temporary file left";
  }
}

TEST(Pkzip, WritesAMemberThatDosEraUnzippersRead) {
  TempDir dir;
  harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}});
  write_file(dir / "desc.sdi", "A description of sixty characters or so, for the header test");
  ASSERT_EQ(pkzip(dir.path(), {"-a", "-k", "T.ZIP", "desc.sdi"}).status, 0);
  const std::string b = read_file(dir / "t.zip");

  // Walks the local headers by their signature; the name starts 30 bytes in. Comparing 8 bytes
  // would also accept a longer name beginning with desc.sdi, which the name length check at offset
  // 26 rules out.
  std::size_t local = std::string::npos;
  for (std::size_t at = b.find("PK\x03\x04"); at != std::string::npos; at = b.find("PK\x03\x04", at + 4))
    if (b.compare(at + 30, 8, "desc.sdi") == 0) local = at;
  ASSERT_NE(local, std::string::npos);
  // The field holds ten times the version: 20 is 2.0, enough for deflate, while ZIP64 asks for 45.
  EXPECT_LE(u16(b, local + 4), 20u) << "version needed";
  // Bit 3 says that the CRC and sizes follow the data; clear, they stand in this header, where a
  // reader going from the front finds them.
  EXPECT_EQ(u16(b, local + 6) & 0x0008, 0u) << "no data descriptor";
  EXPECT_TRUE(u16(b, local + 8) == 0 || u16(b, local + 8) == 8) << "stored or deflated";
  // Months and days count from 1 in this field, so 0 is no date at all.
  EXPECT_NE(u16(b, local + 12), 0u) << "an MS-DOS date";
  EXPECT_EQ(u16(b, local + 26), 8u);
  EXPECT_EQ(u16(b, local + 28), 0u) << "no extra field";

  // The central directory repeats these fields at other offsets, with the name 46 bytes in, and
  // unzippers that start from it see only this copy, so both are checked.
  std::size_t central = std::string::npos;
  for (std::size_t at = b.find("PK\x01\x02"); at != std::string::npos; at = b.find("PK\x01\x02", at + 4))
    if (b.compare(at + 46, 8, "desc.sdi") == 0) central = at;
  ASSERT_NE(central, std::string::npos);
  EXPECT_LE(u16(b, central + 6), 20u) << "version needed";
  EXPECT_EQ(u16(b, central + 8) & 0x0008, 0u);
  EXPECT_EQ(u16(b, central + 30), 0u) << "no extra field";
  EXPECT_EQ(b.find("PK\x06\x06"), std::string::npos) << "no ZIP64 end record";
}

TEST(Pkzip, AnUntouchedMemberKeepsATimeTheClockSkipped) {
  // 02:30 on 28 March 2021 never happened in Berlin: the clocks went from
  // 02:00 to 03:00.  The member's stored time is not ours to correct.
  TempDir dir;
  // zipfile stores the given fields as they are, without passing them through a clock, so it can
  // write a time that no file could have in that zone.
  Result made = harness::shell(
      dir.path(),
      "python3 -c \"import zipfile; z = zipfile.ZipFile('t.zip', 'w'); "
      "z.writestr(zipfile.ZipInfo('clock.txt', (2021, 3, 28, 2, 30, 0)), 'tick'); z.close()\"");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string before = read_file(dir / "t.zip");
  write_file(dir / "desc.sdi", "Berlin");
  harness::RunOptions berlin;
  // pkzip itself runs in the Berlin zone; in UTC the time exists, and a conversion there and back
  // would go unnoticed.
  berlin.env = harness::test_env("C", {"TZ=Europe/Berlin"});
  ASSERT_EQ(harness::run_program("pkzip", dir.path(), {"-a", "-k", "t", "desc.sdi"}, berlin).status, 0);
  const std::string after = read_file(dir / "t.zip");
  // The first central record is clock.txt's in both archives, as the new member is added after it.
  const std::size_t was = before.find("PK\1\2"), is = after.find("PK\1\2");
  ASSERT_NE(is, std::string::npos);
  // Hours sit above bit 11 and minutes above bit 5: 02:30 is 2 * 2048 + 30 * 32 = 5056, and moved
  // on to 03:30 it would be 7104.
  EXPECT_EQ(u16(after, is + 12), u16(before, was + 12)) << "time";
  EXPECT_EQ(u16(after, is + 14), u16(before, was + 14)) << "date";
  // 46 fixed bytes and the 9 of "clock.txt". They include the local header's offset, so the member
  // must not have moved either.
  EXPECT_EQ(after.compare(is, 46 + 9, before, was, 46 + 9), 0) << "the whole record";
  Result listed = harness::run({"/usr/bin/unzip", "-Z", "-T", dir / "t.zip", "clock.txt"}, berlin);
  EXPECT_NE(listed.out.find("20210328.023000"), std::string::npos) << listed.out;
}

// A name can come from a stranger's upload, and printed raw its bytes could command the terminal.
// The literal below is split after \x9b because a hex escape takes in every hex digit that
// follows, here the 2 of "2J".
TEST(Pkzip, NamesFromOutsideReachTheTerminalWithoutTheirControlBytes) {
  TempDir dir;
  // ESC and BEL, and a C1 CSI (0x9B) both raw and encoded in UTF-8.
  const std::string name = "x\033]0;PWN\a\x9b" "2J\xc2\x9b" "2J.zip";
  harness::make_zip(dir.path(), name, {{"a.txt", "a"}});
  write_file(dir / (name), read_file(dir / name) + "unlisted");  // refused by pkzip
  write_file(dir / "desc.sdi", "d");
  // Three ways to make a message show a name: an archive that is refused, one that does not exist,
  // and a member that is not in the archive.
  const struct {
    const char* program;
    std::vector<std::string> args;
  } runs[] = {{"pkzip", {"-a", name, "desc.sdi"}},
              {"pkzip", {"-a", "x\033]0;\x9bnone", "desc.sdi"}},
              {"pkunzip", {name, "no\033[2J\x9bmember"}}};
  // In C.UTF-8 the pair C2 9B decodes to a control character, while in C each byte stands alone;
  // neither may let 9B through.
  for (const char* lang : {"C", "C.UTF-8"}) {
    for (const auto& run : runs) {
      SCOPED_TRACE(std::string(run.program) + " in " + lang);
      harness::RunOptions options;
      options.env = harness::test_env(lang);
      Result r = harness::run_program(run.program, dir.path(), run.args, options);
      const std::string said = r.out + r.err;
      EXPECT_NE(r.status, 0);
      for (char raw : {'\033', '\a', '\x9b'})
        EXPECT_EQ(said.find(raw), std::string::npos) << said;
      // Control bytes come out as a backslash and three octal digits: ESC, 27, as \033 and 0x9B,
      // 155, as \233.
      EXPECT_NE(said.find("x\\033]0;"), std::string::npos) << said;
      EXPECT_NE(said.find("\\233"), std::string::npos) << said;
    }
  }
}

TEST(Pkzip, APrintableNameIsShownAsTheLocaleHasIt) {
  // The locale is taken only when a message shows a name: it must still be
  // the user's then.
  TempDir dir;
  const std::string name = "caf\xc3\xa9.zip";
  harness::make_zip(dir.path(), name, {{"a.txt", "a"}});
  write_file(dir / name, read_file(dir / name) + "unlisted");  // refused by pkzip
  write_file(dir / "desc.sdi", "d");
  // The two bytes of the accented letter are one printable character in UTF-8 and shown as such.
  // In C they are not printable and are escaped one by one: C3 as \303, A9 as \251.
  const struct {
    const char* lang;
    const char* shown;
  } cases[] = {{"C.UTF-8", "caf\xc3\xa9.zip"}, {"C", "caf\\303\\251.zip"}};
  for (const auto& c : cases) {
    for (const char* program : {"pkzip", "pkunzip"}) {
      SCOPED_TRACE(std::string(program) + " in " + c.lang);
      harness::RunOptions options;
      options.env = harness::test_env(c.lang);
      // Each program is given something it has to complain about by name: pkzip the archive with
      // bytes after its end, pkunzip a member that is not there.
      const std::vector<std::string> args =
          std::string(program) == "pkzip" ? std::vector<std::string>{"-a", name, "desc.sdi"}
                                          : std::vector<std::string>{name, "missing.txt"};
      Result r = harness::run_program(program, dir.path(), args, options);
      EXPECT_NE(r.status, 0);
      // Both streams are searched, since pkunzip's note on an absent member goes to standard
      // output.
      EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << r.out << r.err;
    }
  }
}

TEST(Pkzip, TakesAnEncryptedArchiveThatInfoZipStreamed) {
  // Streaming, Info-ZIP puts the time of the encryption header's check
  // bytes in the local CRC field, beside a data descriptor.
  TempDir dir;
  write_file(dir / "a.txt", "secret\n");
  // Through the pipe zip cannot seek back to fill in the CRC and sizes, so it writes them after
  // the data instead.
  ASSERT_EQ(harness::shell(dir.path(), "zip -q -P pw - a.txt | cat > E.ZIP && rm a.txt").status, 0);
  write_file(dir / "desc.sdi", "Open description");
  Result r = pkzip(dir.path(), {"-a", "-k", "E", "desc.sdi"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(harness::shell(dir.path(), "unzip -P pw -tq E.ZIP").status, 0);
  // With a data descriptor the password is checked against the member's time, not its CRC, so
  // a.txt opens only if its flag, time and data come through the update unchanged.
  EXPECT_EQ(harness::shell(dir.path(), "unzip -P pw -p E.ZIP a.txt").out, "secret\n");
  // The new member is stored unencrypted beside the encrypted one: it is read here with no
  // password given.
  EXPECT_EQ(harness::unzip_p(dir / "E.ZIP", "desc.sdi"), "Open description");
}

}  // namespace
