// The journal's recovery in each state it can find: which journals it
// trusts, which it applies, and which it sets aside.
#include "archivers/journal.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "archivers/little_endian.h"
#include "archivers/simulated_disk.h"
#include "archivers/xxh64.h"

namespace {

const std::string kArea = "/area";
const std::string kArchive = "/area/T.ZIP";
const std::string kJournal = "/area/.T.ZIP.pkzip-journal";
// 5000 bytes of k and 22 more, 5022 in all. The update keeps the first 5000 (kRewrite) and puts
// the 29 bytes of kNewEnd after them, for a new length of 5029. Its journal therefore saves an old
// end of 22 bytes, and the new end falls into two stretches, [5000,5022) and [5022,5029).
const std::string kOld = std::string(5000, 'k') + "OLD END OF THE ARCHIVE";
const std::uint64_t kRewrite = 5000;
const std::string kNewEnd = "the new end, ten bytes longer";

// The new end `bytes` from `at` on, in the batches an update writes.
Journal::NewEnd new_end_of(const std::string& bytes, std::uint64_t at) {
  // The bytes and the offset are captured by copy, so the function returned stays valid after the
  // caller's arguments are gone.
  return [bytes, at](const BatchSink& sink) {
    UpdatePlan plan;
    plan.rewrite_offset = at;
    plan.pieces.emplace_back();
    plan.pieces.back().bytes = bytes;
    bool read_failed = false;
    // The one piece is held in memory, so nothing has to be read from an archive; the reader given
    // here returns -1, and a plan that turned to it would get an error instead of bytes.
    return produce_new_end(plan, [](char*, std::size_t, std::uint64_t) { return ssize_t{-1}; },
                           sink, read_failed);
  };
}

// Gives the journal `j` the check at its end that its header and hashes
// call for.
void reseal(std::string& j) {
  // The journal is laid out as header, old end, hashes, and 8 bytes of check. The digest takes in
  // the header and the hashes and leaves out the old end between them, 22 bytes in the journal of
  // torn(). The journal must be whole, since the place of the hashes is counted from the header's
  // lengths.
  JournalHeader header;
  ASSERT_TRUE(decode_journal_header(j.data(), j.size(), header));
  const std::size_t header_size = journal_header_size(header);
  const std::size_t hashes_at = header_size + (header.old_size - header.rewrite_offset);
  Xxh64 check;
  check.update(j.data(), header_size);
  check.update(j.data() + hashes_at, j.size() - 8 - hashes_at);
  put_le(j.data() + j.size() - 8, check.digest(), 8);
}

// A disk with the archive, intact, and no journal.
SimulatedDisk intact() {
  SimulatedDisk disk;
  disk.add_directory(kArea);
  disk.put(kArchive, kOld);
  return disk;
}

// A disk on which an update of T.ZIP from kRewrite on was cut short: the
// journal made, part of the new end written.
SimulatedDisk torn() {
  SimulatedDisk disk = intact();
  OpsFd fd(disk, disk.open(kArchive, O_RDWR));
  struct stat st;
  disk.fstat(fd.get(), &st);
  JournalHeader header;
  header.device = st.st_dev;
  header.inode = st.st_ino;
  header.old_size = kOld.size();
  header.rewrite_offset = kRewrite;
  header.new_size = kRewrite + kNewEnd.size();
  header.fingerprint_offset = 0;
  header.fingerprint_length = kRewrite;
  // The fingerprint covers [0,5000), which the update does not touch, so it still matches once the
  // end is torn. EXPECT is used because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(fingerprint_of(disk, fd.get(), 0, kRewrite, header.fingerprint));
  Journal journal(disk);
  StepFailure failure;
  // The journal comes before the first write to the archive: no part of the old end is handed over
  // in memory, so it must be read from the file while the old bytes are still there.
  EXPECT_TRUE(journal.create(kJournal, fd.get(), header, {}, new_end_of(kNewEnd, kRewrite), failure))
      << failure.what;
  // Its first stretch (up to the old length) written, the rest not.
  EXPECT_TRUE(write_at(disk, fd.get(), kNewEnd.data(), kOld.size() - kRewrite, kRewrite));
  return disk;
}

// Opens the archive anew on each call, so a second recovery in a test starts as a later run would,
// from what the disk holds.
RecoveryReport recover(SimulatedDisk& disk) {
  OpsFd fd(disk, disk.open(kArchive, O_RDWR));
  return recover_journal(disk, kArchive, fd.get());
}

// Rewrites the journal's header through `change`, with checks to match.
void edit_header(SimulatedDisk& disk, const std::function<void(JournalHeader&)>& change) {
  // The journal at kJournal must be whole when this is called. A failed ASSERT in here leaves this
  // helper but not the test that called it, which then goes on with the journal as it was.
  std::string bytes = disk.contents(kJournal);
  JournalHeader header;
  ASSERT_TRUE(decode_journal_header(bytes.data(), bytes.size(), header));
  change(header);
  encode_journal_header(header, bytes.data());
  // A change may give lengths that the decoder refuses. Reseal counts with those lengths, so for
  // such a header it is not called and the old check stays.
  if (decode_journal_header(bytes.data(), bytes.size(), header)) reseal(bytes);
  disk.unlink(kJournal);
  // The mode has to be 0600 again, or the journal would be ignored for its mode and the edited
  // header would not be what decides.
  disk.put(kJournal, bytes, 0600);
}

TEST(Journal, TheHeaderHasOneEncodingBothWays) {
  // The fields have distinct values, so two of them exchanged on the way out or back would show.
  JournalHeader h{7, 8, 900, 500, 950, 400, 30, 0xDEADBEEF, true, 0x0123456789ABCDEF};
  char bytes[kJournalHeaderSize];
  encode_journal_header(h, bytes);
  JournalHeader back;
  ASSERT_TRUE(decode_journal_header(bytes, sizeof bytes, back));
  EXPECT_EQ(back.device, 7u);
  EXPECT_EQ(back.inode, 8u);
  EXPECT_EQ(back.old_size, 900u);
  EXPECT_EQ(back.rewrite_offset, 500u);
  EXPECT_EQ(back.new_size, 950u);
  EXPECT_EQ(back.fingerprint_offset, 400u);
  EXPECT_EQ(back.fingerprint_length, 30u);
  EXPECT_EQ(back.fingerprint, 0xDEADBEEFu);
  EXPECT_TRUE(back.marked);
  EXPECT_EQ(back.id, 0x0123456789ABCDEFu);
  // One wrong byte at the very start is enough for the decoder to refuse the header.
  bytes[0] = 'X';
  EXPECT_FALSE(decode_journal_header(bytes, sizeof bytes, back));
}

// The changes break the rules of untrusted_because one at a time: mode, link count, owner. A
// journal refused in this way keeps its name and its bytes, the archive stays torn, and the report
// names the file and the reason.
TEST(Journal, OnlyAJournalAsPkzipMakesItIsActedOn) {
  struct Case {
    const char* what;
    std::function<void(SimulatedDisk&)> change;
    Recovery result;  // kNone: left alone, as no journal
  };
  const Case cases[] = {
      {"as made", [](SimulatedDisk&) {}, Recovery::kRestored},
      {"another mode", [](SimulatedDisk& d) { d.set_owner(kJournal, 1000, 0644); }, Recovery::kNone},
      {"a second link", [](SimulatedDisk& d) { d.link(kJournal, "/area/planted"); }, Recovery::kNone},
      {"owned by a user who may not write the archive",
       [](SimulatedDisk& d) { d.set_owner(kJournal, 3000, 0600); }, Recovery::kNone},
      {"owned by another user who may write the archive",
       [](SimulatedDisk& d) {
         // Mode 0666 lets others write, so user_may_write accepts user 3000 before it looks at any
         // group. With the journal's owner changed alone, this would be the case above, which is
         // refused.
         d.set_owner(kJournal, 3000, 0600);
         d.set_owner(kArchive, 1000, 0666);
       },
       Recovery::kRestored},
  };
  for (const Case& c : cases) {
    SimulatedDisk disk = torn();
    c.change(disk);
    // Taken after the change and before the recovery, so that the comparisons below show what the
    // recovery itself did.
    const std::string archive = disk.contents(kArchive), journal = disk.contents(kJournal);
    const RecoveryReport r = recover(disk);
    EXPECT_EQ(r.result, c.result) << c.what << ": " << r.reason;
    EXPECT_EQ(r.ignored_file.why.empty(), c.result != Recovery::kNone) << c.what;
    if (c.result == Recovery::kNone) {
      EXPECT_EQ(r.ignored_file.path, kJournal) << c.what;
      EXPECT_EQ(disk.contents(kArchive), archive) << c.what << ": nothing written";
      EXPECT_EQ(disk.contents(kJournal), journal) << c.what;
    } else {
      EXPECT_EQ(disk.contents(kArchive), kOld) << c.what;
      EXPECT_FALSE(disk.exists(kJournal)) << c.what;
    }
  }
}

// Each case starts from a new torn disk, the archive 5022 bytes long with the first 22 bytes of
// the new end over its old one, and then alters the archive, the journal or both. The expected
// result is a restore when the two still fit, a removal when the journal is incomplete or the old
// bytes are back, and setting aside when the journal is damaged or does not fit the archive.
TEST(Journal, AJournalIsAppliedOnlyToTheArchiveAndStateItWasMadeFor) {
  struct Case {
    const char* what;
    std::function<void(SimulatedDisk&)> change;
    Recovery result;
    bool archive_changed;  // the old end put back
  };
  const Case cases[] = {
      {"another device number alone",
       [](SimulatedDisk& d) { edit_header(d, [](JournalHeader& h) { h.device += 1; }); },
       Recovery::kRestored, true},
      {"restored from a backup: the old bytes already there",
       [](SimulatedDisk& d) {
         // All 5022 old bytes are written over a file of the same length, so the archive equals
         // kOld again and the journal has nothing left to undo.
         OpsFd fd(d, d.open(kArchive, O_RDWR));
         write_at(d, fd.get(), kOld.data(), kOld.size(), 0);
       },
       Recovery::kRemoved, false},
      {"another archive on the same inode",
       [](SimulatedDisk& d) {
         // The 16 bytes land at [100,116), inside the fingerprinted [0,5000). Inode and length
         // still agree with the journal, so the fingerprint is what tells this archive from the
         // one it was made for.
         OpsFd fd(d, d.open(kArchive, O_RDWR));
         write_at(d, fd.get(), "PK other archive", 16, 100);
       },
       Recovery::kSetAside, false},
      {"a length its update could not leave",
       [](SimulatedDisk& d) {
         // 4999 bytes is one short of the rewrite offset. The update writes from 5000 on and keeps
         // what is before it, so it cannot have left a file this short.
         OpsFd fd(d, d.open(kArchive, O_RDWR));
         d.ftruncate(fd.get(), kRewrite - 1);
       },
       Recovery::kSetAside, false},
      {"made for another inode (copied with the area), the archive's bytes its update's",
       [](SimulatedDisk& d) { edit_header(d, [](JournalHeader& h) { h.inode += 1000; }); },
       Recovery::kRestored, true},
      {"made for another inode, the archive's bytes before K not the ones it kept",
       [](SimulatedDisk& d) {
         edit_header(d, [](JournalHeader& h) { h.inode += 1000; });
         OpsFd fd(d, d.open(kArchive, O_RDWR));
         write_at(d, fd.get(), "PK other archive", 16, 100);
       },
       Recovery::kSetAside, false},
      {"made for another inode, the archive holding bytes its update cannot have left",
       [](SimulatedDisk& d) {
         edit_header(d, [](JournalHeader& h) { h.inode += 1000; });
         OpsFd fd(d, d.open(kArchive, O_RDWR));
         write_at(d, fd.get(), "??", 2, kRewrite + 20);
       },
       Recovery::kSetAside, false},
      {"made for another inode, the archive holding its old bytes",
       [](SimulatedDisk& d) {
         edit_header(d, [](JournalHeader& h) { h.inode += 1000; });
         OpsFd fd(d, d.open(kArchive, O_RDWR));
         write_at(d, fd.get(), kOld.data(), kOld.size(), 0);
       },
       Recovery::kRemoved, false},

      {"never completed (cut short in its old end)",
       [](SimulatedDisk& d) {
         // Ten of the 22 bytes of the old end are left, and no hashes or check. As the archive is
         // written only after its journal is complete, such a journal has nothing to undo; the
         // archive is expected to stay byte for byte as it is.
         const std::string j = d.contents(kJournal);
         d.unlink(kJournal);
         d.put(kJournal, j.substr(0, kJournalHeaderSize + 10), 0600);
       },
       Recovery::kRemoved, false},
      {"never completed (its header's write cut short, past the older format's length)",
       [](SimulatedDisk& d) {
         const std::string j = d.contents(kJournal);
         d.unlink(kJournal);
         d.put(kJournal, j.substr(0, kJournalHeaderSize - 6), 0600);
       },
       Recovery::kRemoved, false},
      {"cut short, and made for another inode (an area copied before it was synced)",
       [](SimulatedDisk& d) {
         // The header is edited before the cut, because reseal needs the whole journal. With 10
         // bytes of old end where the header says 22, its count of the bytes in the hashes would
         // wrap below zero.
         edit_header(d, [](JournalHeader& h) { h.inode += 1000; });
         const std::string j = d.contents(kJournal);
         d.unlink(kJournal);
         d.put(kJournal, j.substr(0, kJournalHeaderSize + 10), 0600);
       },
       Recovery::kRemoved, false},
      {"its header damaged",
       [](SimulatedDisk& d) {
         // The bit is flipped in the stored bytes directly and not through edit_header, which
         // would give the header matching checks again.
         std::string j = d.contents(kJournal);
         j[20] ^= 1;
         d.unlink(kJournal);
         d.put(kJournal, j, 0600);
       },
       Recovery::kSetAside, false},
      {"an old length near 2^63, whose lengths would add up past 2^64",
       [](SimulatedDisk& d) {
         edit_header(d, [](JournalHeader& h) { h.old_size = (std::uint64_t{1} << 63) + 1000; });
       },
       Recovery::kSetAside, false},
      {"lengths a file cannot hold",
       [](SimulatedDisk& d) {
         edit_header(d, [](JournalHeader& h) { h.new_size = std::uint64_t{1} << 62; });
       },
       Recovery::kSetAside, false},
      {"damaged since, its old end whole (its own hash fails)",
       [](SimulatedDisk& d) {
         // The last byte is part of the closing check, so the header, the old end and the hashes
         // are as they were made and only the check disagrees with them.
         std::string j = d.contents(kJournal);
         j.back() ^= 1;
         d.unlink(kJournal);
         d.put(kJournal, j, 0600);
       },
       Recovery::kSetAside, false},
  };
  for (const Case& c : cases) {
    SimulatedDisk disk = torn();
    c.change(disk);
    const std::string before = disk.contents(kArchive), journal = disk.contents(kJournal);
    const RecoveryReport r = recover(disk);
    EXPECT_EQ(r.result, c.result) << c.what << ": " << r.reason;
    // The archive is compared with its state after the change, not with kOld, unless a restore is
    // due: a journal removed or set aside must not cause a write.
    EXPECT_EQ(disk.contents(kArchive), c.archive_changed ? kOld : before) << c.what;
    if (c.result == Recovery::kSetAside) {
      EXPECT_EQ(r.set_aside, kJournal + ".unmatched") << c.what;
      EXPECT_EQ(disk.contents(kJournal + ".unmatched"), journal) << c.what << ": kept whole";
      EXPECT_FALSE(r.reason.empty()) << c.what;
    }
    // This holds for every result in the table: a journal restored from or removed is gone, and
    // one set aside has moved to its other name.
    EXPECT_FALSE(disk.exists(kJournal)) << c.what;
  }
}

// The new end as a recovery tells it: by stretches cut at each 512 bytes
// of the file and at the old length, each of which a crash leaves as it
// was, new or zero (it is written by one call), and the file's length at a
// stretch's end.
TEST(Journal, TheNewEndIsToldApartStretchByStretch) {
  // K and the old length inside sectors, the new end longer: stretches
  // [1000,1024) [1024,1536) ... [2560,3000) [3000,3072) ... [3584,3700).
  std::string old_archive;
  // Old bytes are small letters and new ones capitals, so the two differ at every offset. The
  // periods 23 and 19 do not divide 512, so neighbouring stretches of the same source differ too;
  // without that, the case of two swapped stretches would prove nothing.
  for (int i = 0; i < 3000; ++i) old_archive += static_cast<char>('a' + i % 23);
  std::string new_end;
  for (int i = 0; i < 2700; ++i) new_end += static_cast<char>('A' + i % 19);
  const std::uint64_t k = 1000;
  const std::string fresh = old_archive.substr(0, k) + new_end;
  // Copies [from,to) of `source` over the same range of `s`. A shorter `s` first grows with zeros:
  // with(3000, 3584, fresh, old_archive) takes the 3000 old bytes to 3584, the end of a stretch.
  auto with = [&](std::uint64_t from, std::uint64_t to, const std::string& source, std::string s) {
    if (s.size() < to) s.resize(to);
    s.replace(from, to - from, source.substr(from, to - from));
    return s;
  };
  auto zero = [](std::uint64_t from, std::uint64_t to, std::string s) {
    s.replace(from, to - from, std::string(to - from, '\0'));
    return s;
  };
  struct Case {
    const char* what;
    std::string archive;
    Recovery result;
  };
  // Some cases differ only in where the tear is. New bytes in [1024,1300) alone are refused,
  // because the stretch before them is still old; with [1000,1024) new as well, the tear is at the
  // frontier and is accepted. Likewise a length of 3650, inside the last stretch and past the old
  // length 3000, is accepted, while 1400, inside a stretch of the old end, is not.
  const Case cases[] = {
      {"as it was", old_archive, Recovery::kRemoved},
      {"its first stretch new", with(1000, 1024, fresh, old_archive), Recovery::kRestored},
      {"a stretch in the middle new", with(1536, 2048, fresh, old_archive), Recovery::kRestored},
      {"new up to the old length, the length not yet grown", with(1000, 3000, fresh, old_archive),
       Recovery::kRestored},
      {"all new, not yet cut", fresh, Recovery::kRestored},
      {"new, zero and old stretches, the length at a stretch's end",
       zero(2048, 2560, with(1024, 1536, fresh, with(3000, 3584, fresh, old_archive))), Recovery::kRestored},
      {"a stretch half new, half as it was", with(1024, 1300, fresh, old_archive), Recovery::kSetAside},
      {"one byte of a new stretch another", with(1000, 3700, fresh, fresh).replace(2100, 1, "?"),
       Recovery::kSetAside},
      {"two new stretches swapped",
       with(1000, 1024, fresh, old_archive).replace(1536, 512, fresh.substr(2048, 512)).replace(2048, 512, fresh.substr(1536, 512)),
       Recovery::kSetAside},
      {"new bytes cut short inside a stretch past the old end, by the archive's length",
       fresh.substr(0, 3650), Recovery::kRestored},
      {"torn at the frontier: new stretches, one new then as it was, the rest as it was",
       with(1000, 1300, fresh, old_archive), Recovery::kRestored},
      {"a torn stretch, then a new one", with(1000, 1300, fresh, with(1536, 2048, fresh, old_archive)),
       Recovery::kSetAside},
      {"a torn stretch whose last byte is neither old nor new",
       with(1000, 1300, fresh, old_archive).replace(1535, 1, "?"), Recovery::kSetAside},
      {"a length inside the old end, cut inside a stretch", with(1000, 1300, fresh, old_archive).substr(0, 1400),
       Recovery::kSetAside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedDisk disk;
    disk.add_directory(kArea);
    disk.put(kArchive, old_archive);
    {
      OpsFd fd(disk, disk.open(kArchive, O_RDWR));
      struct stat st;
      disk.fstat(fd.get(), &st);
      JournalHeader header;
      // The device is not set here; the inode is what ties this journal to the file.
      header.inode = st.st_ino;
      header.old_size = old_archive.size();
      header.rewrite_offset = k;
      header.new_size = fresh.size();
      header.fingerprint_length = k;
      ASSERT_TRUE(fingerprint_of(disk, fd.get(), 0, k, header.fingerprint));
      Journal journal(disk);
      StepFailure failure;
      // Half the old end held in memory, as the directory is.
      const Journal::Held held{2000, std::string_view(old_archive).substr(2000)};
      ASSERT_TRUE(journal.create(kJournal, fd.get(), header, held, new_end_of(new_end, k), failure))
          << failure.what;
      // 2000 bytes of old end, one 8-byte hash for each of the 8 stretches of [1000,3700), and the
      // 8-byte check.
      ASSERT_EQ(disk.contents(kJournal).size(), kJournalHeaderSize + 2000 + 8 * 8 + 8);
      // The case's bytes go into the same file, through the descriptor the journal was made with,
      // so the inode in the header stays the archive's.
      ASSERT_TRUE(write_at(disk, fd.get(), c.archive.data(), c.archive.size(), 0));
      // Writing does not shorten a file, so a case of 1400 bytes would keep the old tail, up to
      // 3000, without this.
      ASSERT_EQ(disk.ftruncate(fd.get(), c.archive.size()), 0);
    }
    const RecoveryReport r = recover(disk);
    EXPECT_EQ(r.result, c.result) << r.reason;
    // A journal set aside leaves the case's bytes alone; both other results end with the old
    // archive, its length included. EXPECT_TRUE on the comparison keeps a failure from printing
    // thousands of bytes.
    EXPECT_TRUE(disk.contents(kArchive) == (c.result == Recovery::kSetAside ? c.archive : old_archive));
  }
}

TEST(Journal, ARecoveryBelowAFileSizeLimitWritesNothingAndWaits) {
  // A write the limit cut short could end inside a stretch: the journal
  // stays, the archive untouched, for a run without the limit.
  SimulatedDisk disk = torn();
  const std::string archive = disk.contents(kArchive), journal = disk.contents(kJournal);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit low = saved;
  // 5021, one byte less than the archive must have after a restore. Only the soft limit is
  // lowered, so the process can raise it again.
  low.rlim_cur = kOld.size() - 1;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  const RecoveryReport r = recover(disk);
  // The limit belongs to the whole process, so it is put back before any result is checked; a
  // failed check cannot then leave it in force for the tests that follow.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(r.result, Recovery::kFailed);
  EXPECT_NE(r.reason.find("file size limit"), std::string::npos) << r.reason;
  EXPECT_EQ(disk.contents(kArchive), archive);
  EXPECT_EQ(disk.contents(kJournal), journal);
  // The same disk, now without the limit: the first attempt lost nothing that the restore needs.
  EXPECT_EQ(recover(disk).result, Recovery::kRestored);
  EXPECT_EQ(disk.contents(kArchive), kOld);
}

TEST(Journal, AJournalOfAnotherVersionIsSetAsideAndSaidToBeOne) {
  const struct {
    const char* what;
    char version;
    bool other_version;
  } cases[] = {{"an earlier format", '3', true}, {"a damaged header", 'X', false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedDisk disk = torn();
    std::string j = disk.contents(kJournal);
    // 'X' only selects the second case and is not written: there a bit of byte 20 is flipped,
    // while the first case puts '3' in byte 7. Neither gets new checks, so both headers count as
    // damaged, and other_version is what tells them apart.
    j[c.version == 'X' ? 20 : 7] = c.version == 'X' ? static_cast<char>(j[20] ^ 1) : c.version;
    disk.unlink(kJournal);
    disk.put(kJournal, j, 0600);
    const std::string archive = disk.contents(kArchive);
    const RecoveryReport r = recover(disk);
    EXPECT_EQ(r.result, Recovery::kSetAside);
    EXPECT_TRUE(r.header_damaged);
    EXPECT_EQ(r.other_version, c.other_version) << r.reason;
    EXPECT_EQ(disk.contents(kJournal + ".unmatched"), j);
    EXPECT_EQ(disk.contents(kArchive), archive) << "nothing written";
  }
}

// A journal whose header is all zeros (a crash lost it before the journal
// was synced, so the archive was never touched) is removed; one whose
// header is damaged otherwise is kept, set aside.
TEST(Journal, AHeaderOfZerosWasNeverSyncedAndGoes) {
  for (const bool zeros : {true, false}) {
    SCOPED_TRACE(zeros ? "all zeros" : "one byte not zero");
    SimulatedDisk disk = intact();
    // The journal is made on a disk of its own and only its bytes are brought here, so this
    // archive is one that no update has written to.
    std::string j = torn().contents(kJournal);
    std::fill(j.begin(), j.begin() + kJournalHeaderSize, '\0');
    // The last byte of the older format's header length. A test for zeros that stopped before it
    // would take this header for one that was never synced and remove the journal.
    if (!zeros) j[kJournalOlderHeaderSize - 1] = 1;
    disk.put(kJournal, j, 0600);
    const RecoveryReport r = recover(disk);
    EXPECT_EQ(r.result, zeros ? Recovery::kRemoved : Recovery::kSetAside) << r.reason;
    EXPECT_FALSE(disk.exists(kJournal));
    EXPECT_EQ(disk.exists(kJournal + ".unmatched"), !zeros);
    EXPECT_EQ(disk.contents(kArchive), kOld);
  }
}

TEST(Journal, ASecondJournalSetAsideKeepsTheFirst) {
  SimulatedDisk disk = torn();
  disk.put(kJournal + ".unmatched", "an earlier one", 0600);
  // The check is made to match again, so the journal is sound in itself and only its fingerprint
  // disagrees with the archive. That sends it to be set aside, where the plain name is already
  // taken.
  edit_header(disk, [](JournalHeader& h) { h.fingerprint += 1; });
  const RecoveryReport r = recover(disk);
  EXPECT_EQ(r.result, Recovery::kSetAside);
  EXPECT_EQ(r.set_aside, kJournal + ".unmatched-2");
  EXPECT_EQ(disk.contents(kJournal + ".unmatched"), "an earlier one");
}

// The journal that is there holds the only copy of the old end, since torn() has already written
// over it in the archive. Creating another must therefore fail with EEXIST and leave its bytes
// alone.
TEST(Journal, ANewJournalNeverReplacesOneThatIsThere) {
  SimulatedDisk disk = torn();
  const std::string journal = disk.contents(kJournal);
  OpsFd fd(disk, disk.open(kArchive, O_RDWR));
  Journal second(disk);
  StepFailure failure;
  JournalHeader header;
  header.old_size = kOld.size() + 11;
  EXPECT_FALSE(second.create(kJournal, fd.get(), header, {}, new_end_of("", 0), failure));
  EXPECT_EQ(failure.error, EEXIST);
  EXPECT_EQ(disk.contents(kJournal), journal);
}

}  // namespace

namespace {

// A first run without failures counts the calls a recovery makes. Then each of them fails in turn,
// with three errors, on a new torn disk. The rule checked is one of order: the journal may go only
// when the old bytes are back in the archive.
TEST(Journal, ARecoveryThatFailsAtAnyCallLosesNothing) {
  SimulatedDisk counting = torn();
  const long start = counting.calls();
  recover(counting);
  const long calls = counting.calls() - start;
  for (long n = 1; n <= calls; ++n) {
    for (int error : {EIO, ENOSPC, EPERM}) {
      SimulatedDisk disk = torn();
      disk.fail_call(n, error);
      const RecoveryReport r = recover(disk);
      if (r.result != Recovery::kRestored) {
        EXPECT_TRUE(disk.exists(kJournal) || disk.contents(kArchive) == kOld)
            << "call " << n << ": the journal went without its work done";
      }
      // The second run has to finish the work. It finds kNone when the first one had already
      // finished, kRemoved when the old end was back but the journal still there, and kRestored
      // when the end had yet to be written.
      const RecoveryReport again = recover(disk);
      EXPECT_TRUE(again.result == Recovery::kRestored || again.result == Recovery::kNone ||
                  again.result == Recovery::kRemoved)
          << "call " << n << ": " << again.reason;
      EXPECT_EQ(disk.contents(kArchive), kOld) << "call " << n;
      EXPECT_FALSE(disk.exists(kJournal)) << "call " << n;
    }
  }
}

}  // namespace

namespace {

TEST(Journal, AJournalOfAnotherFileIsSetAsideFromItsHeaderAlone) {
  SimulatedDisk disk = intact();
  OpsFd fd(disk, disk.open(kArchive, O_RDWR));
  struct stat st;
  disk.fstat(fd.get(), &st);
  // A whole journal, of 8 MiB, made for another inode.
  JournalHeader header;
  header.inode = st.st_ino + 1;
  header.rewrite_offset = 0;
  header.old_size = 8 << 20;
  header.new_size = 0;
  std::string journal(whole_journal_length(header), 'j');
  // No check is computed for the filler after the header: the inode there has to settle the matter
  // before the rest is read.
  encode_journal_header(header, journal.data());
  disk.put(kJournal, journal, 0600);
  const std::uint64_t before = disk.bytes_read();
  const RecoveryReport r = recover_journal(disk, kArchive, fd.get());
  EXPECT_EQ(r.result, Recovery::kSetAside) << r.reason;
  // The count runs on over the disk's life, so the difference is taken. 64 KiB leaves room for the
  // header and the 5022 bytes of the archive, but not for an old end of 8 MiB.
  EXPECT_LT(disk.bytes_read() - before, std::uint64_t{64} << 10) << "the journal was read whole";
  EXPECT_EQ(disk.contents(kArchive), kOld);
}

// A whole journal of this inode whose old end, of 8 MiB, is longer than the
// archive: its update cannot have saved it unless the archive carries its
// mark, so without one it is set aside from its header alone; with it, it
// is read (and, its old end not whole, removed).
TEST(Journal, AnOldEndLongerThanTheArchiveIsReadOnlyUnderItsMark) {
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "unmarked");
    SimulatedDisk disk = intact();
    OpsFd fd(disk, disk.open(kArchive, O_RDWR));
    struct stat st;
    disk.fstat(fd.get(), &st);
    JournalHeader header;
    header.inode = st.st_ino;
    header.rewrite_offset = kRewrite;
    header.old_size = kRewrite + (8 << 20);
    header.new_size = kRewrite + 10;
    header.fingerprint_length = kRewrite;
    header.marked = marked;
    header.id = 77;
    // The fingerprint is the right one, so in the unmarked case the journal is not set aside for a
    // mismatch there but for its old end, 8 MiB against the 22 bytes the archive has past
    // kRewrite.
    ASSERT_TRUE(fingerprint_of(disk, fd.get(), 0, kRewrite, header.fingerprint));
    std::string journal(whole_journal_length(header), '\0');
    encode_journal_header(header, journal.data());
    disk.put(kJournal, journal, 0600);
    if (marked) {
      // The mark carries the header's own id and the journal's path, which ties this journal to
      // this archive.
      const std::string mark = journal_mark(header.id, kJournal);
      ASSERT_EQ(disk.fsetxattr(fd.get(), kJournalMark, mark.data(), mark.size()), 0);
    }
    const std::uint64_t before = disk.bytes_read();
    const RecoveryReport r = recover_journal(disk, kArchive, fd.get());
    EXPECT_EQ(r.result, marked ? Recovery::kRemoved : Recovery::kSetAside) << r.reason;
    if (marked) {
      // More than 8 MiB read shows that the old end was really gone through before the journal was
      // given up.
      EXPECT_GT(disk.bytes_read() - before, std::uint64_t{8} << 20);
    } else {
      EXPECT_LT(disk.bytes_read() - before, std::uint64_t{64} << 10) << "the journal was read whole";
    }
    EXPECT_EQ(disk.contents(kArchive), kOld);
  }
}

// What the mark names, set on an intact archive with no journal.
TEST(Journal, AMarkLeadsOnlyToAJournalOfThisFile) {
  struct Case {
    const char* what;
    std::function<std::string(SimulatedDisk&)> target;  // the mark's path
    bool ignored;  // else it leads to nothing, and stays
  };
  const Case cases[] = {
      {"a directory", [](SimulatedDisk&) { return kArea; }, true},
      {"a relative name", [](SimulatedDisk&) { return std::string("T.ZIP"); }, true},
      {"the archive itself", [](SimulatedDisk&) { return kArchive; }, true},
      {"a file of another mode",
       [](SimulatedDisk& d) {
         d.put("/area/planted", std::string(200, 'p'), 0644);
         return std::string("/area/planted");
       },
       true},
      {"another file's journal",
       [](SimulatedDisk& d) {
         // Torn on a separate disk, so that the archive under test stays intact and only the
         // journal's bytes come over.
         SimulatedDisk other = torn();
         d.put("/area/.U.ZIP.pkzip-journal", other.contents(kJournal), 0600);
         return std::string("/area/.U.ZIP.pkzip-journal");
       },
       true},
      {"nothing", [](SimulatedDisk&) { return std::string("/area/.gone.pkzip-journal"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedDisk disk = intact();
    const std::string target = c.target(disk);
    const std::string mark = journal_mark(7, target);
    {
      OpsFd fd(disk, disk.open(kArchive, O_RDWR));
      ASSERT_EQ(disk.fsetxattr(fd.get(), kJournalMark, mark.data(), mark.size()), 0);
    }
    // Opened for reading only, and still a mark that leads to something other than a journal of
    // this file is expected to be taken off.
    OpsFd fd(disk, disk.open(kArchive, O_RDONLY));
    Ignored pending;
    EXPECT_FALSE(journal_pending(disk, kArchive, fd.get(), &pending));
    const IgnoredMark& ignored = pending.mark;
    char value[256];
    // Read before the recovery below, which begins by having the mark set again.
    const bool mark_stays = disk.fgetxattr(fd.get(), kJournalMark, value, sizeof value) > 0;
    EXPECT_EQ(ignored.why.empty(), !c.ignored) << ignored.why;
    if (c.ignored) {
      EXPECT_EQ(ignored.names, target);
      EXPECT_TRUE(ignored.removed);
      EXPECT_FALSE(mark_stays);
    } else {
      EXPECT_TRUE(mark_stays);
    }
    // The recovery, reached another way, does the same.
    OpsFd writable(disk, disk.open(kArchive, O_RDWR));
    // The look above took the mark off in the ignored cases, so it is set once more for the
    // recovery to meet the same state.
    disk.fsetxattr(writable.get(), kJournalMark, mark.data(), mark.size());
    const RecoveryReport r = recover_journal(disk, kArchive, writable.get());
    EXPECT_EQ(r.result, Recovery::kNone) << r.reason;
    EXPECT_EQ(r.ignored_mark.why.empty(), !c.ignored);
    EXPECT_EQ(disk.contents(kArchive), kOld);
  }
}

// An update that was to mark the archive writes only once the mark is on
// it: a journal of one whose mark never came is of an update that never
// wrote, whatever the archive holds now (another name's update since).
TEST(Journal, AJournalWhoseMarkNeverCameIsOfAnUpdateThatNeverWrote) {
  // The two cases differ in whether the archive carries a mark for another journal. Alone, the
  // torn bytes stay and the journal is removed; with the other one pending, the old end comes back
  // from that one and both journals go.
  const std::string other = "/area/.U.ZIP.pkzip-journal";
  for (const bool another_pending : {false, true}) {
    SCOPED_TRACE(another_pending ? "another name's journal pending" : "alone");
    SimulatedDisk disk = torn();
    edit_header(disk, [](JournalHeader& h) {
      h.marked = true;
      h.id = 9;
    });
    if (another_pending) {
      // The same torn update, made under another name and marked.
      disk.put(other, disk.contents(kJournal), 0600);
      const std::string mark = journal_mark(9, other);
      OpsFd fd(disk, disk.open(kArchive, O_RDWR));
      ASSERT_EQ(disk.fsetxattr(fd.get(), kJournalMark, mark.data(), mark.size()), 0);
    }
    // Done after the copy, so the other journal keeps id 9, the one in the mark, while the journal
    // at kJournal now has an id that no mark carries.
    edit_header(disk, [](JournalHeader& h) { h.id = 5; });
    const std::string archive = disk.contents(kArchive);
    const RecoveryReport r = recover(disk);
    EXPECT_FALSE(disk.exists(kJournal));
    if (another_pending) {
      EXPECT_EQ(r.result, Recovery::kRestored) << r.reason;
      EXPECT_EQ(r.journal, other);
      EXPECT_FALSE(disk.exists(other));
      EXPECT_EQ(disk.contents(kArchive), kOld);
    } else {
      EXPECT_EQ(r.result, Recovery::kRemoved) << r.reason;
      EXPECT_EQ(disk.contents(kArchive), archive) << "nothing written";
    }
  }
}

}  // namespace
