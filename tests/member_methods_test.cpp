// pkunzip, `blurber --list` and the interactive review over desc.sdi in
// every compression method writers use: each shows the same text, or
// gives the same reason for showing none.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::PtySession;
using harness::Result;
using harness::TempDir;

// Writes T.ZIP by hand, for what no writer here makes: put(member, method,
// flags, data, plain, extra) adds a member whose data is `data`, whose
// uncompressed bytes are `plain` and whose central record has the extra
// field `extra`; finish() writes the archive.
const char kHandWriter[] = R"(
import struct, zlib
members = []
def put(name, method, flags, data, plain, extra=b''):
    members.append((name.encode(), method, flags, data, zlib.crc32(plain), len(plain), extra))
def finish():
    out = bytearray(); central = bytearray()
    for name, method, flags, data, crc, size, extra in members:
        offset = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, method, 0, 0x21, crc,
                           len(data), size, len(name), 0) + name + data
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, flags, method, 0,
                               0x21, crc, len(data), size, len(name), len(extra), 0, 0, 0, 0,
                               offset) + name + extra
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(members), len(members),
                      len(central), len(out), 0)
    open('T.ZIP', 'wb').write(out + central + end)
)";

// A description line, then enough lines that every writer compresses the
// member rather than storing it.
const char kMakeText[] =
    "printf 'Made in every method\\r\\n' > desc.sdi\n"
    "for i in $(seq 200); do printf 'more of the same text\\r\\n' >> desc.sdi; done\n";

// One archive's desc.sdi: how it is made (a shell script run in an empty
// directory beside desc.sdi of kMakeText, leaving T.ZIP), and the
// description all three show, or the reason all three give.
struct Case {
  const char* what;
  int method;  // as the directory gives it, so that the writer is known to have used it
  std::string make;
  std::string description;  // "" when refused
  std::string reason;       // what pkunzip says after "desc.sdi: "
};

// The shell line that runs `python` with the hand writer defined.
std::string by_hand(const std::string& python) {
  return std::string("python3 - <<'PY'\n") + kHandWriter + python + "\nfinish()\nPY\n";
}

// A Python zipfile writer in `method`.
std::string by_zipfile(const std::string& method) {
  return "python3 -c \"import zipfile\nwith zipfile.ZipFile('T.ZIP', 'w', zipfile." + method +
         ") as z: z.write('desc.sdi')\"\n";
}

// A deflated member whose directory speaks of `claimed` (a Python
// expression of `plain`, the bytes compressed) instead.
std::string by_deflate(const std::string& claimed) {
  return by_hand(
      "import zlib\nplain = b'Made in every method\\r\\n'\n"
      "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
      "put('desc.sdi', 8, 0, c.compress(plain) + c.flush(), " +
      claimed + ")");
}

const std::string kText = "Made in every method";

std::vector<Case> cases() {
  return {
      {"stored", 0, by_zipfile("ZIP_STORED"), kText, ""},
      {"deflate", 8, by_zipfile("ZIP_DEFLATED"), kText, ""},
      {"bzip2", 12, by_zipfile("ZIP_BZIP2"), kText, ""},
      {"LZMA", 14, by_zipfile("ZIP_LZMA"), kText, ""},
      {"xz by 7-Zip", 95, "7zz a -tzip -bd -mm=XZ T.ZIP desc.sdi >/dev/null\n", kText, ""},
      {"zstd", 93,
       by_hand("import subprocess\nplain = open('desc.sdi', 'rb').read()\n"
               "put('desc.sdi', 93, 0, subprocess.run(['zstd', '-c', '-q'], input=plain,"
               " capture_output=True, check=True).stdout, plain)"),
       kText, ""},
      {"zstd in a writer's old number", 20,
       by_hand("import subprocess\nplain = open('desc.sdi', 'rb').read()\n"
               "put('desc.sdi', 20, 0, subprocess.run(['zstd', '-c', '-q'], input=plain,"
               " capture_output=True, check=True).stdout, plain)"),
       kText, ""},
      {"xz by hand", 95,
       by_hand("import lzma\nplain = open('desc.sdi', 'rb').read()\n"
               "put('desc.sdi', 95, 0, lzma.compress(plain), plain)"),
       kText, ""},
      {"PPMd", 98, "7zz a -tzip -bd -mm=PPMd T.ZIP desc.sdi >/dev/null\n", "",
       "the member is compressed with PPMd (method 98), which pkunzip does not read"},
      {"Deflate64", 9, "7zz a -tzip -bd -mm=Deflate64 T.ZIP desc.sdi >/dev/null\n", "",
       "the member is compressed with Deflate64 (method 9), which pkunzip does not read"},
      {"a method without a name", 77, by_hand("put('desc.sdi', 77, 0, b'xyz', b'xyz')"), "",
       "the member is compressed with method 77, which pkunzip does not read"},
      {"ZipCrypto", 8, "zip -q -P secret T.ZIP desc.sdi\n", "", "the member is encrypted"},
      {"AES", 99, "7zz a -tzip -bd -psecret -mem=AES256 T.ZIP desc.sdi >/dev/null\n", "",
       "the member is encrypted (WinZip AES (method 99))"},
      {"a wrong CRC", 8, by_deflate("plain.replace(b'M', b'N')"), "",
       "the member fails its CRC check"},
      {"a size too large", 8, by_deflate("plain + b'!'"), "",
       "the member's data ends before the 23 bytes its directory gives"},
      {"a size too small", 8, by_deflate("plain[:-1]"), "",
       "the member holds more than the 21 bytes its directory gives"},
      {"damaged bzip2", 12, by_hand("put('desc.sdi', 12, 0, b'BZh9garbage', b'Made')"), "",
       "the member's data is damaged"},
  };
}

// The reason pkunzip gave for `member` in `err`, or "" when it gave none.
std::string pkunzip_reason(const std::string& err) {
  const std::string before = "pkunzip: desc.sdi: ", after = "; nothing extracted\n";
  if (err.rfind(before, 0) != 0 || err.size() < before.size() + after.size()) return "";
  return err.substr(before.size(), err.size() - before.size() - after.size());
}

// The method of the first member that the central directory of `archive`
// lists, -1 when it has no central directory.
int first_method(const std::string& archive) {
  const std::string bytes = harness::read_file(archive);
  const std::size_t at = bytes.find("PK\x01\x02");
  if (at == std::string::npos || at + 12 > bytes.size()) return -1;
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  return byte(at + 10) | byte(at + 11) << 8;
}

// The first line of `text`, without its line end.
std::string first_line(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

TEST(EveryMethod, PkunzipTheListAndTheReviewAgree) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Result made = harness::shell(dir.path(), kMakeText + c.make + "rm desc.sdi\n");
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(first_method(dir / "T.ZIP"), c.method);

    const Result extracted = harness::run_program("pkunzip", dir.path(), {"T", "desc.sdi"});
    if (c.description.empty()) {
      EXPECT_EQ(extracted.status, 4);
      EXPECT_EQ(pkunzip_reason(extracted.err), c.reason) << extracted.err;
      EXPECT_FALSE(harness::exists(dir / "desc.sdi"));
    } else {
      EXPECT_EQ(extracted.status, 0) << extracted.err;
      const std::string taken_out = harness::read_file(dir / "desc.sdi");
      EXPECT_EQ(first_line(taken_out), c.description);
      unlink((dir / "desc.sdi").c_str());
      // libzip, an independent reader, takes out the same bytes, where it
      // has the method's library.
      if (harness::run({LIBZIP_CAT, "--reads", std::to_string(c.method)}, {}).status == 0) {
        const Result libzip = harness::run({LIBZIP_CAT, dir / "T.ZIP", "desc.sdi"}, {});
        EXPECT_EQ(libzip.status, 0) << libzip.err;
        EXPECT_TRUE(libzip.out == taken_out);
      }
    }

    const Result listed = harness::run_program("blurber", dir.path(), {"--list"});
    if (c.description.empty()) {
      EXPECT_EQ(listed.out, "T.ZIP\n");
      EXPECT_EQ(listed.err,
                "blurber: T.ZIP: desc.sdi: " + c.reason + "; listed as it could be read\n");
    } else {
      EXPECT_EQ(listed.out, "T.ZIP        " + c.description + "\n") << listed.err;
      EXPECT_EQ(listed.err, "");
    }

    PtySession pty({harness::program("blurber"), "T"}, dir.path(), harness::test_env());
    if (c.description.empty()) {
      // pkunzip's words reach the screen only inside blurber's one reason.
      EXPECT_TRUE(pty.expect("blurber: desc.sdi: " + c.reason +
                             "; nothing extracted; taken as without a description"))
          << pty.screen();
      EXPECT_TRUE(pty.expect("Enter description for T.ZIP")) << pty.screen();
      ASSERT_TRUE(pty.wait_for_raw_mode());
      pty.send("\r");  // an empty line, then Esc: nothing stored
      EXPECT_TRUE(pty.expect("Abort & return to DOS")) << pty.screen();
    } else {
      EXPECT_TRUE(pty.expect("T.ZIP has a current description:")) << pty.screen();
      EXPECT_TRUE(pty.expect(" " + c.description + "\r")) << pty.screen();
    }
    ASSERT_TRUE(pty.wait_for_raw_mode());
    pty.send("\x1b");
    EXPECT_EQ(pty.wait(), 1) << pty.screen();
  }
}

// An archive whose member readme.txt has a malformed central extra field
// (an Info-ZIP Unix field that says 12 bytes where 8 follow): Info-ZIP and
// 7-Zip read it, as boards do, so pkzip adds to it and pkunzip, --list and
// the review read what it added, by the one layout reader they share.
TEST(AMalformedExtraField, OfAnotherMemberIsReadByAllAlike) {
  TempDir dir;
  const Result made =
      harness::shell(dir.path(), by_hand("put('readme.txt', 0, 0, b'Read me', b'Read me', "
                                         "struct.pack('<HH', 0x5855, 12) + bytes(8))"));
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string before = harness::read_file(dir / "T.ZIP");
  const std::size_t record = before.find("PK\x01\x02");
  const std::string readme_record = before.substr(record, 46 + 10 + 12);
  ASSERT_TRUE(harness::unzip_t(dir / "T.ZIP"));

  harness::write_file(dir / "desc.sdi", "Added beside it");
  const Result added = harness::run_program("pkzip", dir.path(), {"-a", "-k", "T", "desc.sdi"});
  ASSERT_EQ(added.status, 0) << added.err;
  unlink((dir / "desc.sdi").c_str());
  EXPECT_NE(harness::read_file(dir / "T.ZIP").find(readme_record), std::string::npos)
      << "readme.txt's record was changed";
  EXPECT_TRUE(harness::unzip_t(dir / "T.ZIP"));
  EXPECT_EQ(harness::shell(dir.path(), "7zz t T.ZIP >/dev/null").status, 0);

  const Result extracted = harness::run_program("pkunzip", dir.path(), {"T", "desc.sdi"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(harness::read_file(dir / "desc.sdi"), "Added beside it");
  unlink((dir / "desc.sdi").c_str());
  const Result listed = harness::run_program("blurber", dir.path(), {"--list"});
  EXPECT_EQ(listed.out, "T.ZIP        Added beside it\n") << listed.err;
  PtySession pty({harness::program("blurber"), "T"}, dir.path(), harness::test_env());
  EXPECT_TRUE(pty.expect("T.ZIP has a current description:")) << pty.screen();
  EXPECT_TRUE(pty.expect(" Added beside it\r")) << pty.screen();
  ASSERT_TRUE(pty.wait_for_raw_mode());
  pty.send("\x1b");
  EXPECT_EQ(pty.wait(), 1) << pty.screen();
}

// The environment of a run in which no library can be loaded (the preloaded
// shim fails every dlopen), each one asked for logged in `log`.
harness::RunOptions without_libraries(const std::string& log) {
  return harness::with_preloaded(DLOPEN_FAILS_SHIM, {"BLURBER_DLOPEN_LOG=" + log});
}

// libbz2, liblzma and libzstd are loaded only when a member needs them: a
// deflated one is read without them, and where one cannot be loaded,
// pkunzip and --list name it as the reason.
TEST(ARareMethod, LoadsItsLibraryOnlyWhenAMemberNeedsIt) {
  struct Rare {
    const char* what;
    std::string make;
    std::string reason;   // "" for a member read without them
    std::string loaded;   // the names asked for, a line each
  };
  const std::vector<Rare> rare = {
      {"deflate", by_zipfile("ZIP_DEFLATED"), "", ""},
      {"bzip2", by_zipfile("ZIP_BZIP2"),
       "cannot read the bzip2 member: libbz2.so.1.0 cannot be loaded",
       "libbz2.so.1.0\nlibbz2.so.1\n"},
      {"xz", by_hand("import lzma\nplain = open('desc.sdi', 'rb').read()\n"
                     "put('desc.sdi', 95, 0, lzma.compress(plain), plain)"),
       "cannot read the xz member: liblzma.so.5 cannot be loaded", "liblzma.so.5\n"},
      {"zstd",
       by_hand("import subprocess\nplain = open('desc.sdi', 'rb').read()\n"
               "put('desc.sdi', 93, 0, subprocess.run(['zstd', '-c', '-q'], input=plain,"
               " capture_output=True, check=True).stdout, plain)"),
       "cannot read the zstd member: libzstd.so.1 cannot be loaded", "libzstd.so.1\n"},
  };
  for (const Rare& r : rare) {
    SCOPED_TRACE(r.what);
    TempDir dir;
    const Result made = harness::shell(dir.path(), kMakeText + r.make + "rm desc.sdi\n");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string log = dir / "dlopen.log";
    const Result extracted =
        harness::run_program("pkunzip", dir.path(), {"T", "desc.sdi"}, without_libraries(log));
    const std::string asked = harness::exists(log) ? harness::read_file(log) : "";
    EXPECT_EQ(asked, r.loaded);
    if (r.reason.empty()) {
      EXPECT_EQ(extracted.status, 0) << extracted.err;
      EXPECT_EQ(first_line(harness::read_file(dir / "desc.sdi")), kText);
      continue;
    }
    EXPECT_EQ(extracted.status, 4);
    EXPECT_EQ(pkunzip_reason(extracted.err), r.reason) << extracted.err;
    EXPECT_FALSE(harness::exists(dir / "desc.sdi"));
    const Result listed =
        harness::run_program("blurber", dir.path(), {"--list"}, without_libraries(log));
    EXPECT_EQ(listed.out, "T.ZIP\n");
    EXPECT_EQ(listed.err, "blurber: T.ZIP: desc.sdi: " + r.reason + "; listed as it could be read\n");
    // With its library, the same member is read (EveryMethod above).
    const Result read = harness::run_program("pkunzip", dir.path(), {"T", "desc.sdi"});
    EXPECT_EQ(read.status, 0) << read.err;
  }
}

}  // namespace
