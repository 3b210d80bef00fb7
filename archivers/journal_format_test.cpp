// The journal's header read back in both formats: the one pkzip writes,
// with its moved run, and the older one, without; runs that do not lie in
// the old and the new end are no header.
#include "archivers/journal_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "archivers/little_endian.h"
#include "archivers/xxh64.h"

namespace {

// A header of an update from K = 500, an old length of 900, a new one of 950.
JournalHeader update_header() {
  // In the order the fields are declared: the 400 and 30 are the fingerprint's offset and length,
  // so it covers [400, 430), below K as the decoder demands.
  JournalHeader h{7, 8, 900, 500, 950, 400, 30, 0xDEADBEEF, true, 0x0123456789ABCDEF};
  h.old_hash = 0x1122334455667788;
  return h;
}

TEST(JournalFormat, TheHeaderKeepsItsMovedRun) {
  JournalHeader h = update_header();
  // A run that just fits: it ends at 600 + 300 = 900, the old length, and at 620 + 300 = 920,
  // below the new length of 950.
  h.run_from = 600;
  h.run_to = 620;
  h.run_length = 300;
  char bytes[kJournalHeaderSize];
  encode_journal_header(h, bytes);
  EXPECT_EQ(std::string(bytes, 8), "PKZJRNL5");
  EXPECT_EQ(get_le(bytes + 128, 8), xxh64(bytes, 128)) << "its own hash covers the run";
  JournalHeader back;
  ASSERT_TRUE(decode_journal_header(bytes, sizeof bytes, back));
  EXPECT_EQ(back.version, '5');
  EXPECT_EQ(journal_header_size(back), 136u);
  EXPECT_EQ(back.old_hash, h.old_hash);
  EXPECT_EQ(back.run_from, 600u);
  EXPECT_EQ(back.run_to, 620u);
  EXPECT_EQ(back.run_length, 300u);
  // 135 bytes are enough for the older format's header, so it is the length for version 5 that
  // refuses them.
  EXPECT_FALSE(decode_journal_header(bytes, sizeof bytes - 1, back)) << "cut short";
  for (const std::size_t at : {std::size_t{104}, std::size_t{112}, std::size_t{120}}) {
    char changed[kJournalHeaderSize];
    std::copy(bytes, bytes + sizeof bytes, changed);
    // The hash is left as it was and no longer matches. For the field at 112 nothing else would
    // tell: 620 becomes 621, and a run to [621, 921) still lies in the new end.
    changed[at] ^= 1;
    EXPECT_FALSE(decode_journal_header(changed, sizeof changed, back)) << "a run field at " << at;
  }
}

// The older format's header, put together byte by byte: 112 bytes, its
// hash at 104, no run.
std::string older_header(const JournalHeader& h) {
  // Written without encode_journal_header, which knows only the current format.
  std::string head(112, '\0');
  auto put = [&head](std::size_t at, std::uint64_t v, int width) {
    put_le(head.data() + at, v, width);
  };
  head.replace(0, 8, "PKZJRNL4");
  put(8, h.device, 8);
  put(16, h.inode, 8);
  put(24, h.old_size, 8);
  put(32, h.rewrite_offset, 8);
  put(40, h.new_size, 8);
  put(48, h.fingerprint_offset, 8);
  put(56, h.fingerprint, 4);
  put(60, h.marked ? 1 : 0, 4);
  put(64, h.old_size - h.rewrite_offset, 8);
  put(72, h.fingerprint_length, 8);
  put(80, h.id, 8);
  put(88, h.old_hash, 8);
  put(96, new_end_stretches(h), 8);
  // Put last, since it hashes the 104 bytes filled in above.
  put(104, xxh64(head.data(), 104), 8);
  return head;
}

TEST(JournalFormat, TheOlderFormatsHeaderIsReadWithoutARun) {
  const JournalHeader h = update_header();
  const std::string head = older_header(h);
  JournalHeader back;
  // A leftover value, to show that the decoder clears the run and does not just leave it alone.
  back.run_length = 5;
  ASSERT_TRUE(decode_journal_header(head.data(), head.size(), back));
  EXPECT_EQ(back.version, '4');
  EXPECT_EQ(journal_header_size(back), 112u);
  EXPECT_EQ(back.inode, 8u);
  EXPECT_EQ(back.old_size, 900u);
  EXPECT_EQ(back.rewrite_offset, 500u);
  EXPECT_EQ(back.new_size, 950u);
  EXPECT_EQ(back.fingerprint, 0xDEADBEEFu);
  EXPECT_TRUE(back.marked);
  EXPECT_EQ(back.old_hash, h.old_hash);
  EXPECT_EQ(back.run_length, 0u);
  // The new end has 3 stretches, cut at 512, 900 and 950, so this is 112 + 400 + 24 + 8 = 544.
  EXPECT_EQ(whole_journal_length(back), 112u + 400 + 8 * new_end_stretches(h) + 8);
  EXPECT_FALSE(decode_journal_header(head.data(), 111, back));
  std::string other = head;
  other[7] = '3';
  EXPECT_FALSE(decode_journal_header(other.data(), other.size(), back)) << "another format";
}

// The encoder takes any run and hashes it correctly, so a refusal here comes from the check of the
// run and not from a damaged header.
TEST(JournalFormat, ARunOutsideTheOldOrTheNewEndIsNoHeader) {
  // This is 2^64 - 101. As a length from 600 the sum wraps to 499, and as a start with length 200
  // it wraps to 99; a check that added them would find both below the old length of 900.
  constexpr std::uint64_t kHuge = ~std::uint64_t{0} - 100;
  // The limits are K = 500, the old length 900 and the new one 950. The refused runs miss them by
  // one where they can: 600 + 301 = 901, 651 + 300 = 951.
  const struct {
    const char* what;
    std::uint64_t from, to, length;
    bool valid;
  } cases[] = {
      {"none", 0, 0, 0, true},
      {"the whole old end, moved up to the new end's end", 500, 550, 400, true},
      {"moved down to K", 600, 500, 300, true},
      {"not moved", 600, 600, 300, true},
      {"none, with a place", 600, 600, 0, false},
      {"from before K", 499, 600, 100, false},
      {"to before K", 600, 499, 100, false},
      {"past the old end", 600, 500, 301, false},
      {"past the new end", 500, 651, 300, false},
      {"from past the old end", 901, 600, 1, false},
      {"a length that wraps around", 600, 600, kHuge, false},
      {"a start that wraps around with its length", kHuge, 600, 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JournalHeader h = update_header();
    h.run_from = c.from;
    h.run_to = c.to;
    h.run_length = c.length;
    char bytes[kJournalHeaderSize];
    encode_journal_header(h, bytes);
    JournalHeader back;
    EXPECT_EQ(decode_journal_header(bytes, sizeof bytes, back), c.valid);
  }
}

TEST(JournalFormat, AStretchIsInTheRunOnlyWhollyInsideIt) {
  // run_from stays 0, as in_moved_run looks only at where the run stands in the new end.
  JournalHeader h = update_header();
  h.run_to = 600;
  h.run_length = 300;  // [600, 900)
  const struct {
    std::uint64_t from, to;
    bool inside;
  } cases[] = {{600, 900, true}, {700, 800, true}, {599, 700, false}, {800, 901, false},
               {500, 600, false}, {900, 950, false}};
  for (const auto& c : cases)
    EXPECT_EQ(in_moved_run(h, c.from, c.to), c.inside) << "[" << c.from << ", " << c.to << ")";
  // The empty stretch at 0 meets both comparisons with run_to, so only the test for a length above
  // 0 answers no.
  h.run_to = 0;
  h.run_length = 0;
  EXPECT_FALSE(in_moved_run(h, 0, 0)) << "no run";
}

}  // namespace
