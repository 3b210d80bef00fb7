// The recovery's check of the new end where it holds the old directory
// moved (the journal's moved run, told by the old end it saved), and its
// reading of journals in the older format, which hash every stretch.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "archivers/journal.h"
#include "archivers/little_endian.h"
#include "archivers/simulated_disk.h"
#include "archivers/xxh64.h"

namespace {

const std::string kArea = "/area";
const std::string kArchive = "/area/T.ZIP";
const std::string kJournal = "/area/.T.ZIP.pkzip-journal";
constexpr std::uint64_t kK = 1000;

// `length` bytes of a pattern of `seed`, none of them zero or '?'.
std::string pattern(std::size_t length, int seed) {
  std::string s;
  for (std::size_t i = 0; i < length; ++i)
    s += static_cast<char>('0' + (i * 7 + static_cast<std::size_t>(seed) * 13 + i / 61) % 62);
  return s;
}

// `s` with [from, to) taken from `source` (grown to `to` if need be).
std::string with(std::uint64_t from, std::uint64_t to, const std::string& source, std::string s) {
  if (s.size() < to) s.resize(to);
  s.replace(from, to - from, source.substr(from, to - from));
  return s;
}

std::string zero(std::uint64_t from, std::uint64_t to, std::string s) {
  s.replace(from, to - from, std::string(to - from, '\0'));
  return s;
}

// An update from K: the member at K (`old_member` bytes, none when it only
// adds) becomes one of `new_member` bytes, and the directory after it, of
// `directory` bytes, moves with it unchanged; new end records after it.
struct Geometry {
  const char* what;
  std::size_t old_member;
  std::size_t new_member;
  std::size_t directory = 2000;
};

struct Update {
  std::string old_archive, fresh;
  std::uint64_t run_from = 0, run_to = 0, run_length = 0;
};

Update update_of(const Geometry& g) {
  const std::string directory = pattern(g.directory, 3);
  Update u;
  u.old_archive = pattern(kK, 1) + pattern(g.old_member, 2) + directory + pattern(30, 4);
  u.fresh = u.old_archive.substr(0, kK) + pattern(g.new_member, 5) + directory + pattern(40, 6);
  u.run_from = kK + g.old_member;
  u.run_to = kK + g.new_member;
  u.run_length = directory.size();
  return u;
}

// A disk with the old archive and the journal of `u` made for it, the
// archive then holding `archive`.
SimulatedDisk disk_with(const Update& u, const std::string& archive, std::string* journal_bytes) {
  SimulatedDisk disk;
  disk.add_directory(kArea);
  disk.put(kArchive, u.old_archive);
  OpsFd fd(disk, disk.open(kArchive, O_RDWR));
  struct stat st;
  disk.fstat(fd.get(), &st);
  JournalHeader header;
  header.inode = st.st_ino;
  header.old_size = u.old_archive.size();
  header.rewrite_offset = kK;
  header.new_size = u.fresh.size();
  header.fingerprint_length = kK;
  header.run_from = u.run_from;
  header.run_to = u.run_to;
  header.run_length = u.run_length;
  EXPECT_TRUE(fingerprint_of(disk, fd.get(), 0, kK, header.fingerprint));
  Journal journal(disk);
  StepFailure failure;
  const std::string new_end = u.fresh.substr(kK);
  const Journal::NewEnd give = [&new_end](const BatchSink& sink) {
    UpdatePlan plan;
    plan.rewrite_offset = kK;
    plan.pieces.emplace_back();
    plan.pieces.back().bytes = new_end;
    bool read_failed = false;
    return produce_new_end(plan, [](char*, std::size_t, std::uint64_t) { return ssize_t{-1}; },
                           sink, read_failed);
  };
  // The directory held in memory, as an update holds it.
  const Journal::Held held{u.run_from,
                           std::string_view(u.old_archive).substr(u.run_from, u.run_length)};
  EXPECT_TRUE(journal.create(kJournal, fd.get(), header, held, give, failure)) << failure.what;
  *journal_bytes = disk.contents(kJournal);
  EXPECT_TRUE(write_at(disk, fd.get(), archive.data(), archive.size(), 0));
  EXPECT_EQ(disk.ftruncate(fd.get(), static_cast<off_t>(archive.size())), 0);
  return disk;
}

RecoveryReport recover(SimulatedDisk& disk) {
  OpsFd fd(disk, disk.open(kArchive, O_RDWR));
  return recover_journal(disk, kArchive, fd.get());
}

// The journal's 8 bytes for each stretch of the new end: zeros for those
// wholly inside the run, the XXH64 of the new bytes for the rest.
void expect_stretch_values(const Update& u, const std::string& journal) {
  JournalHeader h;
  ASSERT_TRUE(decode_journal_header(journal.data(), journal.size(), h));
  std::size_t at = kJournalHeaderSize + (u.old_archive.size() - kK);
  int in_run = 0;
  for (std::uint64_t from = kK; from < u.fresh.size(); at += 8) {
    const std::uint64_t to = stretch_end(h, from);
    const bool inside = from >= u.run_to && to <= u.run_to + u.run_length;
    const std::uint64_t value = get_le(journal.data() + at, 8);
    EXPECT_EQ(value, inside ? 0 : xxh64(u.fresh.data() + from, to - from)) << "at " << from;
    in_run += inside;
    from = to;
  }
  EXPECT_GE(in_run, 3) << "stretches inside the run";
}

TEST(JournalRecovery, AStretchOfTheMovedRunIsToldByTheOldEndSaved) {
  const Geometry geometries[] = {
      {"a member added: the directory moved up", 0, 400},
      {"a member before the directory replaced by a shorter one: moved down", 700, 300},
      {"a directory of 2.5 MB, in batches of 1 MiB, moved up", 0, 400, 2500000},
  };
  for (const Geometry& g : geometries) {
    SCOPED_TRACE(g.what);
    const Update u = update_of(g);
    ASSERT_TRUE(g.old_member < g.new_member ? u.run_to > u.run_from : u.run_to < u.run_from);
    // [1536, 2048) and [2048, 2560) lie wholly inside the run either way.
    ASSERT_TRUE(u.run_to <= 1536 && 2560 <= u.run_to + u.run_length);
    const std::string& old = u.old_archive;
    const std::string& fresh = u.fresh;
    std::string off_by_one = fresh, off_near_its_end = fresh;
    off_by_one[1800] = '?';
    off_near_its_end[u.run_to + u.run_length - 1000] = '?';
    std::string shifted = fresh;
    shifted.replace(1536, 512, fresh.substr(2048, 512));
    const struct {
      const char* what;
      std::string archive;
      Recovery result;
    } cases[] = {
        {"all new", fresh, Recovery::kRestored},
        {"a run stretch new, the rest as it was", with(1536, 2048, fresh, old), Recovery::kRestored},
        {"new up to a run stretch, it and the rest as they were", with(kK, 1536, fresh, old),
         Recovery::kRestored},
        {"a run stretch zero, the rest new", zero(1536, 2048, fresh), Recovery::kRestored},
        {"torn at the frontier inside a run stretch", with(kK, 1800, fresh, old),
         Recovery::kRestored},
        {"a run stretch one byte off the old end saved", off_by_one, Recovery::kSetAside},
        {"a stretch near the run's end one byte off", off_near_its_end, Recovery::kSetAside},
        {"a run stretch holding the directory's next sector", shifted, Recovery::kSetAside},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::string journal;
      SimulatedDisk disk = disk_with(u, c.archive, &journal);
      expect_stretch_values(u, journal);
      const RecoveryReport r = recover(disk);
      EXPECT_EQ(r.result, c.result) << r.reason;
      EXPECT_TRUE(disk.contents(kArchive) == (c.result == Recovery::kSetAside ? c.archive : old));
      EXPECT_EQ(disk.exists(kJournal + ".unmatched"), c.result == Recovery::kSetAside);
      EXPECT_FALSE(disk.exists(kJournal));
    }
  }
}

// A journal in the older format, put together byte by byte: a header of
// 112 bytes for the update from 1000 of an archive of 3000 bytes to one of
// 3700, the old end, the XXH64 of each of its 8 stretches, the check.
std::string older_journal(std::uint64_t inode, std::uint32_t fingerprint, const std::string& old,
                          const std::string& fresh) {
  const std::uint64_t cuts[] = {1000, 1024, 1536, 2048, 2560, 3000, 3072, 3584, 3700};
  std::string head(112, '\0');
  auto put = [&head](std::size_t at, std::uint64_t v, int width) {
    put_le(head.data() + at, v, width);
  };
  head.replace(0, 8, "PKZJRNL4");
  put(16, inode, 8);
  put(24, 3000, 8);
  put(32, kK, 8);
  put(40, 3700, 8);
  put(56, fingerprint, 4);
  put(64, 2000, 8);
  put(72, kK, 8);  // the fingerprint's length, from 0
  put(88, xxh64(old.data() + kK, 2000), 8);
  put(96, 8, 8);
  put(104, xxh64(head.data(), 104), 8);
  std::string hashes;
  for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
    char value[8];
    put_le(value, xxh64(fresh.data() + cuts[i], cuts[i + 1] - cuts[i]), 8);
    hashes.append(value, 8);
  }
  Xxh64 check;
  check.update(head.data(), head.size());
  check.update(hashes.data(), hashes.size());
  char tail[8];
  put_le(tail, check.digest(), 8);
  return head + old.substr(kK) + hashes + std::string(tail, 8);
}

TEST(JournalRecovery, AJournalInTheOlderFormatIsRecoveredByItsHashes) {
  const std::string old = pattern(3000, 7);
  const std::string fresh = old.substr(0, kK) + pattern(2700, 8);
  std::string off_by_one = fresh;
  off_by_one[2100] = '?';
  const struct {
    const char* what;
    std::string archive;
    Recovery result;
  } cases[] = {
      {"cut short: new up to 2048, the rest as it was", with(kK, 2048, fresh, old),
       Recovery::kRestored},
      {"all new, not yet committed", fresh, Recovery::kRestored},
      {"torn at the frontier", with(kK, 1300, fresh, old), Recovery::kRestored},
      {"as it was", old, Recovery::kRemoved},
      {"one byte of a new stretch another", off_by_one, Recovery::kSetAside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedDisk disk;
    disk.add_directory(kArea);
    disk.put(kArchive, c.archive);
    {
      OpsFd fd(disk, disk.open(kArchive, O_RDWR));
      struct stat st;
      disk.fstat(fd.get(), &st);
      std::uint32_t fingerprint = 0;
      ASSERT_TRUE(fingerprint_of(disk, fd.get(), 0, kK, fingerprint));
      disk.put(kJournal, older_journal(st.st_ino, fingerprint, old, fresh), 0600);
    }
    const RecoveryReport r = recover(disk);
    EXPECT_EQ(r.result, c.result) << r.reason;
    EXPECT_TRUE(disk.contents(kArchive) == (c.result == Recovery::kSetAside ? c.archive : old));
    EXPECT_FALSE(disk.exists(kJournal));
  }
}

// A journal in the older format whose header a crash lost (all its 112
// bytes zero) goes, as one in the format written does.
TEST(JournalRecovery, AnOlderJournalWhoseHeaderWasLostGoes) {
  const std::string old = pattern(3000, 7);
  SimulatedDisk disk;
  disk.add_directory(kArea);
  disk.put(kArchive, old);
  std::string journal = older_journal(1, 0, old, old.substr(0, kK) + pattern(2700, 8));
  std::fill(journal.begin(), journal.begin() + 112, '\0');
  disk.put(kJournal, journal, 0600);
  const RecoveryReport r = recover(disk);
  EXPECT_EQ(r.result, Recovery::kRemoved) << r.reason;
  EXPECT_FALSE(disk.exists(kJournal));
  EXPECT_FALSE(disk.exists(kJournal + ".unmatched"));
  EXPECT_EQ(disk.contents(kArchive), old);
}

}  // namespace
