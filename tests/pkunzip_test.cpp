// The stand-in pkunzip on its own, on archives written by Info-ZIP zip.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::read_file;
using harness::Result;
using harness::TempDir;
using harness::write_file;

Result pkunzip(const std::string& cwd, const std::vector<std::string>& args) {
  return harness::run_program("pkunzip", cwd, args);
}

TEST(Pkunzip, FindsTheMemberIgnoringCaseAndDirectory) {
  struct Case {
    const char* what;
    std::string member;
  };
  // The member is zipped in `src` and the archive put in `dir`, so that `dir` holds t.zip alone
  // before pkunzip runs and the listing shows just what it added.
  for (const Case& c : {Case{"lower case", "desc.sdi"}, Case{"upper case", "DESC.SDI"},
                        Case{"in a directory", "sub/Desc.Sdi"}}) {
    TempDir dir;
    TempDir src;
    if (c.member.find('/') != std::string::npos) mkdir((src / "sub").c_str(), 0755);
    write_file(src / c.member, "the text");
    harness::RunOptions zip;
    zip.cwd = src.path();
    ASSERT_EQ(harness::run({"/usr/bin/zip", "-q", dir / "t.zip", c.member}, zip).status, 0);
    // "T" has to find t.zip, by extension and letter case, and the file is written under the name
    // asked for: DESC.SDI and sub/Desc.Sdi both come out as desc.sdi.
    Result r = pkunzip(dir.path(), {"T", "desc.sdi"});
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(read_file(dir / "desc.sdi"), "the text") << c.what;
    EXPECT_EQ(harness::list_dir(dir.path()), (std::vector<std::string>{"desc.sdi", "t.zip"}));
  }
}

TEST(Pkunzip, PrefersTheMemberOfTheWholeNameToOneInADirectory) {
  TempDir dir;
  mkdir((dir / "docs").c_str(), 0755);
  write_file(dir / "docs/desc.sdi", "in docs");
  write_file(dir / "desc.sdi", "at the top");
  harness::RunOptions zip;
  zip.cwd = dir.path();
  // docs/desc.sdi is named first, so taking the first member whose last part matches would give
  // "in docs".
  ASSERT_EQ(harness::run({"/usr/bin/zip", "-q", "t.zip", "docs/desc.sdi", "desc.sdi"}, zip).status, 0);
  // The source file has to go, since pkunzip refuses to write over an existing desc.sdi.
  unlink((dir / "desc.sdi").c_str());
  ASSERT_EQ(pkunzip(dir.path(), {"t", "desc.sdi"}).status, 0);
  EXPECT_EQ(read_file(dir / "desc.sdi"), "at the top");
}

TEST(Pkunzip, AnAbsentMemberIsNotedAndLeavesNoFile) {
  TempDir dir;
  harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}});
  Result r = pkunzip(dir.path(), {"t.zip", "desc.sdi"});
  EXPECT_NE(r.status, 0);
  // The note about the absent member is looked for on standard output, not on standard error.
  EXPECT_NE(r.out.find("desc.sdi"), std::string::npos);
  EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"t.zip"});
}

TEST(Pkunzip, NeverOverwritesAFileAndNeverWritesThroughALink) {
  TempDir dir;
  harness::make_zip(dir.path(), "t.zip", {{"desc.sdi", "from the archive"}});
  write_file(dir / "desc.sdi", "mine");
  EXPECT_NE(pkunzip(dir.path(), {"t", "desc.sdi"}).status, 0);
  EXPECT_EQ(read_file(dir / "desc.sdi"), "mine");
  unlink((dir / "desc.sdi").c_str());
  // The link dangles on purpose: an open that creates files and follows links would make
  // `elsewhere`.
  ASSERT_EQ(symlink("elsewhere", (dir / "desc.sdi").c_str()), 0);
  EXPECT_NE(pkunzip(dir.path(), {"t", "desc.sdi"}).status, 0);
  EXPECT_FALSE(harness::exists(dir / "elsewhere"));
}

TEST(Pkunzip, WritesAStoredLinkAsPlainDataAndSkipsADirectory) {
  TempDir dir;
  TempDir src;
  ASSERT_EQ(symlink("/etc/passwd", (src / "desc.sdi").c_str()), 0);
  harness::RunOptions zip;
  zip.cwd = src.path();
  // With -y zip stores the link itself, so the member's data is the target's path and not the
  // contents of the file it points to.
  ASSERT_EQ(harness::run({"/usr/bin/zip", "-q", "-y", dir / "t.zip", "desc.sdi"}, zip).status, 0);
  ASSERT_EQ(pkunzip(dir.path(), {"t", "desc.sdi"}).status, 0);
  struct stat st;
  // lstat does not follow a link, so one recreated by pkunzip would show here as a link and fail
  // the S_ISREG check.
  ASSERT_EQ(lstat((dir / "desc.sdi").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(dir / "desc.sdi"), "/etc/passwd");

  TempDir dir2;
  mkdir((src / "other").c_str(), 0755);
  mkdir((src / "other/desc.sdi").c_str(), 0755);
  zip.cwd = src / "other";
  // The trailing slash names the directory entry itself; its last part matches the name asked for,
  // yet it holds no data to extract.
  ASSERT_EQ(harness::run({"/usr/bin/zip", "-q", dir2 / "t.zip", "desc.sdi/"}, zip).status, 0);
  EXPECT_NE(pkunzip(dir2.path(), {"t", "desc.sdi"}).status, 0);
  EXPECT_EQ(harness::list_dir(dir2.path()), std::vector<std::string>{"t.zip"});
}

TEST(Pkunzip, ADamagedArchiveLeavesNoFile) {
  const std::string text(2000, 'x');
  struct Case {
    const char* what;
    void (*damage)(std::string&);
  };
  // Each damage is met at a different stage: the flipped byte is told only by the CRC, the cut
  // takes away the directory at the archive's end, and the last changes the low byte of the
  // compressed size, 2000 (0x07D0) becoming 1925 (0x0785).
  const Case cases[] = {
      {"one byte of the data flipped",
       [](std::string& b) {
         const std::size_t local = b.find("PK\x03\x04");
         const std::size_t extra = static_cast<unsigned char>(b[local + 28]) |
                                   static_cast<unsigned char>(b[local + 29]) << 8;
         // The data follows a 30-byte header, the 8 bytes of "desc.sdi" and the extra field, whose
         // length is read above from offset 28, low byte first. The fourth data byte turns from
         // 'x' (0x78) to 'y' (0x79).
         b[local + 30 + 8 + extra + 3] ^= 0x01;
       }},
      {"cut short", [](std::string& b) { b.resize(b.size() / 2); }},
      {"central directory garbled",
       [](std::string& b) { b[b.find("PK\x01\x02") + 20] ^= 0x55; }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    harness::RunOptions zip;
    zip.cwd = dir.path();
    write_file(dir / "desc.sdi", text);
    // -0 stores without compression, so the bytes in the archive are the text itself and the flip
    // changes one character while all lengths stay right.
    ASSERT_EQ(harness::run({"/usr/bin/zip", "-q", "-0", "t.zip", "desc.sdi"}, zip).status, 0);
    unlink((dir / "desc.sdi").c_str());
    std::string bytes = read_file(dir / "t.zip");
    c.damage(bytes);
    write_file(dir / "t.zip", bytes);
    Result r = pkunzip(dir.path(), {"t", "desc.sdi"});
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_NE(r.err, "") << c.what;
    EXPECT_EQ(read_file(dir / "t.zip"), bytes) << c.what;
    // Data may already have been written out when a wrong CRC is noticed; none of it may remain.
    EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"t.zip"}) << c.what;
  }
}

}  // namespace
