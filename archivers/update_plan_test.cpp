// A new member's data is deflated to the bytes zlib's largest window and
// memory level give, with zlib's state sized to the data; the plan knows
// which run of the old directory the new end writes as it stood.
#include "archivers/update_plan.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

// Raw deflate at the best compression with zlib's largest state.
std::string reference(const std::string& data) {
  z_stream z{};
  // Negative window bits make zlib write a bare deflate stream, with no zlib header or checksum,
  // which is the form a ZIP member holds.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised stream, as its bound depends on the window and memory
  // level. A buffer of that size lets the single Z_FINISH call below reach Z_STREAM_END.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The phrase is 69 characters long, so 60 bytes hold no full repeat of it, while longer sizes find
// matches 69 bytes back.
std::string text_of(std::size_t size) {
  const std::string words = "A fine description of a file, with words that come back: file, fine. ";
  std::string s;
  while (s.size() < size) s += words;
  s.resize(size);
  return s;
}

TEST(Deflated, GivesTheBytesOfTheLargestStateWithAStateToFitTheData) {
  // The sizes set how far back a match may lie. In the third case the second text starts 4500
  // bytes in, behind 1500 bytes of noise. In the last, 40000 bytes of noise exceed the 32768-byte
  // window, so the second text cannot refer to the first.
  const struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"a description", text_of(60)},
      {"a few hundred bytes", text_of(300)},
      {"repeats far back in a few kilobytes", text_of(3000) + harness::noise(1500, 1) + text_of(3000)},
      {"past the largest symbol buffer", text_of(40000)},
      {"past the largest window", text_of(20000) + harness::noise(40000, 2) + text_of(20000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(deflated(c.data) == reference(c.data));
  }
  EXPECT_EQ(deflated(harness::noise(500, 3)), "") << "what does not shrink is stored";
  int window = 0, level = 0;
  // Window bits of 9 mean 512 bytes, which already hold all 60. A megabyte outgrows every window,
  // so it gets the largest.
  deflate_window(60, window, level);
  EXPECT_EQ(window, 9);
  EXPECT_EQ(level, 1);
  deflate_window(1 << 20, window, level);
  EXPECT_EQ(window, 15);
  EXPECT_EQ(level, 8);
}

// The archive's central records, read from its end record: where each
// starts in the file and its name, and where the directory ends.
struct Records {
  std::vector<std::pair<std::uint64_t, std::string>> starts;
  std::uint64_t end = 0;
};

// Parses the directory apart from read_layout, so that the plan is checked against a second
// reading. It takes the 32-bit fields as they stand, so the archive must not need ZIP64 ones.
Records records_of(const std::string& zip) {
  auto u16 = [&zip](std::size_t at) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(zip[at]) |
                                      static_cast<unsigned char>(zip[at + 1]) << 8);
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const std::size_t eocd = zip.rfind(std::string("PK\5\6", 4));
  Records r;
  // In the end record, the directory's offset is at byte 16 and its size at byte 12.
  std::uint64_t at = u32(eocd + 16);
  r.end = at + u32(eocd + 12);
  while (at < r.end) {
    const std::uint64_t name = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
    r.starts.emplace_back(at, zip.substr(at + 46, name));
    // A central record is 46 fixed bytes and three variable fields: with the name a.bin and no
    // extra field or comment, the next starts 51 bytes on.
    at += 46 + name + extra + comment;
  }
  return r;
}

TEST(PlanUpdate, KnowsTheRunOfTheOldDirectoryThatTheNewEndWritesAsItStood) {
  const std::string body = harness::noise(3000, 1);
  const struct {
    const char* what;
    std::map<std::string, std::string> members;
    std::string text;
    int direction;  // of the run's move: up (1), down (-1), either (0)
  } cases[] = {
      {"a description added: the whole directory, moved up", {{"a.bin", body}, {"b.txt", "b"}},
       "A new description", 1},
      {"the last member replaced by a shorter one: the records before it, moved down",
       {{"a.bin", body}, {"desc.sdi", std::string(56, 'x')}}, "Short", -1},
      {"a member between others replaced: the records before it (those after it move)",
       {{"a.bin", body}, {"desc.sdi", "old"}, {"e.bin", harness::noise(300, 2)}}, "New", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    harness::TempDir dir;
    harness::make_zip(dir.path(), "t.zip", c.members);
    const std::string zip = harness::read_file(dir / "t.zip");
    const ArchiveBytes bytes = bytes_of_memory(zip);
    // The plan holds views into the layout, so the layout has to live until the pieces are read
    // below.
    ArchiveLayout layout;
    ASSERT_EQ(read_layout(bytes, layout), "");
    UpdatePlan plan;
    ASSERT_EQ(plan_update(bytes, layout, {{"desc.sdi", c.text, 1000000000}}, plan), "");
    // Kept: every record up to the one replaced.
    const Records records = records_of(zip);
    // Without a desc.sdi the run is the whole directory. Otherwise it stops where that record
    // starts, since the records after it get new local header offsets.
    std::uint64_t kept_end = records.end;
    for (const auto& [at, name] : records.starts)
      if (name == "desc.sdi") kept_end = at;
    EXPECT_EQ(plan.kept_run_from, records.starts.front().first);
    EXPECT_EQ(plan.kept_run_length, kept_end - plan.kept_run_from);
    if (c.direction != 0) {
      EXPECT_EQ(plan.kept_run_to > plan.kept_run_from, c.direction > 0);
    }
    // Builds the new archive from the rewrite point on, as an update would write it.
    std::string new_end;
    for (const Piece& p : plan.pieces)
      new_end += p.from_old ? zip.substr(p.old_offset, p.length) : std::string(p.text());
    ASSERT_EQ(plan.rewrite_offset + new_end.size(), plan.new_size);
    // kept_run_to counts from the start of the new archive, but new_end begins at the rewrite
    // point, hence the subtraction.
    EXPECT_TRUE(new_end.substr(plan.kept_run_to - plan.rewrite_offset, plan.kept_run_length) ==
                zip.substr(plan.kept_run_from, plan.kept_run_length))
        << "the run's bytes stand unchanged where it says";
  }
}

}  // namespace
