// The rules by which pkzip and pkunzip read an archive's layout and check
// its local headers, on archives built byte by byte.
#include "archivers/archive_layout.h"
#include "archivers/little_endian.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "services/unique_fd.h"
#include "tests/harness.h"

namespace {

// Appends the low `bytes` bytes of `v`, lowest first, as ZIP stores its numbers: put(b, 4096, 2)
// adds 0x00, 0x10. Higher bytes are dropped without notice, so a value must fit its field. `bytes`
// may be at most 8, the width of `v`.
void put(std::string& b, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b += static_cast<char>(v >> (8 * i));
}

// What build needs to know of one member. The cases below fill it by position, so the order of the
// fields matters: a new one belongs at the end.
struct Member {
  std::string name;
  std::string data;
  // Not computed from `data`: the layout checks compare the local header's copy with the
  // directory's, so any number serves as long as both agree.
  std::uint32_t crc = 0x12345678;
  bool descriptor = false;       // bit 3, with the local CRC and sizes as below
  bool zero_local_crc = false;   // each may be zero in the local header
  bool zero_local_sizes = false;
  bool signed_descriptor = true;
  // Goes into the local header alone. The directory record gets method 0 whatever stands here, so
  // a value of 8 makes the two disagree.
  std::uint16_t local_method = 0;
};

// An archive of `members`, stored, with `gap` bytes after the first one.
std::string build(const std::vector<Member>& members, std::size_t gap = 0,
                  const std::string& tail = "") {
  // The records are gathered in `directory` while the members go into `b`, and are appended once
  // the last member is written, since the directory follows the members' bytes.
  std::string b, directory;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    // Taken before the local header is written, for the record's offset field. Members "a" and "b"
    // of 4 data bytes each start at 0 and 35 (30 header bytes, 1 of name, 4 of data), or at 0 and
    // 4131 with a gap of 4096.
    const std::size_t offset = b.size();
    b += "PK\3\4";
    put(b, 20, 2);
    put(b, m.descriptor ? 8 : 0, 2);
    put(b, m.local_method, 2);
    put(b, 0, 4);
    put(b, m.zero_local_crc ? 0 : m.crc, 4);
    put(b, m.zero_local_sizes ? 0 : m.data.size(), 4);
    put(b, m.zero_local_sizes ? 0 : m.data.size(), 4);
    put(b, m.name.size(), 2);
    put(b, 0, 2);
    b += m.name + m.data;
    // The descriptor holds the true CRC and sizes even when the local header has zeros. It takes
    // 16 bytes with its signature and 12 without, and the next member starts right after it.
    if (m.descriptor) {
      // The last byte is written in hex because 8 is not an octal digit.
      if (m.signed_descriptor) b += "PK\7\x08";
      put(b, m.crc, 4);
      put(b, m.data.size(), 4);
      put(b, m.data.size(), 4);
    }
    // No record covers these bytes. Later offsets come from b.size(), so they account for the gap
    // and the archive stays readable.
    if (i == 0) b += std::string(gap, 'g');
    // A record is 46 bytes and the name. Tests below patch it by position: compressed size at 20,
    // name length at 28, comment length at 32, local header offset at 42, name at 46.
    directory += "PK\1\2";
    put(directory, 20, 2);
    put(directory, 20, 2);
    put(directory, m.descriptor ? 8 : 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, m.crc, 4);
    put(directory, m.data.size(), 4);
    put(directory, m.data.size(), 4);
    put(directory, m.name.size(), 2);
    // The lengths of the extra field and the comment, and the disk number. With both lengths 0,
    // the next record starts 46 bytes plus the name's length further on.
    put(directory, 0, 6);
    put(directory, 0, 2 + 4);
    put(directory, offset, 4);
    directory += m.name;
  }
  const std::size_t directory_offset = b.size();
  b += directory;
  // The end record is 22 bytes. Tests below patch or read its disk numbers at 4 and 6, the member
  // count at 10, the directory's size at 12 and its offset at 16, and the comment length in its
  // last two bytes.
  b += "PK\5\6";
  put(b, 0, 4);
  put(b, members.size(), 2);
  put(b, members.size(), 2);
  put(b, directory.size(), 4);
  put(b, directory_offset, 4);
  put(b, 0, 2);
  // The comment length above is 0, so `tail` lies outside the end record: padding or stray bytes,
  // not a comment.
  return b + tail;
}

// check_rewrite from the start: every member checked.
std::string check_all(const std::string& b) {
  // Gives the reader's reason if the layout cannot be read, else that of check_rewrite, so a
  // caller sees one string for both steps.
  ArchiveLayout layout;
  if (std::string why = read_layout(bytes_of_memory(b), layout); !why.empty()) return why;
  std::vector<MemberExtent> rewritten;
  return check_rewrite(bytes_of_memory(b), layout, 0, rewritten);
}

// check_rewrite from `offset`.
std::string check_from(const std::string& b, const ArchiveLayout& layout, std::uint64_t offset) {
  // `layout` must have been read from this same `b`. It is passed in so that one layout can be
  // checked from several offsets.
  std::vector<MemberExtent> rewritten;
  return check_rewrite(bytes_of_memory(b), layout, offset, rewritten);
}

// Each case's member stands first with "b" directly behind it, so its end must be found exactly: a
// few bytes too many would overlap "b", too few would leave bytes unlisted.
TEST(ArchiveLayout, LocalHeadersAgreeByTheFormatsRule) {
  struct Case {
    const char* what;
    Member member;
    const char* result;  // "" or a part of the reason
  };
  // After name, data and CRC come the descriptor flag, zero local CRC, zero local sizes, signed
  // descriptor and local method. The descriptor without a signature ends at 30 + 1 + 4 + 12 = 47,
  // where "b" starts; counting 16 bytes for it would give 51.
  const Case cases[] = {
      {"plain", {"a", "data"}, ""},
      {"descriptor with CRC and sizes in the local header", {"a", "data", 7, true}, ""},
      {"descriptor, all three zero", {"a", "data", 7, true, true, true}, ""},
      {"descriptor, CRC zero only", {"a", "data", 7, true, true, false}, ""},
      {"descriptor without its signature", {"a", "data", 7, true, true, true, false}, ""},
      {"zero sizes without the descriptor flag", {"a", "data", 7, false, false, true},
       "another CRC or size"},
      {"another method", {"a", "data", 7, false, false, false, true, 8}, "another method"},
  };
  for (const Case& c : cases) {
    const std::string why = check_all(build({c.member, {"b", "more"}}));
    if (*c.result == '\0') EXPECT_EQ(why, "") << c.what;
    else EXPECT_NE(why.find(c.result), std::string::npos) << c.what << ": " << why;
  }
}

TEST(ArchiveLayout, UnlistedBytesAreCountedWhereTheUpdateRewrites) {
  // The first member ends at 35 and the second starts at 4131. The 4,096 bytes between them belong
  // to no record.
  const std::string gap = build({{"a", "1111"}, {"b", "2222"}}, 4096);
  ArchiveLayout layout;
  ASSERT_EQ(read_layout(bytes_of_memory(gap), layout), "");
  // rfind with position 0 matches at the start alone, so this asks that the reason begin with
  // these words.
  EXPECT_EQ(check_from(gap, layout, 0).rfind(
                "it holds 4,096 bytes that its directory does not list; not changed", 0),
            0u);
  // From the second member on, the gap stays before the change.
  EXPECT_EQ(check_from(gap, layout, layout.members[1].offset), "");

  // read_layout accepts the archive in spite of the three stray bytes; it is check_rewrite that
  // refuses, since a rewrite would drop them.
  const std::string tail = build({{"a", "1"}}, 0, "xyz");
  ASSERT_EQ(read_layout(bytes_of_memory(tail), layout), "");
  EXPECT_NE(check_from(tail, layout, layout.members[0].offset).find("3 bytes"),
            std::string::npos);

  // Zeros or Ctrl-Z after the end record are padding, and dropped; a mix is not.
  const struct {
    // The mixed case gives its length because a plain literal would end at its first zero byte and
    // leave an empty string.
    std::string after;
    bool padding;
  } pads[] = {{std::string(8, '\0'), true},
              {std::string(128, '\x1A'), true},
              {std::string("\0\0\x1A\0", 4), false}};
  for (const auto& pad : pads) {
    const std::string padded = build({{"a", "1"}}, 0, pad.after);
    // The same `layout` is filled again for each archive, so nothing of an earlier read may
    // remain: the mixed case expects a padding of 0 right after one of 128.
    ASSERT_EQ(read_layout(bytes_of_memory(padded), layout), "");
    EXPECT_EQ(layout.padding, pad.padding ? pad.after.size() : 0u);
    EXPECT_EQ(check_from(padded, layout, layout.members[0].offset).empty(), pad.padding);
  }
}

TEST(ArchiveLayout, TheRewriteStartsAtTheFirstMemberThatGoesOrAfterTheLast) {
  // The members start at 0, 35 and 92, and the directory at 124. The second takes 30 + 8 + 3 bytes
  // and a 16-byte descriptor, 57 in all.
  const std::string b = build({{"a", "1111"}, {"desc.sdi", "old", 9, true}, {"c", "3"}});
  ArchiveLayout layout;
  ASSERT_EQ(read_layout(bytes_of_memory(b), layout), "");
  std::uint64_t from = 0;
  std::vector<bool> replaced;
  ASSERT_EQ(rewrite_offset(bytes_of_memory(b), layout, {"DESC.SDI"}, replaced, from), "");
  // The rewrite starts at 35. "c" behind it is moved but kept, so its flag below stays false.
  EXPECT_EQ(from, layout.members[1].offset);
  EXPECT_EQ(replaced, (std::vector<bool>{false, true, false})) << "in any letter case";
  // No member has this name, so the update only adds and starts at 124. `replaced` still holds a
  // true flag from the call before, which this one must clear.
  ASSERT_EQ(rewrite_offset(bytes_of_memory(b), layout, {"file_id.diz"}, replaced, from), "");
  EXPECT_EQ(from, layout.directory_offset) << "the end of the last member";
  EXPECT_EQ(replaced, (std::vector<bool>{false, false, false}));
}

// The check with the first pass's scan gives what the check alone gives:
// where it can skip its own pass, and where it must not.
// An update's names and the archive it puts them in.
struct ScanCase {
  // `names` holds views, which the literals given in scan_cases keep valid; `archive` owns its
  // bytes.
  const char* what;
  std::string archive;
  std::vector<std::string_view> names;
};

// Archives whose rewrite point, and what the pass over the directory
// finds, differ: adding, replacing, moving, overlapping, empty.
std::vector<ScanCase> scan_cases() {
  // `member` must name a member of the archive, as the search ends only at a match.
  auto grown = [](std::string b, const char* member, std::uint32_t compressed) {
    // The named member's record given a compressed size that reaches past
    // the members after it.
    std::size_t at = b.find("PK\1\2");
    while (b.compare(at + 46, std::strlen(member), member) != 0) at = b.find("PK\1\2", at + 4);
    // Changes the directory record alone; the local header keeps the true size. With 9 for "a",
    // its data seems to reach 30 + 1 + 9 = 40, past "desc.sdi" at 35. With 4000 for "b", it seems
    // to reach 4066, past the end of the file.
    for (int i = 0; i < 4; ++i) b[at + 20 + i] = static_cast<char>(compressed >> (8 * i));
    return b;
  };
  // With two that go between others, the members start at 0, 35, 76, 109 and 152. The rewrite
  // starts at 35, and "b" and "c" are kept but move. In the last case the first member goes too,
  // so the rewrite starts at 0 with no member before it.
  return {
      {"adding", build({{"a", "1111"}, {"b", "2222"}}), {"desc.sdi"}},
      {"replacing the last", build({{"a", "1111"}, {"desc.sdi", "old"}}), {"DESC.SDI"}},
      {"replacing one before another that moves", build({{"desc.sdi", "old"}, {"a", "1111"}}), {"desc.sdi"}},
      {"a kept member that runs into the rewrite", grown(build({{"a", "1111"}, {"desc.sdi", "old"}}), "a", 9),
       {"desc.sdi"}},
      {"a kept member that runs past the directory", grown(build({{"a", "1111"}, {"b", "22"}}), "b", 4000),
       {"desc.sdi"}},
      {"an empty archive", build({}), {"desc.sdi"}},
      {"two that go between others",
       build({{"a", "1111"}, {"desc.sdi", "old"}, {"b", "22"}, {"DESC.SDI", "older"}, {"c", "3"}}),
       {"desc.sdi"}},
      {"two names", build({{"a", "1111"}, {"b", "22"}, {"c", "3"}}), {"c", "A"}},
  };
}


TEST(ArchiveLayout, TheCheckFromTheScanAgreesWithTheCheckAlone) {
  const std::vector<ScanCase> cases = scan_cases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveLayout layout;
    ASSERT_EQ(read_layout(bytes_of_memory(c.archive), layout), "");
    std::vector<bool> replaced;
    std::uint64_t offset = 0;
    DirectoryScan scan;
    // Its result is not required to be "": the two checks must agree on whatever offset it leaves.
    // The reason is shown if they do not.
    const std::string first = rewrite_offset(bytes_of_memory(c.archive), layout, c.names, replaced, offset, &scan);
    std::vector<MemberExtent> alone, scanned;
    // Two different values, so that the comparison below fails if neither call sets its own.
    std::size_t before_alone = 99, before_scanned = 98;
    const std::string why_alone = check_rewrite(bytes_of_memory(c.archive), layout, offset, alone, &before_alone);
    const std::string why_scanned =
        check_rewrite(bytes_of_memory(c.archive), layout, offset, scanned, &before_scanned, &scan);
    EXPECT_EQ(why_scanned, why_alone) << first;
    // After a refusal the members and `before` carry no promise, so the reasons alone are
    // compared.
    if (!why_alone.empty()) continue;
    EXPECT_EQ(before_scanned, before_alone);
    ASSERT_EQ(scanned.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(scanned[i].index, alone[i].index);
      EXPECT_EQ(scanned[i].begin, alone[i].begin);
      EXPECT_EQ(scanned[i].end, alone[i].end);
    }
  }
}

// Reads each archive three ways: without names, with the names later asked for, and with others.
// rewrite_offset must give the same for all three, whether it takes the scan made while reading or
// makes its own pass.
TEST(ArchiveLayout, TheScanWhileReadingTheDirectoryIsThePassOfItsOwn) {
  for (const ScanCase& c : scan_cases()) {
    SCOPED_TRACE(c.what);
    ArchiveLayout plain, scanned, other;
    ASSERT_EQ(read_layout(bytes_of_memory(c.archive), plain), "");
    ASSERT_EQ(read_layout(bytes_of_memory(c.archive), scanned, &c.names), "");
    // A scan made for "none.txt" does not answer for c.names. Were it used all the same, members
    // that should go would be missing from `replaced`.
    const std::vector<std::string_view> others = {"none.txt"};
    ASSERT_EQ(read_layout(bytes_of_memory(c.archive), other, &others), "");
    struct Found {
      std::string why;
      std::vector<bool> replaced;
      std::uint64_t offset = 0;
      DirectoryScan scan;
    } by_pass, by_reading, by_other_names;
    for (auto [layout, found] : {std::pair{&plain, &by_pass}, std::pair{&scanned, &by_reading},
                                 std::pair{&other, &by_other_names}})
      found->why = rewrite_offset(bytes_of_memory(c.archive), *layout, c.names, found->replaced, found->offset,
                                  &found->scan);
    // The layout read without names is the measure, as no scan can have been made for it while
    // reading.
    for (const Found* f : {&by_reading, &by_other_names}) {
      EXPECT_EQ(f->why, by_pass.why);
      EXPECT_EQ(f->replaced, by_pass.replaced);
      EXPECT_EQ(f->offset, by_pass.offset);
      EXPECT_EQ(f->scan.rewrite_offset, by_pass.scan.rewrite_offset);
      EXPECT_EQ(f->scan.kept_last, by_pass.scan.kept_last);
      EXPECT_EQ(f->scan.kept_last_offset, by_pass.scan.kept_last_offset);
      EXPECT_EQ(f->scan.kept_reach, by_pass.scan.kept_reach);
      EXPECT_EQ(f->scan.replaced, by_pass.scan.replaced);
      EXPECT_EQ(f->scan.last, by_pass.scan.last);
    }
    // Shows that the scan did take place while reading; otherwise the comparison above would set
    // one separate pass against another.
    EXPECT_TRUE(scanned.scanned);
  }
}

TEST(ArchiveLayout, TheMembersThatGoAreThoseNamedInAnyCaseAndOfAnyLength) {
  // Names just below, at and above 64 bytes. They are locals declared before `cases` because its
  // `names` hold views of them.
  const std::string long63(63, 'n'), long64(64, 'n'), long70(70, 'n');
  const std::string long64_upper(64, 'N');
  struct Case {
    const char* what;
    std::vector<Member> members;
    std::vector<std::string_view> names;
    std::vector<std::size_t> going;  // by their place in the directory
  } cases[] = {
      {"none named", {{"a", "1"}, {"b", "2"}}, {"desc.sdi"}, {}},
      {"one in another case", {{"a", "1"}, {"DESC.SDI", "2"}}, {"desc.sdi"}, {1}},
      {"a name of the same length that differs", {{"desc.txt", "1"}, {"desc.sdi", "2"}}, {"desc.sdi"}, {1}},
      {"names of 63, 64 and 70 bytes, one asked for", {{long63, "1"}, {long64, "2"}, {long70, "3"}},
       {long64_upper}, {1}},
      {"two long names asked for", {{long63, "1"}, {long64, "2"}, {long70, "3"}}, {long70, long63}, {0, 2}},
      {"an empty name asked for", {{"a", "1"}}, {""}, {}},
      {"two short names", {{"a", "1"}, {"bb", "2"}, {"c", "3"}}, {"C", "a"}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = build(c.members);
    // Each case runs through both ways of finding the members: the separate pass in
    // rewrite_offset, and the one made while the directory is read.
    for (const bool while_reading : {false, true}) {
      ArchiveLayout layout;
      ASSERT_EQ(read_layout(bytes_of_memory(archive), layout, while_reading ? &c.names : nullptr), "");
      std::vector<bool> replaced;
      std::uint64_t offset = 0;
      DirectoryScan scan;
      // The returned reason is not looked at, since this test is about which members go and not
      // where the rewrite starts.
      rewrite_offset(bytes_of_memory(archive), layout, c.names, replaced, offset, &scan);
      std::vector<std::size_t> going = scan.replaced;
      // Sorted because the order within scan.replaced is not part of what is tested.
      std::sort(going.begin(), going.end());
      EXPECT_EQ(going, c.going) << "while reading: " << while_reading;
    }
  }
}

TEST(ArchiveLayout, AMemberIsFoundByItsWholeNameFirstThenWithoutItsDirectory) {
  struct Case {
    // A whole name wins over an earlier match behind a directory, and both slashes end a
    // directory. The whole directory is taken off or nothing: "a/b/desc.sdi" is found as
    // "desc.sdi" but not as "b/desc.sdi". A name ending in a slash is no file, so "a/" does not
    // match an empty name either.
    std::vector<std::string> members;
    std::string name;
    long found;
  } cases[] = {
      {{"a", "DESC.SDI"}, "desc.sdi", 1},
      {{"docs/desc.sdi", "desc.sdi"}, "desc.sdi", 1},
      {{"a", "docs/DESC.SDI", "b\\desc.sdi"}, "desc.sdi", 1},
      {{"a", "b\\Desc.Sdi", "docs/desc.sdi"}, "desc.sdi", 1},
      {{"xdesc.sdi", "/desc.sdix", "desc.sd", "desc.sdi/"}, "desc.sdi", -1},
      {{"desc.sdi/", "d/desc.sdi/", "/desc.sdi"}, "desc.sdi", 2},
      {{"a/b/desc.sdi"}, "b/desc.sdi", -1},
      {{"x/a/b/desc.sdi", "a/b/desc.sdi"}, "a/b/desc.sdi", 1},
      {{"a/"}, "", -1},
  };
  for (const Case& c : cases) {
    std::vector<Member> members;
    for (const std::string& name : c.members) members.push_back({name, "1"});
    const std::string archive = build(members);
    ArchiveLayout layout;
    ASSERT_EQ(read_layout(bytes_of_memory(archive), layout), "");
    EXPECT_EQ(find_member(layout, c.name), c.found) << c.name << " in " << c.members[0];
  }
}

// A directory of several pieces as the reader takes them (over 128 KiB),
// damaged or unreadable at the records that straddle a piece's end and
// just after it.
TEST(ArchiveLayout, ADirectoryOfManyPiecesIsReadAndCheckedAcrossTheirEnds) {
  // Names of 58 to 61 bytes make records of 104 to 107, about 320,000 bytes in all. The number at
  // the end makes each name unique.
  std::vector<Member> members;
  for (int i = 0; i < 3000; ++i)
    members.push_back({"member-" + std::string(50, static_cast<char>('a' + i % 26)) + std::to_string(i), "x"});
  const std::string archive = build(members);
  const std::size_t end_at = archive.rfind("PK\5\6");
  const std::size_t directory_at = get32(archive.data() + end_at + 16);
  // More than two pieces of 128 KiB, so at least two piece ends fall inside the directory.
  ASSERT_GT(end_at - directory_at, std::size_t{2} << 17);
  // Where each record starts, found on its own.
  std::vector<std::size_t> starts;
  // The step leaves out extra field and comment, which build never writes.
  for (std::size_t at = directory_at; at < end_at; at += 46 + get16(archive.data() + at + 28))
    starts.push_back(at);
  ASSERT_EQ(starts.size(), members.size());
  {
    ArchiveLayout layout;
    ASSERT_EQ(read_layout(bytes_of_memory(archive), layout), "");
    ASSERT_EQ(layout.members.size(), members.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
      ASSERT_EQ(layout.members[i].name(), members[i].name) << i;
      // The record must point into layout.directory itself, at the place found independently
      // above.
      ASSERT_EQ(layout.members[i].record_bytes().data() - layout.directory.data(),
                static_cast<std::ptrdiff_t>(starts[i] - directory_at)) << i;
    }
  }
  // The records about each piece's end: the one that straddles it, the
  // first after it, and the last of the directory.
  std::vector<std::size_t> around;
  for (std::size_t piece_end = directory_at + (128 << 10); piece_end < end_at; piece_end += 128 << 10) {
    // The first record that starts after the piece's end; the one before it holds or touches that
    // end. There is one before, since the first record starts at the directory's start, ahead of
    // any piece's end.
    const auto after = std::upper_bound(starts.begin(), starts.end(), piece_end);
    around.push_back(*(after - 1));
    if (after != starts.end()) around.push_back(*after);
  }
  around.push_back(starts.back());
  for (const std::size_t at : around) {
    SCOPED_TRACE("the record at " + std::to_string(at - directory_at));
    // Its name, asked for, is found while the directory is read.
    const std::size_t index = static_cast<std::size_t>(std::find(starts.begin(), starts.end(), at) - starts.begin());
    const std::vector<std::string_view> asked = {members[index].name};
    ArchiveLayout found;
    ASSERT_EQ(read_layout(bytes_of_memory(archive), found, &asked), "");
    EXPECT_EQ(found.scan.replaced, std::vector<std::size_t>{index});
    std::string no_signature = archive;
    // The third byte of the record's signature.
    no_signature[at + 2] = 'X';
    ArchiveLayout layout;
    EXPECT_EQ(read_layout(bytes_of_memory(no_signature), layout), "its directory is damaged");
    std::string too_long = archive;
    // Makes the comment length 127. Past the last record that leaves the directory; for one in the
    // middle, the next record is looked for 127 bytes too far, where no signature stands.
    too_long[at + 32] = '\x7f';  // a comment that runs past the directory
    EXPECT_EQ(read_layout(bytes_of_memory(too_long), layout), "its directory is damaged");
    // Reads of the directory fail from this record's last byte on (the
    // reads of the end, which reach past it, do not).
    ArchiveBytes failing = bytes_of_memory(archive);
    // The record's last byte: its start, 46 bytes and the name, less one.
    const std::uint64_t cut = at + 46 + get16(archive.data() + at + 28) - 1;
    // A copy of the reader, since the lambda below replaces failing.read and would otherwise call
    // itself.
    auto whole = failing.read;
    failing.read = [whole, cut, end_at](std::uint64_t offset, char* data, std::size_t length) {
      // Fails a read that takes in the byte at `cut` but ends within the directory. One that goes
      // on into the end record is served, so that read_layout gets as far as the directory.
      if (offset + length > cut && offset + length <= end_at) return std::size_t{0};
      return whole(offset, data, length);
    };
    EXPECT_EQ(read_layout(failing, layout), "its directory cannot be read");
  }
}

TEST(ArchiveLayout, OverlappingMembersAreRefused) {
  std::string b = build({{"a", "1111"}, {"b", "2222"}});
  // Point the second entry at the first member's data.
  const std::size_t second = b.find("PK\1\2", b.find("PK\1\2") + 4);
  // The low byte of the offset field. The true offset is 35 and its other bytes are 0, so the
  // entry now points to 2, within the first member's bytes 0 to 34. The reason is left open; the
  // archive just has to be refused.
  b[second + 42] = 2;
  EXPECT_NE(check_all(b), "");
}

TEST(ArchiveLayout, NumbersHaveThousandsSeparators) {
  EXPECT_EQ(with_separators(0), "0");
  EXPECT_EQ(with_separators(999), "999");
  EXPECT_EQ(with_separators(4096), "4,096");
  EXPECT_EQ(with_separators(1234567), "1,234,567");
}

}  // namespace

namespace {

// `b` with a ZIP64 end record and locator before its end record, the
// locator naming disk `disk` for the record.
std::string with_zip64_end(const std::string& b, std::uint32_t disk) {
  // The original end record keeps its values. The new record takes its place at `end` and the
  // locator follows, so the old one moves back by 56 + 20 bytes.
  const std::size_t end = b.rfind("PK\5\6");
  std::string z = "PK\6\6";
  // The record's size without its signature and this field: 56 - 12 = 44.
  put(z, 44, 8);
  put(z, 45, 2);
  put(z, 45, 2);
  put(z, 0, 4);
  put(z, 0, 4);
  // Reads one byte of the count, so `b` may list at most 255 members.
  const std::uint64_t count = static_cast<unsigned char>(b[end + 10]);
  put(z, count, 8);
  put(z, count, 8);
  // Widens the directory's size, then its offset, to 8 bytes. The bytes are put together from the
  // highest down, and the cast keeps those above 0x7F from turning negative.
  for (int at : {12, 16}) {
    std::uint64_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[end + at + i]);
    put(z, v, 8);
  }
  std::string locator = "PK\6\7";
  // `disk` goes into the locator alone; the record's own disk numbers stay 0. The refusal for disk
  // 1 therefore rests on the locator.
  put(locator, disk, 4);
  put(locator, end, 8);
  put(locator, 1, 4);
  return b.substr(0, end) + z + locator + b.substr(end);
}

TEST(ArchiveLayout, AZip64EndRecordOnAnotherDiskIsRefused) {
  const std::string b = build({{"a", "1111"}});
  ArchiveLayout layout;
  EXPECT_EQ(read_layout(bytes_of_memory(with_zip64_end(b, 0)), layout), "");
  EXPECT_EQ(layout.zip64_record.size(), 56u);
  EXPECT_EQ(read_layout(bytes_of_memory(with_zip64_end(b, 1)), layout), "it spans several disks");
}

// The classic end record's disk numbers hold their marker, 0xFFFF: the
// ZIP64 records say which disk.
TEST(ArchiveLayout, DiskNumbersMarkedInTheEndRecordAreTakenFromTheZip64Records) {
  const std::string b = build({{"a", "1111"}});
  auto marked = [](std::string bytes, bool this_disk, bool directory_disk) {
    const std::size_t end = bytes.rfind("PK\5\6");
    // Bytes 4 and 5 hold the number of this disk, 6 and 7 that of the disk where the directory
    // starts.
    if (this_disk) bytes[end + 4] = bytes[end + 5] = '\xFF';
    if (directory_disk) bytes[end + 6] = bytes[end + 7] = '\xFF';
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string why;
  };
  // With one number marked, the other is a plain 0 and must still be accepted. Without ZIP64
  // records nothing replaces the marker, and the archive is refused.
  const Case cases[] = {
      {"both marked, ZIP64 records for disk 0", marked(with_zip64_end(b, 0), true, true), ""},
      {"one marked", marked(with_zip64_end(b, 0), false, true), ""},
      {"both marked, the ZIP64 record on disk 1", marked(with_zip64_end(b, 1), true, true),
       "it spans several disks"},
      {"both marked, no ZIP64 records", marked(b, true, true), "it spans several disks"},
  };
  for (const Case& c : cases) {
    ArchiveLayout layout;
    EXPECT_EQ(read_layout(bytes_of_memory(c.bytes), layout), c.why) << c.what;
  }
}

}  // namespace

namespace {

// `b` (from build, with no bytes after it) with `comment` as its comment.
std::string with_comment(std::string b, const std::string& comment) {
  // Drops the comment length of 0 that ends the archive and writes the new one in its place. The
  // comment can be at most 65,535 bytes, the most that two bytes hold.
  b.resize(b.size() - 2);
  put(b, comment.size(), 2);
  return b + comment;
}

TEST(ArchiveLayout, TheEndRecordIsFoundBehindAnyComment) {
  const std::string plain = build({{.name = "a.txt", .data = "abc"}});
  // A record-like run in the comment, near its end, whose own comment
  // would fit but not reach the end of the file.
  std::string fake = "PK\5\6" + std::string(16, '\0');
  // The false record is 22 bytes, lists no members and claims a comment of 40. In near_end 80
  // bytes follow it, so it would end 40 short of the file's end.
  put(fake, 40, 2);
  const std::string near_end = std::string(2900, 'c') + fake + std::string(80, 'c');
  const std::string near_start = fake + std::string(3000, 'c');
  struct Case {
    const char* what;
    std::string comment;
  } cases[] = {{"none", ""},
               {"a short one", "hello"},
               {"one longer than the first look", std::string(3000, 'c')},
               {"the longest", std::string(0xFFFF, 'c')},
               {"one with a record near its end", near_end},
               {"one with a record near its start", near_start}};
  for (const Case& c : cases) {
    const std::string b = with_comment(plain, c.comment);
    ArchiveLayout layout;
    EXPECT_EQ(read_layout(bytes_of_memory(b), layout), "") << c.what;
    // Taking the false record for the real one would show here, in the record's size and in the
    // member count, which would be 0.
    EXPECT_EQ(layout.end_offset, b.size()) << c.what;
    EXPECT_EQ(layout.end_record.size(), 22 + c.comment.size()) << c.what;
    EXPECT_EQ(layout.members.size(), 1u) << c.what;
  }
}

}  // namespace

namespace {

// Every read through the kept tail gives what the file gives, at its
// edges: files shorter than the tail, of its length and longer; reads
// across its start and its end and past the file's end; and a tail that
// cannot be read (a size the file does not reach), where the file serves.
TEST(ArchiveBytes, TheTailKeptGivesWhatTheFileGives) {
  // The end record with the longest comment, 65,557 bytes.
  constexpr std::uint64_t kTail = 22 + 0xFFFF;
  harness::TempDir dir;
  for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{22},
                                   kTail - 1, kTail, kTail + 1, std::uint64_t{200000}}) {
    std::string content(size, '\0');
    // i * 7 alone repeats after 256 bytes; the term i / 251 shifts the pattern, so that bytes read
    // from a wrong offset are likely to differ.
    for (std::uint64_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    const std::string path = dir / std::to_string(size);
    harness::write_file(path, content);
    UniqueFd fd(open(path.c_str(), O_RDONLY));
    ASSERT_TRUE(fd.valid());
    // A declared size 10 bytes beyond the file makes the tail come up short; reads must still give
    // what the file holds.
    for (const std::uint64_t declared : {size, size + 10}) {
      const ArchiveBytes bytes = bytes_with_tail(fd.get(), declared);
      // Where the kept tail should begin: 0 for a short file, 134,443 for one of 200,000 bytes.
      const std::uint64_t start = declared > kTail ? declared - kTail : 0;
      for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1}, start - 1, start, start + 1,
                                     size - 22, size - 1, size, size + 1}) {
        // The offsets are unsigned, so start - 1 or size - 22 wraps to a huge number when the file
        // is too short for it.
        if (at > size + 1) continue;  // the edges of a short file, wrapped
        for (const std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{22},
                                         std::size_t{1000}, std::size_t{kTail},
                                         std::size_t{kTail + 1}}) {
          SCOPED_TRACE(testing::Message() << "size " << size << " declared " << declared << " at "
                                          << at << " length " << length);
          // Filled with a fixed byte, so that bytes counted as read but never written do not pass
          // for content.
          std::string got(length, '\x55');
          const std::size_t n = bytes.read(at, got.data(), length);
          // The test for at >= size comes first because size - at would wrap there.
          const std::size_t want = at >= size ? 0 : std::min<std::uint64_t>(length, size - at);
          ASSERT_EQ(n, want);
          // Content and count must both match. The offset is held to `size` because substr throws
          // for a start past the end, as with size + 1.
          EXPECT_EQ(std::string_view(got.data(), n),
                    std::string_view(content).substr(std::min(at, size), want));
        }
      }
    }
  }
}

}  // namespace
