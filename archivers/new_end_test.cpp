// The new end is handed on whole and in order, in batches that end on page
// boundaries of the file, whatever pieces it is made of.
#include "archivers/new_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A stand-in old archive: byte i is i * 7 mod 251.
char old_byte(std::uint64_t i) { return static_cast<char>(i * 7 % 251); }

Piece text(std::string bytes) {
  Piece p;
  p.bytes = std::move(bytes);
  return p;
}

// Holds only a position and a length; the bytes themselves come through the read callback.
Piece old(std::uint64_t at, std::uint64_t length) {
  Piece p;
  p.from_old = true;
  p.old_offset = at;
  p.length = length;
  return p;
}

TEST(NewEnd, ComesWholeInBatchesThatEndOnPageBoundaries) {
  struct Case {
    const char* what;
    std::uint64_t rewrite_offset;
    std::vector<Piece> pieces;
  };
  std::vector<Piece> many;  // more pieces than one pwritev takes
  // 3000 pieces of 3 bytes from offset 77: the first page boundary is 4019 bytes on, but 1024
  // pieces hold only 3072, so small pieces must share an entry for a batch to reach it.
  for (int i = 0; i < 3000; ++i) many.push_back(text(std::string(3, static_cast<char>('a' + i % 26))));
  // Offset 4000 puts the first boundary 96 bytes in, after "ab" and 94 of the 200 'y's, so a piece
  // has to be split there.
  const Case cases[] = {
      {"a few bytes", 5000, {text("tiny")}},
      {"nothing", 4096, {}},
      {"from a page boundary", 8192, {text(std::string(10000, 'x'))}},
      {"small pieces across pages", 4000, {text("ab"), text(std::string(200, 'y')), text("c"), text(std::string(5000, 'z'))}},
      {"the old archive's bytes, over several reads", 123,
       {text("head"), old(10, (3 << 20) + 17), text(std::string(3000, 'm')), old(7, 100)}},
      {"a piece in memory longer than a batch", 1,
       {text(std::string((2 << 20) + 999, 'd')), text("end")}},
      {"many pieces", 77, many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdatePlan plan;
    plan.rewrite_offset = c.rewrite_offset;
    plan.pieces = c.pieces;
    std::string expected;
    for (const Piece& p : plan.pieces) {
      if (!p.from_old) expected += p.text();
      for (std::uint64_t i = 0; p.from_old && i < p.length; ++i) expected += old_byte(p.old_offset + i);
    }
    std::string got;
    std::vector<EndBatch> batches;
    // Starts true, so the check below passes only if the call clears it.
    bool read_failed = true;
    const bool given = produce_new_end(
        plan,
        [](char* data, std::size_t size, std::uint64_t at) {
          for (std::size_t i = 0; i < size; ++i) data[i] = old_byte(at + i);
          return static_cast<ssize_t>(size);
        },
        [&](EndBatch& batch) {
          // `got` does not hold this batch yet, so its size gives the offset where the batch must
          // start: no gap and no overlap.
          EXPECT_EQ(batch.at, c.rewrite_offset + got.size());
          EXPECT_LE(batch.count, 1024);
          std::size_t size = 0;
          for (int i = 0; i < batch.count; ++i) {
            // Copied now, since the entries are valid only during this call.
            got.append(static_cast<const char*>(batch.iov[i].iov_base), batch.iov[i].iov_len);
            size += batch.iov[i].iov_len;
          }
          EXPECT_EQ(size, batch.size);
          // Only `at` and `size` of the kept copy may be used later; its `iov` no longer holds
          // then.
          batches.push_back(batch);
          return true;
        },
        read_failed);
    EXPECT_TRUE(given);
    EXPECT_FALSE(read_failed);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes, not megabytes of data.
    EXPECT_TRUE(got == expected) << got.size() << " bytes for " << expected.size();
    // Written as i + 1 < size() because size() - 1 would wrap when there are no batches.
    for (std::size_t i = 0; i + 1 < batches.size(); ++i)
      EXPECT_EQ((batches[i].at + batches[i].size) % kPageSize, 0u) << "batch " << i << " of " << batches.size();
  }
}

TEST(NewEnd, AFailedReadOrARefusingSinkStopsIt) {
  UpdatePlan plan;
  plan.rewrite_offset = 100;
  plan.pieces = {text(std::string(9000, 'a')), old(0, 50)};
  bool read_failed = false;
  // Cleared so that EIO can only come from the call, whose read gives 3 of the 50 bytes wanted.
  errno = 0;
  EXPECT_FALSE(produce_new_end(
      plan, [](char*, std::size_t, std::uint64_t) { return ssize_t{3}; },
      [](EndBatch&) { return true; }, read_failed));
  EXPECT_TRUE(read_failed);
  EXPECT_EQ(errno, EIO);
  int calls = 0;
  // `read_failed` is still true from the first call, and a refusal must reset it.
  EXPECT_FALSE(produce_new_end(
      plan, [](char*, std::size_t size, std::uint64_t) { return static_cast<ssize_t>(size); },
      [&](EndBatch&) { return ++calls < 1; }, read_failed));
  EXPECT_FALSE(read_failed);
  EXPECT_EQ(calls, 1);
}

}  // namespace
