// The journal's recovery in each state it can find: which journals it
// trusts, which it applies, and which it sets aside.
#include "archivers/journal.h"

#include <fcntl.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archivers/simulated_disk.h"

namespace {

const std::string kArea = "/area";
const std::string kArchive = "/area/T.ZIP";
const std::string kJournal = "/area/.T.ZIP.pkzip-journal";
const std::string kOld = std::string(5000, 'k') + "OLD END OF THE ARCHIVE";
const std::uint64_t kRewrite = 5000;
const std::string kNewEnd = "the new end, ten bytes longer";

// A disk on which an update of T.ZIP from kRewrite on was cut short: the
// journal made, part of the new end written.
// A disk with the archive, intact, and no journal.
SimulatedDisk intact() {
  SimulatedDisk disk;
  disk.add_directory(kArea);
  disk.put(kArchive, kOld);
  return disk;
}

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
  EXPECT_TRUE(fingerprint_of(disk, fd.get(), 0, kRewrite, header.fingerprint));
  Journal journal(disk);
  StepFailure failure;
  const Journal::NewEnd new_end = [](const std::function<bool(const char*, std::size_t)>& sink) {
    return sink(kNewEnd.data(), kNewEnd.size());
  };
  EXPECT_TRUE(journal.create(kJournal, fd.get(), header, new_end, failure)) << failure.what;
  EXPECT_TRUE(write_at(disk, fd.get(), kNewEnd.data(), 11, kRewrite));  // cut short
  return disk;
}

RecoveryReport recover(SimulatedDisk& disk) {
  OpsFd fd(disk, disk.open(kArchive, O_RDWR));
  return recover_journal(disk, kArchive, fd.get());
}

// Rewrites the journal's header through `change`, with a CRC to match.
void edit_header(SimulatedDisk& disk, const std::function<void(JournalHeader&)>& change) {
  std::string bytes = disk.contents(kJournal);
  JournalHeader header;
  ASSERT_TRUE(decode_journal_header(bytes.data(), header));
  change(header);
  encode_journal_header(header, bytes.data());
  const std::size_t body = bytes.size() - 4;
  const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), body);
  for (int i = 0; i < 4; ++i) bytes[body + i] = static_cast<char>(crc >> (8 * i));
  disk.unlink(kJournal);
  disk.put(kJournal, bytes, 0600);
}

TEST(Journal, TheHeaderHasOneEncodingBothWays) {
  JournalHeader h{7, 8, 900, 500, 950, 400, 30, 0xDEADBEEF, true, 0x0123456789ABCDEF};
  char bytes[kJournalHeaderSize];
  encode_journal_header(h, bytes);
  JournalHeader back;
  ASSERT_TRUE(decode_journal_header(bytes, back));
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
  bytes[0] = 'X';
  EXPECT_FALSE(decode_journal_header(bytes, back));
}

TEST(Journal, OnlyAJournalAsPkzipMakesItIsActedOn) {
  struct Case {
    const char* what;
    std::function<void(SimulatedDisk&)> change;
    Recovery result;
  };
  const Case cases[] = {
      {"as made", [](SimulatedDisk&) {}, Recovery::kRestored},
      {"another mode", [](SimulatedDisk& d) { d.set_owner(kJournal, 1000, 0644); }, Recovery::kUntrusted},
      {"a second link", [](SimulatedDisk& d) { d.link(kJournal, "/area/planted"); }, Recovery::kUntrusted},
      {"owned by a user who may not write the archive",
       [](SimulatedDisk& d) { d.set_owner(kJournal, 3000, 0600); }, Recovery::kUntrusted},
      {"owned by another user who may write the archive",
       [](SimulatedDisk& d) {
         d.set_owner(kJournal, 3000, 0600);
         d.set_owner(kArchive, 1000, 0666);
       },
       Recovery::kRestored},
  };
  for (const Case& c : cases) {
    SimulatedDisk disk = torn();
    c.change(disk);
    const std::string archive = disk.contents(kArchive), journal = disk.contents(kJournal);
    const RecoveryReport r = recover(disk);
    EXPECT_EQ(r.result, c.result) << c.what << ": " << r.reason;
    if (c.result == Recovery::kUntrusted) {
      EXPECT_EQ(disk.contents(kArchive), archive) << c.what << ": nothing written";
      EXPECT_EQ(disk.contents(kJournal), journal) << c.what;
    } else {
      EXPECT_EQ(disk.contents(kArchive), kOld) << c.what;
      EXPECT_FALSE(disk.exists(kJournal)) << c.what;
    }
  }
}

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
         OpsFd fd(d, d.open(kArchive, O_RDWR));
         write_at(d, fd.get(), kOld.data(), kOld.size(), 0);
       },
       Recovery::kRemoved, false},
      {"another archive on the same inode",
       [](SimulatedDisk& d) {
         OpsFd fd(d, d.open(kArchive, O_RDWR));
         write_at(d, fd.get(), "PK other archive", 16, 100);
       },
       Recovery::kSetAside, false},
      {"a length its update could not leave",
       [](SimulatedDisk& d) {
         OpsFd fd(d, d.open(kArchive, O_RDWR));
         d.ftruncate(fd.get(), kRewrite - 1);
       },
       Recovery::kSetAside, false},
      {"made for another inode",
       [](SimulatedDisk& d) { edit_header(d, [](JournalHeader& h) { h.inode += 1000; }); },
       Recovery::kSetAside, false},
      {"never completed (cut short in its old end)",
       [](SimulatedDisk& d) {
         const std::string j = d.contents(kJournal);
         d.unlink(kJournal);
         d.put(kJournal, j.substr(0, kJournalHeaderSize + 10), 0600);
       },
       Recovery::kRemoved, false},
      {"cut short, and made for another inode",
       [](SimulatedDisk& d) {
         edit_header(d, [](JournalHeader& h) { h.inode += 1000; });
         const std::string j = d.contents(kJournal);
         d.unlink(kJournal);
         d.put(kJournal, j.substr(0, kJournalHeaderSize + 10), 0600);
       },
       Recovery::kSetAside, false},
      {"its header damaged",
       [](SimulatedDisk& d) {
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
      {"damaged since, its old end whole (its CRC fails)",
       [](SimulatedDisk& d) {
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
    EXPECT_EQ(disk.contents(kArchive), c.archive_changed ? kOld : before) << c.what;
    if (c.result == Recovery::kSetAside) {
      EXPECT_EQ(r.set_aside, kJournal + ".unmatched") << c.what;
      EXPECT_EQ(disk.contents(kJournal + ".unmatched"), journal) << c.what << ": kept whole";
      EXPECT_FALSE(r.reason.empty()) << c.what;
    }
    EXPECT_FALSE(disk.exists(kJournal)) << c.what;
  }
}

TEST(Journal, ASecondJournalSetAsideKeepsTheFirst) {
  SimulatedDisk disk = torn();
  disk.put(kJournal + ".unmatched", "an earlier one", 0600);
  edit_header(disk, [](JournalHeader& h) { h.inode += 1; });
  const RecoveryReport r = recover(disk);
  EXPECT_EQ(r.result, Recovery::kSetAside);
  EXPECT_EQ(r.set_aside, kJournal + ".unmatched-2");
  EXPECT_EQ(disk.contents(kJournal + ".unmatched"), "an earlier one");
}

TEST(Journal, ANewJournalNeverReplacesOneThatIsThere) {
  SimulatedDisk disk = torn();
  const std::string journal = disk.contents(kJournal);
  OpsFd fd(disk, disk.open(kArchive, O_RDWR));
  Journal second(disk);
  StepFailure failure;
  JournalHeader header;
  header.old_size = kOld.size() + 11;
  EXPECT_FALSE(second.create(kJournal, fd.get(), header,
                             [](const std::function<bool(const char*, std::size_t)>&) { return true; },
                             failure));
  EXPECT_EQ(failure.error, EEXIST);
  EXPECT_EQ(disk.contents(kJournal), journal);
}

}  // namespace

namespace {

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
  std::string journal(kJournalHeaderSize + header.old_size + 4, 'j');
  encode_journal_header(header, journal.data());
  disk.put(kJournal, journal, 0600);
  const std::uint64_t before = disk.bytes_read();
  const RecoveryReport r = recover_journal(disk, kArchive, fd.get());
  EXPECT_EQ(r.result, Recovery::kSetAside) << r.reason;
  EXPECT_LT(disk.bytes_read() - before, std::uint64_t{64} << 10) << "the journal was read whole";
  EXPECT_EQ(disk.contents(kArchive), kOld);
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
    OpsFd fd(disk, disk.open(kArchive, O_RDONLY));
    IgnoredMark ignored;
    EXPECT_FALSE(journal_pending(disk, kArchive, fd.get(), &ignored));
    char value[256];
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
    disk.fsetxattr(writable.get(), kJournalMark, mark.data(), mark.size());
    const RecoveryReport r = recover_journal(disk, kArchive, writable.get());
    EXPECT_EQ(r.result, Recovery::kNone) << r.reason;
    EXPECT_EQ(r.ignored_mark.why.empty(), !c.ignored);
    EXPECT_EQ(disk.contents(kArchive), kOld);
  }
}

}  // namespace
