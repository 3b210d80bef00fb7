// The one member reader, on archives built in memory with each method's
// own library as the writer: what it gives, where it stops, and what it
// refuses in what words.
#include "archivers/member_reader.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Appends the low `bytes` bytes of `v`, least significant first, the order in which zip stores its
// numbers: put(b, 0x0914, 2) appends 0x14, then 0x09. `bytes` may be at most 8, since a shift by
// 64 or more is undefined.
void put(std::string& b, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b += static_cast<char>(v >> (8 * i));
}

// One member: its compressed bytes and what its directory record says.
struct Member {
  std::uint16_t method = 0;
  std::string data;   // as stored in the archive
  std::string plain;  // the uncompressed bytes the record's CRC and size are of
  std::uint16_t flags = 0;
};

// An archive holding `m` as desc.sdi, its local header and record alike.
std::string archive_of(const Member& m) {
  const std::string name = "desc.sdi";
  // Taken over `plain`, not over `data`, so a test can make a record that disagrees with its data
  // just by passing another `plain`.
  const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(m.plain.data()), m.plain.size());
  std::string local = "PK\3\4", central = "PK\1\2";
  // A directory record has one field more than a local header here, the version that made it. Once
  // it is in, the loop's fields fall in the same order in both.
  put(central, 20, 2);
  for (std::string* b : {&local, &central}) {
    put(*b, 20, 2);
    put(*b, m.flags, 2);
    put(*b, m.method, 2);
    put(*b, 0, 4);
    put(*b, crc, 4);
    put(*b, m.data.size(), 4);
    put(*b, m.plain.size(), 4);
    put(*b, name.size(), 2);
    put(*b, 0, 2);
  }
  put(central, 0, 6);  // comment size, disk, internal attributes
  put(central, 0, 8);  // external attributes, local header offset 0
  // Name and data go in only after the fixed fields, which come to 30 bytes in the local header
  // and 46 in the directory record.
  local += name + m.data;
  central += name;
  std::string end = "PK\5\6";
  put(end, 0, 4);
  put(end, 1, 2);
  put(end, 1, 2);
  put(end, central.size(), 4);
  // The directory's offset: it follows the local header and data directly, so it starts at
  // local.size(). That holds only because the data was appended above.
  put(end, local.size(), 4);
  put(end, 0, 2);
  return local + central + end;
}

// What reading desc.sdi of `archive` with `limit` gave: the bytes, and ""
// or why not (why_unreadable's answer first).
struct Read {
  std::string bytes;
  std::string why;
};
// Takes the reader's steps in the order they need: layout, then why_unreadable, then read_member,
// stopping at the first that gives a reason. The sink answers `refusal` to each piece, so the
// default "" reads on.
Read read(const std::string& archive, std::uint64_t limit = UINT64_MAX,
          const std::string& refusal = "") {
  const ArchiveBytes bytes = bytes_of_memory(archive);
  ArchiveLayout layout;
  Read r;
  r.why = read_layout(bytes, layout);
  if (r.why.empty()) r.why = why_unreadable(bytes, layout, 0);
  if (!r.why.empty()) return r;
  r.why = read_member(bytes, layout, 0, limit, [&r, &refusal](const char* data, std::size_t n) {
    // Kept even when the piece is then refused, so a test can see how much was handed over before
    // the reading ended.
    r.bytes.append(data, n);
    return refusal;
  });
  return r;
}

std::string deflated(const std::string& plain) {
  z_stream z{};
  // Negative window bits give raw deflate, without zlib's header and trailer, which is how a zip
  // member holds it.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // With deflateBound's room, one deflate call with Z_FINISH reaches Z_STREAM_END, so no loop is
  // needed.
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string bzipped(const std::string& plain) {
  // The room libbz2 asks for to be sure the result fits: one percent over the input, plus 600
  // bytes.
  std::string out(plain.size() + plain.size() / 100 + 600, '\0');
  // Goes in as the room in `out` and comes back as the length written.
  unsigned size = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(plain.data()),
                                     static_cast<unsigned>(plain.size()), 9, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

std::string xzed(const std::string& plain) {
  std::string out(lzma_stream_buffer_bound(plain.size()), '\0');
  // The position in `out` to write at, which the encoder moves on; it must start at 0 and ends as
  // the length.
  std::size_t size = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(
                6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(plain.data()),
                plain.size(), reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()),
            LZMA_OK);
  out.resize(size);
  return out;
}

// Method 14's form: version 2 bytes, properties size 2 bytes, 5 bytes of
// properties, then the raw LZMA1 stream (with its end marker).
std::string lzmaed(const std::string& plain) {
  lzma_options_lzma options;
  // lzma_lzma_preset returns true when it fails, hence EXPECT_FALSE.
  EXPECT_FALSE(lzma_lzma_preset(&options, 6));
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(plain.size() + plain.size() / 2 + 1024, '\0');
  std::size_t size = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(
                filters, nullptr, reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(),
                reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()),
            LZMA_OK);
  out.resize(size);
  std::string header;
  put(header, 0x0914, 2);
  put(header, 5, 2);
  // Packs three settings into one byte. Preset 6 has pb 2, lp 0 and lc 3, so (2 * 5 + 0) * 9 + 3 =
  // 93.
  header += static_cast<char>((options.pb * 5 + options.lp) * 9 + options.lc);
  put(header, options.dict_size, 4);
  return header + out;
}

std::string zstded(const std::string& plain) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

// Text that compresses, longer than a piece of the reader (64 KiB).
std::string text(std::size_t size) {
  std::string s;
  for (std::size_t i = 0; s.size() < size; ++i) s += "line " + std::to_string(i % 997) + "\r\n";
  // Cuts the last line where needed, so the text has exactly `size` bytes.
  s.resize(size);
  return s;
}

TEST(MemberReader, ReadsEveryMethodWholeAndChecked) {
  struct Case {
    const char* what;
    std::uint16_t method;
    std::string (*compress)(const std::string&);
  };
  const Case cases[] = {{"stored", 0, [](const std::string& s) { return s; }},
                        {"deflate", 8, deflated},
                        {"bzip2", 12, bzipped},
                        {"LZMA", 14, lzmaed},
                        {"zstd", 93, zstded},
                        {"zstd, old number", 20, zstded},
                        {"xz", 95, xzed}};
  for (const Case& c : cases) {
    for (const std::string& plain : {std::string("One line\r\n"), text(300000), std::string()}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(plain.size()) + " bytes");
      const std::string data = c.compress(plain);
      const Read whole = read(archive_of({c.method, data, plain}));
      EXPECT_EQ(whole.why, "");
      EXPECT_TRUE(whole.bytes == plain);
      // The same data under another CRC, or another size, is refused.
      Member wrong{c.method, data, plain + "!"};
      EXPECT_NE(read(archive_of(wrong)).why, "");
      // Leaves out the empty text, which has no byte to change or drop.
      if (plain.size() > 1) {
        std::string other = plain;
        // One bit changed keeps the size right, so only the CRC can tell the difference.
        other[0] ^= 1;
        EXPECT_EQ(read(archive_of({c.method, data, other})).why, "the member fails its CRC check");
        // LZMA's decoder is told the size: what follows it is damage to it.
        const std::string fewer = read(archive_of({c.method, data, plain.substr(1)})).why;
        if (c.method == 14)
          EXPECT_EQ(fewer, "the member's data is damaged");
        else
          EXPECT_EQ(fewer.rfind("the member holds more", 0), 0u) << fewer;
      }
      // Read in part: the first bytes, unchecked, since the rest is not read.
      const Read start = read(archive_of({c.method, data, plain}), 100);
      EXPECT_EQ(start.why, "");
      // substr stops at the end, so the 10-byte and empty texts, which lie within the limit, are
      // compared whole.
      EXPECT_TRUE(start.bytes == plain.substr(0, 100));
    }
  }
}

TEST(MemberReader, ZstdReadsEveryFrameAndNothingAfter) {
  const std::string plain = text(1000);
  // Frames of 400 and 600 bytes: stopping after the first would fall short of the recorded 1000.
  const std::string two = zstded(plain.substr(0, 400)) + zstded(plain.substr(400));
  EXPECT_EQ(read(archive_of({93, two, plain})).why, "");
  // All 1000 bytes are there before the junk, so a right size and CRC do not excuse what follows
  // the last frame.
  EXPECT_EQ(read(archive_of({93, zstded(plain) + "junk", plain})).why,
            "the member's data is damaged");
}

TEST(MemberReader, DamagedOrCutShortDataIsRefused) {
  const std::string plain = text(5000);
  struct Case {
    const char* what;
    std::uint16_t method;
    std::string data;
  };
  // The record is right for `plain` in each case, so only the data can be at fault. The last
  // string is given its length, 9, because it contains zero bytes; its properties byte 0xff is
  // above 224, the highest that valid settings give, (4 * 5 + 4) * 9 + 8.
  const Case cases[] = {
      {"deflate cut short", 8, deflated(plain).substr(0, 50)},
      {"deflate garbage", 8, std::string(64, '\xff')},
      {"bzip2 cut short", 12, bzipped(plain).substr(0, 50)},
      {"bzip2 garbage", 12, "BZh9" + std::string(64, 'x')},
      {"xz cut short", 95, xzed(plain).substr(0, 50)},
      {"zstd cut short", 93, zstded(plain).substr(0, 20)},
      {"LZMA header alone", 14, lzmaed(plain).substr(0, 9)},
      {"LZMA with bad properties", 14, std::string("\x14\x09\x05\x00\xff\x00\x00\x10\x00", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read r = read(archive_of({c.method, c.data, plain}));
    EXPECT_NE(r.why, "");
    // The damage must be found in decoding or by the size, not left for the CRC to notice.
    EXPECT_EQ(r.why.find("CRC"), std::string::npos) << r.why;
  }
}

TEST(MemberReader, RefusesWhatNoLibraryHereReadsByName) {
  struct Case {
    Member member;
    std::string why;
  };
  // Flags left out are 0. Bit 0 marks encryption, and 0x0041 sets bit 6 as well; with either,
  // encryption is the reason given even for methods 0 and 8, which can otherwise be read.
  const Case cases[] = {
      {{98, "xxxx", "x"},
       "the member is compressed with PPMd (method 98), which pkunzip does not read"},
      {{9, "xxxx", "x"},
       "the member is compressed with Deflate64 (method 9), which pkunzip does not read"},
      {{6, "xxxx", "x"},
       "the member is compressed with Implode (method 6), which pkunzip does not read"},
      {{200, "xxxx", "x"}, "the member is compressed with method 200, which pkunzip does not read"},
      {{8, "xxxx", "x", 0x0001}, "the member is encrypted"},
      {{0, "xxxx", "x", 0x0041}, "the member is encrypted"},
      {{99, "xxxx", "x", 0x0001}, "the member is encrypted (WinZip AES (method 99))"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(archive_of(c.member)).why, c.why);
}

TEST(MemberReader, ASinkThatFailsEndsTheReading) {
  const std::string plain = text(300000);
  const Read r = read(archive_of({8, deflated(plain), plain}), UINT64_MAX, "cannot write it");
  EXPECT_EQ(r.why, "cannot write it");
  // The text would take several pieces, so at most 64 KiB received shows that the sink was not
  // called again after it refused.
  EXPECT_LE(r.bytes.size(), std::size_t{64 * 1024});
}

}  // namespace
