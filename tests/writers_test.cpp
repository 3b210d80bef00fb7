// pkzip and pkunzip on archives from many writers, and on damaged archives
// whose bytes an update must never drop.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::read_file;
using harness::Result;
using harness::TempDir;
using harness::write_file;

// Reads four bytes low byte first, as zip fields are stored: the loop goes from the highest byte
// down, so 78 56 34 12 gives 0x12345678. The cast to unsigned char matters because a plain char
// may be signed, and a byte of 0x80 or more would then spread ones over the higher bits. The
// caller must see to it that four bytes follow `at`.
std::uint32_t get32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}
// The two-byte form of get32, for the counts and for the name, extra field and comment lengths: 2E
// 00 gives 46.
std::uint16_t get16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
// Overwrites two bytes in place and never changes the string's length. Only the low 16 bits of `v`
// are kept, so callers can pass the unsigned result of a subtraction as it is.
void put16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}
// The reverse of get32: it writes the low byte first, over four bytes that must already be there.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Where the central directory of `b` starts, by its end record (or its
// ZIP64 end record).
std::size_t directory_offset(const std::string& b) {
  // The last signature is taken, since the same four bytes may turn up earlier by chance in a
  // member's data. The directory's offset is at byte 16 of the end record.
  const std::uint32_t offset = get32(b, b.rfind("PK\5\6") + 16);
  // All ones means that the offset did not fit or was left to the ZIP64 end record, which holds it
  // in eight bytes at 48. The low four are enough for archives under 4 GiB, as these are.
  return offset != 0xFFFFFFFFu ? offset : get32(b, b.rfind("PK\6\6") + 48);
}

// True when `a` and `b` begin with the same `n` bytes (compared without
// printing either: they are binary).
bool same_start(const std::string& a, const std::string& b, std::size_t n) {
  // The sizes are checked first because compare() clips its ranges to the strings: two equal
  // strings shorter than `n` would otherwise pass as having the same start.
  return a.size() >= n && b.size() >= n && a.compare(0, n, b, 0, n) == 0;
}

using harness::noise;

// Every member's bytes, in order, as Info-ZIP unzip gives them, desc.sdi left out.
std::string members_but_description(const std::string& archive) {
  // The names are left out on both sides of a comparison because the description is the one member
  // that an update changes. Only standard output is returned and the status is dropped, so a
  // caller must check that the result is not empty before relying on it.
  return harness::run({"/usr/bin/unzip", "-p", archive, "-x", "desc.sdi", "DESC.SDI"}, {}).out;
}

// --- Sound archives from other writers ---

// The central records of `b` but desc.sdi's, in order, each with its local
// header offset blanked (the one field an update may change, when the
// member moves).
std::vector<std::string> kept_records(const std::string& b) {
  std::vector<std::string> records;
  const std::size_t end = b.rfind("PK\5\6");
  // The signature check ends the walk in a ZIP64 archive, where other records stand between the
  // last central record and the end record. The bound on the 46 fixed bytes keeps the length
  // fields below from being read past the directory.
  for (std::size_t at = directory_offset(b); at + 46 <= end && b.compare(at, 4, "PK\1\2") == 0;) {
    const std::size_t name = get16(b, at + 28);
    // A central record is 46 fixed bytes, then the name, the extra field and the comment, whose
    // lengths are at 28, 30 and 32. With the name readme.txt, 24 bytes of extra field and no
    // comment, that is 46 + 10 + 24 + 0 = 80.
    const std::size_t size = 46 + name + get16(b, at + 30) + get16(b, at + 32);
    std::string record = b.substr(at, size);
    if (record.compare(46, name, "desc.sdi") != 0) {
      // Byte 42 holds the local header's offset. Only this field is blanked: an offset kept in a
      // ZIP64 extra field is still compared.
      put32(record, 42, 0);
      records.push_back(record);
    }
    at += size;
  }
  return records;
}

// One row of the table below: `what` labels a failure, and `command` goes through the shell, so it
// may use pipes and redirection, and must leave its archive as A.ZIP.
struct Writer {
  const char* what;
  std::string command;  // run in a folder with readme.txt, data.bin, docs/ and desc.sdi
};

// Each archive is updated twice and checked after each round against what the writer made, not
// against the round before, so damage that builds up over two updates shows as well.
TEST(Writers, EveryWritersArchiveTakesADescriptionAndGivesItBack) {
  const std::string python = std::string("/usr/bin/python3 ") + TESTS_DIR + "/writers.py ";
  const std::string java = std::string("java ") + TESTS_DIR + "/ZipWriter.java ";
  const std::vector<Writer> writers = {
      {"Info-ZIP stored", "zip -q -0 A.ZIP readme.txt data.bin"},
      {"Info-ZIP deflated", "zip -q A.ZIP readme.txt data.bin"},
      {"Info-ZIP -fz with a directory", "zip -q -fz A.ZIP docs readme.txt"},
      {"Info-ZIP to a pipe", "zip -q - readme.txt data.bin | cat > A.ZIP"},
      {"Info-ZIP to a pipe, desc.sdi first",
       "zip -q - desc.sdi readme.txt data.bin | cat > A.ZIP"},
      {"bsdtar", "bsdtar --format zip -cf A.ZIP readme.txt data.bin"},
      {"7-Zip", "7zz a -tzip -bd A.ZIP readme.txt data.bin >/dev/null"},
      {"Python stored", python + "python-stored A.ZIP"},
      {"Python deflated", python + "python-deflated A.ZIP"},
      {"Python bzip2", python + "python-bzip2 A.ZIP"},
      {"Python ZIP64", python + "python-zip64 A.ZIP"},
      {"Python streamed", python + "python-streamed A.ZIP"},
      {"Python duplicate names", python + "python-duplicates A.ZIP"},
      {"data descriptor, compressed size only in the local header",
       python + "desktop-descriptor A.ZIP"},
      {"jar", "jar cf A.ZIP readme.txt data.bin"},
      {"java.util.zip stored", java + "stored A.ZIP"},
      {"java.util.zip deflated", java + "deflated A.ZIP"},
      {"Info-ZIP streamed from standard input (ZIP64 data descriptor)",
       "cat data.bin | zip -q - - | cat > A.ZIP"},
      {"Python streamed with ZIP64", python + "python-zip64-streamed A.ZIP"},
      {"bsdtar to standard output (padded with zeros)",
       "bsdtar --format zip -cf - readme.txt data.bin > A.ZIP"},
      {"XMODEM padding (Ctrl-Z to 128-byte blocks)",
       "zip -q A.ZIP readme.txt data.bin && python3 -c \"import sys; b = open('A.ZIP', 'rb').read(); "
       "open('A.ZIP', 'wb').write(b + bytes([26]) * (128 - len(b) % 128))\""},
      {"zero MS-DOS dates, as Go writes them", python + "zero-dates A.ZIP"},
      {"a ZIP64 end record with extensible data", python + "zip64-end-extensible A.ZIP"},
      {"disk numbers 0xFFFF, given by the ZIP64 records", python + "zip64-disks-marked A.ZIP"},
      {"a code page 437 name with a Unicode Path extra field", python + "unicode-path A.ZIP"},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    TempDir dir;
    write_file(dir / "readme.txt", "Read me first.\r\n");
    write_file(dir / "data.bin", noise(40000, 1));
    write_file(dir / "desc.sdi", "old");
    mkdir((dir / "docs").c_str(), 0755);
    Result made = harness::shell(dir.path(), w.command);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string original = read_file(dir / "A.ZIP");
    const std::string members = members_but_description(dir / "A.ZIP");
    // Without this, a failed unzip would give an empty string before and after the update, and the
    // comparison of members below would pass on nothing.
    ASSERT_FALSE(members.empty());
    // True for an archive that came with a description of its own, where even the first round
    // replaces a member instead of adding one.
    const bool had_description = !harness::unzip_p(dir / "A.ZIP", "desc.sdi").empty();

    // In an archive without a description the first round adds one and the second replaces it, so
    // both kinds of update are run on it.
    for (const char* text : {"first", "second"}) {
      SCOPED_TRACE(text);
      write_file(dir / "desc.sdi", text);
      Result r = harness::run_program("pkzip", dir.path(), {"-a", "-k", "A", "desc.sdi"});
      ASSERT_EQ(r.status, 0) << r.err;
      Result test = harness::run({"/usr/bin/unzip", "-t", dir / "A.ZIP"}, {});
      EXPECT_EQ(test.status, 0) << test.out << test.err;
      // The text is searched too, so that a complaint from unzip fails the test whatever its
      // status.
      EXPECT_EQ((test.out + test.err).find("warning"), std::string::npos) << test.out << test.err;
      EXPECT_EQ(members_but_description(dir / "A.ZIP"), members) << "every other member as it was";
      EXPECT_EQ(kept_records(read_file(dir / "A.ZIP")), kept_records(original))
          << "every other member's central record as it was, but for a moved offset";
      if (original.find("EXTENSIBLE DATA") != std::string::npos) {
        EXPECT_NE(read_file(dir / "A.ZIP").find("EXTENSIBLE DATA"), std::string::npos)
            << "the ZIP64 end record's extensible data kept";
      }
      std::vector<std::string> names = harness::zip_members(dir / "A.ZIP");
      // Exactly one: the second round must replace the first round's entry and not list another
      // beside it.
      EXPECT_EQ(std::count(names.begin(), names.end(), "desc.sdi"), 1);
      if (!had_description) {
        // The writer's directory starts where its members end, so everything before that offset
        // must survive. This holds in the second round too, as the description lies after those
        // members. Where the archive had its own description, replacing it may move the members
        // behind it, so the check is skipped.
        const std::size_t kept = directory_offset(original);
        EXPECT_TRUE(same_start(read_file(dir / "A.ZIP"), original, kept))
            << "the members before the change are left byte for byte";
      }
      // The source file goes first, so that the text read back can only have come out of the
      // archive.
      unlink((dir / "desc.sdi").c_str());
      Result x = harness::run_program("pkunzip", dir.path(), {"A", "desc.sdi"});
      EXPECT_EQ(x.status, 0) << x.err;
      EXPECT_EQ(read_file(dir / "desc.sdi"), text);
    }
  }
}

// --- Damaged archives ---

// Info-ZIP's stored archive of `names` (each holding its own name and
// noise), made in `dir` as A.ZIP.
std::string make_stored(const std::string& dir, const std::vector<std::string>& names) {
  // With -0 the members are stored uncompressed, which keeps the layout simple enough for the
  // tests to damage at known offsets.
  std::string command = "zip -q -0 A.ZIP";
  unsigned seed = 10;
  for (const std::string& name : names) {
    // The seed goes up with each name (10, 11, 12), so no two members share their noise and a
    // mix-up between them would show.
    write_file(dir + "/" + name, name + noise(3000, seed++));
    command += " " + name;
  }
  EXPECT_EQ(harness::shell(dir, command).status, 0);
  // The sources are removed so that the tests can later compare the folder's whole listing.
  for (const std::string& name : names) unlink((dir + "/" + name).c_str());
  return read_file(dir + "/A.ZIP");
}

// An end record that lists no members, its directory (empty) at `offset`.
std::string empty_end_record(std::uint32_t offset) {
  // The record is 4 + 12 + 6 = 22 bytes. The zeros stand for the disk numbers, the member counts,
  // the directory's size and the comment's length; only the offset at 16 is filled in afterwards.
  std::string e("PK\5\6", 4);
  e.append(12, '\0');
  e.append(6, '\0');
  put32(e, 16, offset);
  return e;
}

// `b` with the directory entry of `name` taken out.
std::string without_entry(std::string b, const std::string& name) {
  // Only the directory entry goes. The member's local header and data stay where they are, and so
  // become bytes that no entry accounts for.
  const std::size_t end = b.rfind("PK\5\6");
  for (std::size_t at = directory_offset(b); at < end;) {
    const std::size_t size = 46 + get16(b, at + 28) + get16(b, at + 30) + get16(b, at + 32);
    if (b.compare(at + 46, get16(b, at + 28), name) == 0) {
      b.erase(at, size);
      // The erase has moved the end record down by `size`, so `end` no longer points at it and it
      // must be found again.
      const std::size_t e = b.rfind("PK\5\6");
      // Both counts, at 8 and 10, and the directory's size at 12 must follow, or the archive would
      // be damaged in a second way that the case does not mean to test. With three members the
      // counts go from 3 to 2. The offset at 16 stays right, as the directory still starts at the
      // same place.
      put16(b, e + 8, get16(b, e + 8) - 1u);
      put16(b, e + 10, get16(b, e + 10) - 1u);
      put32(b, e + 12, get32(b, e + 12) - static_cast<std::uint32_t>(size));
      return b;
    }
    at += size;
  }
  ADD_FAILURE() << "no entry " << name;
  return b;
}

// `b` after `prefix`, its offsets moved to match, as `zip -A` leaves a
// self-extracting archive.
std::string with_prefix(const std::string& b, const std::string& prefix) {
  std::string s = prefix + b;
  const auto shift = static_cast<std::uint32_t>(prefix.size());
  const std::size_t end = s.rfind("PK\5\6");
  // The end record still holds the old offset here, so the shift is added by hand; were the end
  // record changed before this loop, the walk would start `shift` bytes too far on. With a prefix
  // of 1,000 bytes, a directory that was at 6,200 is read at 7,200, and the first member's offset
  // goes from 0 to 1,000.
  for (std::size_t at = directory_offset(s) + shift; at < end;) {
    put32(s, at + 42, get32(s, at + 42) + shift);
    at += 46 + get16(s, at + 28) + get16(s, at + 30) + get16(s, at + 32);
  }
  put32(s, end + 16, get32(s, end + 16) + shift);
  return s;
}

// An update must either refuse, leaving the archive byte for byte as it was, or go ahead and keep
// all that stood before the directory. Which one is right depends on whether unlisted bytes would
// be in its way.
TEST(Damaged, BytesTheDirectoryDoesNotListAreNeverDropped) {
  struct Case {
    const char* what;
    std::vector<std::string> members;
    // A plain function pointer is enough, as none of the lambdas captures anything.
    std::string (*damage)(const std::string&);
    const char* refusal;  // what pkzip says, or nullptr when the update may go ahead
  };
  // Some cases come in pairs that differ in one point. 127 Ctrl-Z bytes and an "x" are 128 bytes
  // that are not mere padding, and are refused, while Ctrl-Z alone up to a full block is accepted.
  // A member missing from the directory is harmless before the change and a reason to refuse after
  // it.
  const Case cases[] = {
      {"an end record listing no members over local headers", {"a.txt", "b.txt"},
       [](const std::string& b) {
         // The cut falls where the directory began, so all the local headers and data stay, with
         // an end record that claims none of them.
         const std::size_t d = directory_offset(b);
         return b.substr(0, d) + empty_end_record(static_cast<std::uint32_t>(d));
       },
       "bytes that its directory does not list; not changed"},
      {"random bytes with an end record", {"a.txt"},
       [](const std::string&) { return noise(4096, 3) + empty_end_record(4096); },
       "it holds 4,096 bytes that its directory does not list; not changed"},
      {"bytes after the end record", {"a.txt"},
       [](const std::string& b) { return b + std::string(127, '\x1a') + "x"; },
       "it holds 128 bytes that its directory does not list; not changed"},
      {"XMODEM padding after the end record", {"a.txt"},
       [](const std::string& b) { return b + std::string(128 - b.size() % 128, '\x1a'); }, nullptr},
      {"zeros after the end record, as bsdtar pads", {"a.txt"},
       [](const std::string& b) { return b + std::string(10240 - b.size() % 10240, '\0'); }, nullptr},
      {"a member missing from the directory, before the change", {"a.txt", "b.txt", "c.txt"},
       [](const std::string& b) { return without_entry(b, "b.txt"); }, nullptr},
      {"a member missing from the directory, after the change", {"desc.sdi", "b.txt", "c.txt"},
       [](const std::string& b) { return without_entry(b, "b.txt"); },
       "bytes that its directory does not list; not changed"},
      {"a local extra field that runs the member before the change into it", {"a.txt", "desc.sdi"},
       [](const std::string& original) {
         std::string b = original;
         // Byte 28 is the extra field's length in a local header, and a.txt is the first member,
         // so its header starts at 0. Only the length is changed and no bytes are put in, so the
         // member's end seems to run into desc.sdi.
         put16(b, 28, 40);  // a.txt's data now seems to start 40 bytes later
         return b;
       },
       "overlaps the next; not changed"},
      {"a prefix put before an archive without its offsets moved", {"a.txt", "b.txt"},
       [](const std::string& b) { return std::string(1000, 'M') + b; },
       "its offsets do not count the 1,000 bytes before its first member (zip -A adjusts them)"},
      {"a prefix before the first member, as self-extractors have", {"a.txt", "b.txt"},
       [](const std::string& b) { return with_prefix(b, std::string(1000, 'M')); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string damaged = c.damage(make_stored(dir.path(), c.members));
    write_file(dir / "A.ZIP", damaged);
    write_file(dir / "desc.sdi", "new text");
    Result r = harness::run_program("pkzip", dir.path(), {"-a", "-k", "A", "desc.sdi"});
    const std::string after = read_file(dir / "A.ZIP");
    if (c.refusal) {
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
      EXPECT_TRUE(after == damaged) << "unchanged";
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      // Taken from the damaged archive, so the bytes of an unlisted member before the directory
      // are among those that must be kept.
      const std::size_t kept = directory_offset(damaged);
      EXPECT_TRUE(same_start(after, damaged, kept)) << "every byte it held kept";
      unlink((dir / "desc.sdi").c_str());
      EXPECT_EQ(harness::run_program("pkunzip", dir.path(), {"A", "desc.sdi"}).status, 0);
      EXPECT_EQ(read_file(dir / "desc.sdi"), "new text");
    }
    // Nothing else may be left in the folder, such as a journal or a temporary file, whether the
    // update was refused or made.
    EXPECT_EQ(harness::list_dir(dir.path()), (std::vector<std::string>{"A.ZIP", "desc.sdi"}));
  }
}

// The first damage case above, but through blurber: the refusal must reach its user as an error on
// the screen, with the reason on standard error.
TEST(Damaged, BlurberLosesNoMemberOfAnArchiveWithAnEmptyDirectory) {
  TempDir dir;
  const std::string original = make_stored(dir.path(), {"a.txt", "b.txt"});
  const std::size_t d = directory_offset(original);
  const std::string damaged = original.substr(0, d) + empty_end_record(static_cast<std::uint32_t>(d));
  write_file(dir / "b.zip", damaged);
  // make_stored leaves its archive as A.ZIP; it is removed so that the listing at the end can be
  // of b.zip alone.
  unlink((dir / "A.ZIP").c_str());
  harness::RunOptions options;
  options.input = "Hi\r\r";
  Result r = harness::run_program("blurber", dir.path(), {"b"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error: can't add DESC.SDI to B.ZIP."), std::string::npos);
  EXPECT_NE(r.err.find("does not list; not changed"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(dir / "b.zip") == damaged);
  // The description that could not be added must not be left behind as a file either.
  EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"b.zip"});
}

// The local header repeats what the directory says of a member. Each case makes the two disagree
// in one field, and pkunzip must notice before it leaves any file.
TEST(Damaged, PkunzipChecksTheLocalHeaderOfWhatItTakesOut) {
  struct Case {
    const char* what;
    std::size_t field;  // offset in the local header
    const char* says;
  };
  const Case cases[] = {
      {"another name", 30, "names another file"},
      {"another method", 8, "gives another method"},
      {"another size", 22, "another CRC or size"},
      {"no signature", 0, "is not where its directory says"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string b = make_stored(dir.path(), {"desc.sdi"});
    // desc.sdi is the only member, so its local header starts at 0 and `field` indexes the file
    // directly. Flipping the lowest bit is the smallest change: method 0 becomes 1, the name's "d"
    // becomes "e", and the size of 3,008 (8 bytes of name and 3,000 of noise) becomes 3,009. The
    // directory is untouched.
    b[c.field] ^= 0x01;
    write_file(dir / "A.ZIP", b);
    Result r = harness::run_program("pkunzip", dir.path(), {"A", "desc.sdi"});
    EXPECT_EQ(r.status, 4) << "the archive read, the member refused";
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing extracted"), std::string::npos) << r.err;
    EXPECT_EQ(harness::list_dir(dir.path()), std::vector<std::string>{"A.ZIP"});
  }
}

// MS-DOS dates run from 1980 to 2107 and count seconds in twos, so the last time there is ends in
// 58. The third case lies inside the range and has an even second, so it must come back exactly.
TEST(Times, DatesOutsideTheDosRangeAreStoredAsItsNearestEnd) {
  struct Case {
    const char* touch;  // for touch -d
    const char* shown;  // the date and time as zipinfo lists them
  };
  const Case cases[] = {
      {"1970-01-02 00:00:00", "19800101.000000"},
      {"2150-06-01 12:00:00", "21071231.235958"},
      {"2001-02-03 04:05:06", "20010203.040506"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.touch);
    TempDir dir;
    make_stored(dir.path(), {"a.txt"});
    write_file(dir / "desc.sdi", "d");
    // MS-DOS times carry no time zone, so touch, pkzip and zipinfo are all run in UTC; with
    // another zone in one of them, the listed hour could differ from the one set here.
    ASSERT_EQ(harness::shell(dir.path(), std::string("TZ=UTC touch -d '") + c.touch + "' desc.sdi").status, 0);
    harness::RunOptions utc;
    utc.cwd = dir.path();
    utc.env = harness::test_env("C", {"TZ=UTC"});
    ASSERT_EQ(harness::run_program("pkzip", dir.path(), {"-a", "A", "desc.sdi"}, utc).status, 0);
    // With -T zipinfo prints the time as digits in a fixed order, which can be searched for as
    // plain text.
    Result listing = harness::run({"/usr/bin/env", "TZ=UTC", "/usr/bin/zipinfo", "-T", dir / "A.ZIP", "desc.sdi"}, {});
    EXPECT_NE(listing.out.find(c.shown), std::string::npos) << listing.out;
  }
}

}  // namespace
