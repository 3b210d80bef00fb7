// Updates and recoveries on a simulated disk that fails, or stops the
// machine, at every call in turn: whatever happens, a recovery then leaves
// the old archive or the new one, byte for byte, and no file of ours.
#include "archivers/update.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archivers/journal.h"
#include "archivers/little_endian.h"
#include "archivers/temp_file.h"
#include "archivers/shared_syncs.h"
#include "archivers/simulated_disk.h"
#include "archivers/update_plan.h"
#include "archivers/xxh64.h"
#include "tests/harness.h"

namespace {

const std::string kArea = "/area";
const std::string kArchive = "/area/T.ZIP";
const std::string kOther = "/other/T.ZIP";  // a second name, in the link case

// An archive made by Info-ZIP zip from `members`, in order; with `zip64`,
// with ZIP64 end records and fields whatever its size (zip -fz).
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members,
                   bool zip64 = false) {
  harness::TempDir dir;
  std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-X", "t.zip"};
  if (zip64) argv.push_back("-fz");
  for (const auto& [name, data] : members) {
    harness::write_file(dir / name, data);
    argv.push_back(name);
  }
  harness::RunOptions options;
  options.cwd = dir.path();
  EXPECT_EQ(harness::run(argv, options).status, 0);
  return harness::read_file(dir / "t.zip");
}

NewMember description(const std::string& text) { return {"desc.sdi", text, 1000000000}; }

struct Scenario {
  const char* what;
  std::string archive;
  NewMember member;
  bool linked = false;  // a second name in another directory
  bool expect_in_place = true;
  // Its directory spans sectors of the file that the new end writes as
  // they stood (the journal's moved run), so that some stretches are told
  // by the old end saved.
  bool moves_sectors = false;
};

// A large member, then many small ones, so that the directory spans
// several sectors but is a small share of the archive; then `last`.
std::vector<std::pair<std::string, std::string>> many_members(
    std::pair<std::string, std::string> last) {
  std::vector<std::pair<std::string, std::string>> members = {{"a.bin", harness::noise(9000, 5)}};
  for (int i = 0; i < 60; ++i) {
    std::string name = "f";  // appended apart: GCC 12 warns falsely of "f" + a string
    name += std::to_string(i);
    name += ".txt";
    members.emplace_back(name, "x");
  }
  members.push_back(std::move(last));
  return members;
}

std::vector<Scenario> scenarios() {
  const std::string body = harness::noise(3000, 1);
  return {
      {"adding at the end: longer", zip_of({{"a.bin", body}, {"b.txt", "b"}}),
       description("A new description")},
      {"replacing at the end with a shorter text",
       zip_of({{"a.bin", body}, {"desc.sdi", "An old description of sixty characters, or nearly so...."}}),
       description("Short")},
      {"replacing the first member: a new copy",
       zip_of({{"desc.sdi", "old"}, {"a.bin", body}, {"c.bin", harness::noise(2000, 2)}}),
       description("New"), false, false},
      {"an archive with another name elsewhere", zip_of({{"a.bin", body}}),
       description("Linked"), true},
      {"replacing two members between others, in any letter case",
       zip_of({{"a.bin", body},
               {"desc.sdi", "old"},
               {"c.bin", harness::noise(300, 3)},
               {"DESC.SDI", "older"},
               {"e.bin", "e"}}),
       description("Between")},
      {"adding to a directory of several sectors, which moves up",
       zip_of(many_members({"b.txt", "b"})), description("A new description"), false, true, true},
      {"replacing at the end of a directory of several sectors, which moves down",
       zip_of(many_members({"desc.sdi", "An old description of sixty characters, or nearly so...."})),
       description("Short"), false, true, true},
  };
}

SimulatedDisk disk_for(const Scenario& s) {
  SimulatedDisk disk;
  disk.add_directory(kArea);
  disk.add_directory("/other");
  disk.put(kArchive, s.archive);
  if (s.linked) disk.link(kArchive, kOther);
  return disk;
}

ArchiveBytes bytes_on(SimulatedDisk& disk, int fd) {
  ArchiveBytes bytes;
  struct stat st;
  disk.fstat(fd, &st);
  bytes.size = static_cast<std::uint64_t>(st.st_size);
  bytes.read = [&disk, fd](std::uint64_t offset, char* data, std::size_t length) {
    const ssize_t n = read_at(disk, fd, data, length, offset);
    return n < 0 ? std::size_t{0} : static_cast<std::size_t>(n);
  };
  return bytes;
}

// How an update makes its syncs: each its own, or shared with other
// updates of a run (shared_syncs.h), each then a sync of the whole disk.
enum class Syncs { kOwn, kShared };
constexpr Syncs kSyncs[] = {Syncs::kOwn, Syncs::kShared};
const char* syncs_name(Syncs syncs) { return syncs == Syncs::kOwn ? "" : ", its syncs shared"; }

// Plans the update (no fault yet), then calls `arm` and applies it.
template <typename Arm>
UpdateResult update(SimulatedDisk& disk, const Scenario& s, Arm arm, bool keep_time = true,
                    Syncs syncs = Syncs::kOwn) {
  OpsFd fd(disk, disk.open(kArchive, O_RDWR));
  ArchiveLayout layout;
  UpdatePlan plan;
  const ArchiveBytes bytes = bytes_on(disk, fd.get());
  EXPECT_EQ(read_layout(bytes, layout), "");
  EXPECT_EQ(plan_update(bytes, layout, {s.member}, plan), "");
  OpsFd area(disk, syncs == Syncs::kShared ? disk.open(kArea, O_RDONLY | O_DIRECTORY) : -1);
  SharedSyncs shared(disk, area.get());
  SharedSyncOps shared_ops(shared);
  arm();
  UpdateOptions options;
  options.keep_modification_time = keep_time;
  FileOps& ops = syncs == Syncs::kShared ? static_cast<FileOps&>(shared_ops) : disk;
  return apply_update(ops, kArchive, fd.get(), plan, options);
}

RecoveryReport recover(SimulatedDisk& disk, const std::string& name) {
  OpsFd fd(disk, disk.open(name, O_RDWR));
  return recover_journal(disk, name, fd.get());
}

// After a recovery: the old archive or the new one, nothing of ours left.
void expect_whole(SimulatedDisk& disk, const Scenario& s, const std::string& fresh,
                  const std::string& trace) {
  const std::string now = disk.contents(kArchive);
  EXPECT_TRUE(now == s.archive || now == fresh) << trace << ": neither the old archive nor the new";
  // Nothing set aside either: a journal whose header a crash lost was
  // never synced, and goes.
  EXPECT_EQ(disk.names_in(kArea), std::vector<std::string>{"T.ZIP"}) << trace;
  // A mark may outlive its journal (a stop between the journal's removal
  // and the mark's), but then leads nowhere.
  OpsFd fd(disk, disk.open(kArchive, O_RDONLY));
  EXPECT_FALSE(journal_pending(disk, kArchive, fd.get())) << trace;
  if (s.linked) {
    EXPECT_TRUE(disk.contents(kOther) == now) << trace << ": the other name sees another file";
  }
}

bool recovered(const RecoveryReport& r) {
  return r.result == Recovery::kNone || r.result == Recovery::kRestored ||
         r.result == Recovery::kRemoved;
}

// What the next pkzip does before it reads the archive: recovers it, then
// removes a new copy that a killed run left (it holds the archive's lock).
// Nothing is set aside: a journal whose header a crash lost was never
// synced, so its update never touched the archive.
void next_run(SimulatedDisk& disk, const std::string& name, const std::string& trace) {
  const RecoveryReport r = recover(disk, name);
  EXPECT_TRUE(recovered(r)) << trace << ": recovery " << static_cast<int>(r.result) << " " << r.reason;
  for (const std::string& file : disk.names_in(directory_of(name)))
    if (file == ".T.ZIP.pkzip-new") disk.unlink(directory_of(name) + "/" + file);
}

// Recovers, first under the other name when there is one (which must find
// any journal that could have changed the archive), then under its own
// (which also removes a journal that never came to be used).
void expect_recovers(SimulatedDisk& disk, const Scenario& s, const std::string& fresh,
                     const std::string& trace) {
  if (s.linked) {
    next_run(disk, kOther, trace + ", run under the other name");
    const std::string now = disk.contents(kArchive);
    EXPECT_TRUE(now == s.archive || now == fresh) << trace << ": the other name's run left neither";
  }
  next_run(disk, kArchive, trace);
  expect_whole(disk, s, fresh, trace);
}

// The new archive, and how many calls its update makes.
std::string updated(const Scenario& s, long& calls, Syncs syncs = Syncs::kOwn) {
  SimulatedDisk disk = disk_for(s);
  long before = 0;
  const UpdateResult r = update(disk, s, [&] { before = disk.calls(); }, true, syncs);
  EXPECT_EQ(r.outcome, Outcome::kUpdated) << s.what << ": " << r.failure.what;
  calls = disk.calls() - before;
  EXPECT_EQ(disk.names_in(kArea), std::vector<std::string>{"T.ZIP"}) << s.what;
  return disk.contents(kArchive);
}

// The writes of the update in `s`: the number of each, counted from the
// update's first call (as cut_write and crash_at count), and its length.
std::vector<std::pair<long, std::size_t>> update_writes(const Scenario& s) {
  SimulatedDisk counting = disk_for(s);
  long start = 0;
  update(counting, s, [&] { start = counting.calls(); });
  std::vector<std::pair<long, std::size_t>> writes;
  for (const auto& [call, size] : counting.writes())
    if (call > start) writes.emplace_back(call - start, size);
  return writes;
}

TEST(Update, TheNewArchiveIsWhatTheUpdateMeant) {
  for (const Scenario& s : scenarios()) {
    long calls = 0;
    const std::string fresh = updated(s, calls);
    harness::TempDir dir;
    harness::write_file(dir / "t.zip", fresh);
    EXPECT_TRUE(harness::unzip_t(dir / "t.zip")) << s.what;
    EXPECT_EQ(harness::unzip_p(dir / "t.zip", "desc.sdi"), s.member.data) << s.what;
    // Every other member is still there, with its contents.
    harness::write_file(dir / "old.zip", s.archive);
    std::vector<std::string> kept;
    for (const std::string& name : harness::zip_members(dir / "old.zip"))
      if (name != "desc.sdi" && name != "DESC.SDI") kept.push_back(name);
    kept.push_back("desc.sdi");
    EXPECT_EQ(harness::zip_members(dir / "t.zip"), kept) << s.what;
    for (const std::string& name : kept) {
      if (name == "desc.sdi") continue;
      EXPECT_EQ(harness::unzip_p(dir / "t.zip", name), harness::unzip_p(dir / "old.zip", name))
          << s.what << ": " << name;
    }
    ArchiveBytes bytes;
    bytes.size = s.archive.size();
    bytes.read = [&](std::uint64_t offset, char* data, std::size_t length) {
      return s.archive.copy(data, length, static_cast<std::size_t>(offset));
    };
    ArchiveLayout layout;
    UpdatePlan plan;
    ASSERT_EQ(read_layout(bytes, layout), "");
    ASSERT_EQ(plan_update(bytes, layout, {s.member}, plan), "");
    EXPECT_EQ(update_in_place(plan.old_size, plan.rewrite_offset, s.linked ? 2 : 1),
              s.expect_in_place)
        << s.what;
    EXPECT_EQ(fresh.compare(0, plan.rewrite_offset, s.archive, 0, plan.rewrite_offset), 0)
        << s.what << ": a byte before the rewrite point changed";
    // Two whole sectors of the new end, at least, inside the run.
    EXPECT_EQ(plan.kept_run_length >= 3 * kJournalSector, s.moves_sectors) << s.what;
  }
}

TEST(Update, EveryCrashAtEveryCallIsRecoveredToTheOldArchiveOrTheNew) {
  for (const Scenario& s : scenarios()) for (Syncs syncs : kSyncs) {
    long calls = 0;
    const std::string fresh = updated(s, calls, syncs);
    int old_seen = 0, new_seen = 0;
    for (long n = 1; n <= calls; ++n) {
      for (Loss loss : kLosses) {
        const std::string trace = std::string(s.what) + syncs_name(syncs) + ", crash at call " +
                                  std::to_string(n) + ", " + loss_name(loss);
        SimulatedDisk disk = disk_for(s);
        update(disk, s, [&] { disk.crash_at(n); }, true, syncs);
        disk.power_loss(loss);

        // The recovery itself crashes at each of its calls, then runs again.
        SimulatedDisk counting = disk;
        const long start = counting.calls();
        recover(counting, s.linked ? kOther : kArchive);
        for (long m = 1; m <= counting.calls() - start; ++m) {
          SimulatedDisk again = disk;
          again.crash_at(m);
          recover(again, s.linked ? kOther : kArchive);
          again.power_loss(loss);
          expect_recovers(again, s, fresh, trace + ", recovery crashed at call " + std::to_string(m));
        }
        expect_recovers(disk, s, fresh, trace);
        (disk.contents(kArchive) == s.archive ? old_seen : new_seen)++;
      }
    }
    EXPECT_GT(old_seen, 0) << s.what;
    EXPECT_GT(new_seen, 0) << s.what;
  }
}

TEST(Update, EveryFailedCallLeavesWhatTheOutcomeSays) {
  for (const Scenario& s : scenarios()) for (Syncs syncs : kSyncs) {
    long calls = 0;
    const std::string fresh = updated(s, calls, syncs);
    for (long n = 1; n <= calls; ++n) {
      for (int error : {ENOSPC, EIO, EPERM}) {
        const std::string trace = std::string(s.what) + syncs_name(syncs) + ", call " +
                                  std::to_string(n) + " fails with " + std::to_string(error);
        SimulatedDisk disk = disk_for(s);
        const UpdateResult r = update(disk, s, [&] { disk.fail_call(n, error); }, true, syncs);
        const std::string now = disk.contents(kArchive);
        const bool journal_left = disk.exists(journal_path(kArchive));
        switch (r.outcome) {
          case Outcome::kUpdated:
            EXPECT_TRUE(now == fresh) << trace;
            EXPECT_FALSE(journal_left) << trace;
            break;
          case Outcome::kUpdatedNotSynced:
            EXPECT_TRUE(now == fresh) << trace;
            EXPECT_FALSE(r.failure.what.empty()) << trace;
            break;
          case Outcome::kUnchanged:
            EXPECT_TRUE(now == s.archive) << trace << ": said unchanged: " << r.failure.what;
            EXPECT_FALSE(r.failure.what.empty()) << trace;
            break;
          case Outcome::kLeftForRecovery:
            EXPECT_TRUE(journal_left) << trace;
            EXPECT_EQ(r.journal, journal_path(kArchive)) << trace;
            break;
        }
        // The machine also stops right after the run: what it said is on disk.
        for (Loss loss : kLosses) {
          SimulatedDisk stopped = disk;
          stopped.power_loss(loss);
          expect_recovers(stopped, s, fresh, trace + ", then " + loss_name(loss));
          const std::string after = stopped.contents(kArchive);
          const bool old_said = r.outcome == Outcome::kUnchanged || r.outcome == Outcome::kLeftForRecovery;
          if (old_said || r.outcome == Outcome::kUpdated) {
            EXPECT_TRUE(after == (old_said ? s.archive : fresh)) << trace << ", then " << loss_name(loss);
          }
        }
        expect_recovers(disk, s, fresh, trace);
        const bool old_said = r.outcome == Outcome::kUnchanged || r.outcome == Outcome::kLeftForRecovery;
        EXPECT_TRUE(disk.contents(kArchive) == (old_said ? s.archive : fresh)) << trace;
      }
    }
  }
}

TEST(Update, KeepingTheTimeOfAnotherOwnersArchiveTakesANewCopy) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.what);
    long calls = 0;
    const std::string fresh = updated(s, calls);
    SimulatedDisk disk = disk_for(s);
    disk.set_owner(kArchive, 2000, 0664);  // a group member updates it
    const UpdateResult r = update(disk, s, [] {});
    EXPECT_EQ(disk.names_in(kArea), std::vector<std::string>{"T.ZIP"});
    if (s.linked) {
      // A new copy would leave the other name behind: refused.
      EXPECT_EQ(r.outcome, Outcome::kUnchanged);
      EXPECT_EQ(r.failure.error, EPERM);
      EXPECT_TRUE(disk.contents(kArchive) == s.archive);
      continue;
    }
    EXPECT_EQ(r.outcome, Outcome::kUpdated) << r.failure.what;
    EXPECT_TRUE(disk.contents(kArchive) == fresh);
    if (s.expect_in_place) {
      EXPECT_NE(r.warning.find("now yours"), std::string::npos) << r.warning;
    }
  }
}

}  // namespace

namespace {

// A FIFO at the journal's name, which the recovery leaves alone: the
// update takes a journal of its own name that its mark leads to, and every
// crash at every call is recovered, under either name, leaving nothing of
// ours; where marks cannot be kept, a new copy.
TEST(Update, AFileAtTheJournalsNameGivesTheJournalANameOfItsOwn) {
  for (const Scenario& s : scenarios()) {
    if (!s.expect_in_place) continue;
    SCOPED_TRACE(s.what);
    long calls = 0;
    const std::string fresh = updated(s, calls);
    for (long n = 1; n <= calls + 8; ++n) {
      for (Loss loss : kLosses) {
        const std::string trace = "crash at call " + std::to_string(n) + ", " + loss_name(loss);
        SimulatedDisk disk = disk_for(s);
        disk.put_special(journal_path(kArchive), S_IFIFO);
        update(disk, s, [&] { disk.crash_at(n); });
        if (!disk.crashed()) {
          EXPECT_TRUE(disk.contents(kArchive) == fresh) << trace;
          break;
        }
        disk.power_loss(loss);
        expect_recovers(disk, s, fresh, trace);
      }
    }
    bool fell_back = false;
    for (long n = 1; n <= calls && !fell_back; ++n) {
      SimulatedDisk disk = disk_for(s);
      disk.put_special(journal_path(kArchive), S_IFIFO);
      const UpdateResult r = update(disk, s, [&] { disk.fail_call(n, ENOTSUP); });
      fell_back = r.outcome == Outcome::kUpdated && disk.opens_of(kArea + "/.T.ZIP.pkzip-new") > 0;
      if (!fell_back) continue;
      EXPECT_TRUE(disk.contents(kArchive) == fresh);
      EXPECT_EQ(r.warning.empty(), !s.linked) << r.warning;
      EXPECT_EQ(disk.opens_of(journal_path(kArchive)), 0);
      EXPECT_EQ(disk.names_in(kArea), std::vector<std::string>{"T.ZIP"});
    }
    EXPECT_TRUE(fell_back) << "no call's ENOTSUP made the update take a new copy";
  }
}

TEST(Update, AFileSystemWithoutMarksGivesALinkedArchiveANewFile) {
  const Scenario s = scenarios()[3];
  ASSERT_TRUE(s.linked);
  long calls = 0;
  const std::string fresh = updated(s, calls);
  bool fell_back = false;
  for (long n = 1; n <= calls && !fell_back; ++n) {
    SimulatedDisk disk = disk_for(s);
    const UpdateResult r = update(disk, s, [&] { disk.fail_call(n, ENOTSUP); });
    if (r.warning.empty()) continue;
    fell_back = true;
    EXPECT_EQ(r.outcome, Outcome::kUpdated);
    EXPECT_NE(r.warning.find("other links keep the old archive"), std::string::npos) << r.warning;
    EXPECT_TRUE(disk.contents(kArchive) == fresh);
    EXPECT_TRUE(disk.contents(kOther) == s.archive);
    EXPECT_EQ(disk.names_in(kArea), std::vector<std::string>{"T.ZIP"});
  }
  EXPECT_TRUE(fell_back) << "no call's ENOTSUP made the update fall back to a new file";
}

}  // namespace

namespace {

TEST(UpdatePlan, ReadsNothingBeforeTheRewritePointButTheMemberJustBeforeIt) {
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < 40; ++i) members.push_back({harness::numbered("m", 100 + i), harness::noise(500, i)});
  const std::string plain = zip_of(members);
  members.push_back({"desc.sdi", "an old description"});
  const std::string described = zip_of(members);
  for (const std::string* archive : {&plain, &described}) {
    std::vector<std::pair<std::uint64_t, std::size_t>> reads;
    ArchiveBytes bytes;
    bytes.size = archive->size();
    bytes.read = [&](std::uint64_t offset, char* data, std::size_t length) {
      reads.push_back({offset, length});
      return archive->copy(data, length, static_cast<std::size_t>(offset));
    };
    ArchiveLayout layout;
    UpdatePlan plan;
    ASSERT_EQ(read_layout(bytes, layout), "");
    reads.clear();
    ASSERT_EQ(plan_update(bytes, layout, {description("new")}, plan), "");
    const std::uint64_t k = plan.rewrite_offset;
    std::uint64_t before = 0;  // the local header of the member just before K
    for (const CentralEntry& e : layout.members)
      if (e.offset < k) before = std::max(before, e.offset);
    for (const auto& [offset, length] : reads)
      if (offset < k) {
        EXPECT_GE(offset, before) << "a read at " << offset << " of " << length << " bytes";
        EXPECT_LE(offset + length, k) << "a read at " << offset;
      }
    EXPECT_EQ(plan.fingerprint_offset, before);
    EXPECT_GT(plan.fingerprint_length, 30u);
  }
}

}  // namespace

namespace {

// An end of several batches and several chunks of a rollback: a member of
// 1.1 MB moves when the one before it is replaced, so that the new end is
// written in more than one call and put back in more than one (in place,
// since the archive has another name).  Every crash, during the update or
// during the rollback after a failed write, and crashes of the recovery
// that follows, ends old or new.
TEST(Update, AnEndOfSeveralBatchesIsRecoveredFromEveryCrash) {
  const Scenario s{"a moved member of 1.1 MB",
                   zip_of({{"a.bin", harness::noise(3000, 3)},
                           {"desc.sdi", "An old description"},
                           {"b.bin", harness::noise(1100000, 4)}}),
                   description("A new description, longer than the old one"), true};
  long calls = 0;
  const std::string fresh = updated(s, calls);
  ASSERT_GT(fresh.size(), s.archive.size());
  std::size_t writes_seen = 0;
  for (long n = 1; n <= calls; ++n) {
    // A crash at call n; or call n fails and the rollback crashes at the
    // calls after it.
    for (long after : {0, 1, 3}) {
      for (Loss loss : {Loss::kEveryOther, Loss::kTornSectors}) {
        const std::string trace = "call " + std::to_string(n) + (after ? " fails, crash " + std::to_string(after) + " later" : ", crash") +
                                  ", " + loss_name(loss);
        SimulatedDisk disk = disk_for(s);
        update(disk, s, [&] {
          if (after == 0) {
            disk.crash_at(n);
          } else {
            disk.fail_call(n, EIO);
            disk.crash_at(n + after);
          }
        });
        if (!disk.crashed()) continue;
        ++writes_seen;
        disk.power_loss(loss);
        // (Its own crashes once a crash point, in turn.)
        SimulatedDisk counting = disk;
        const long start = counting.calls();
        recover(counting, kOther);
        for (long m = 1 + n % 4; after == 0 && loss == Loss::kEveryOther && m <= counting.calls() - start; m += 4) {
          SimulatedDisk again = disk;
          again.crash_at(m);
          recover(again, kOther);
          again.power_loss(loss);
          expect_recovers(again, s, fresh, trace + ", recovery crashed at call " + std::to_string(m));
        }
        expect_recovers(disk, s, fresh, trace);
      }
    }
  }
  EXPECT_GT(writes_seen, 0u);
}

// The crashes whose writes reach the disk torn at their sectors, one by
// one: the journal's first sector lost before it was synced, and a stretch
// of the archive left zero.
TEST(Update, WritesTornAtTheirSectorsAreToldApart) {
  const Scenario s = scenarios()[0];
  long calls = 0;
  const std::string fresh = updated(s, calls);
  bool header_lost = false, stretch_unwritten = false;
  for (long n = 1; n <= calls; ++n) {
    const std::string trace = "crash at call " + std::to_string(n);
    SimulatedDisk disk = disk_for(s);
    update(disk, s, [&] { disk.crash_at(n); });
    disk.power_loss(Loss::kTornSectors);
    const std::string now = disk.contents(kArchive);
    const std::string journal = disk.exists(journal_path(kArchive)) ? disk.contents(journal_path(kArchive)) : "";
    JournalHeader header;
    const bool lost = journal.size() >= kJournalHeaderSize + 8 &&
                      !decode_journal_header(journal.data(), journal.size(), header);
    bool zero_stretch = false;
    for (std::size_t i = 0; i < now.size(); ++i)
      if (now[i] == '\0' && (i >= s.archive.size() || s.archive[i] != '\0') &&
          (i >= fresh.size() || fresh[i] != '\0'))
        zero_stretch = true;
    const RecoveryReport r = recover(disk, kArchive);
    if (lost) {
      // Never synced, so the archive was never touched: removed, and the
      // archive is the old one.
      header_lost = true;
      EXPECT_EQ(r.result, Recovery::kRemoved) << trace << ": " << r.reason;
      EXPECT_FALSE(disk.exists(journal_path(kArchive) + ".unmatched")) << trace;
      EXPECT_TRUE(now == s.archive) << trace;
    } else if (zero_stretch) {
      stretch_unwritten = true;
      EXPECT_EQ(r.result, Recovery::kRestored) << trace << ": " << r.reason;
    }
    EXPECT_TRUE(disk.contents(kArchive) == s.archive || disk.contents(kArchive) == fresh) << trace;
  }
  EXPECT_TRUE(header_lost) << "no crash lost the journal's first sector";
  EXPECT_TRUE(stretch_unwritten) << "no crash left a stretch of the archive zero";
}

// A file system that cuts a write short at any byte, and a kill before the
// rest is written: each write of each update (the journal's and the
// archive's), cut after every byte count it could be cut at, is recovered
// to the old archive or the new one, and the archive's frontier torn
// inside a stretch is seen at least once.
TEST(Update, AWriteCutShortAtAnyByteThenAKillEndsOldOrNew) {
  for (const Scenario& s : scenarios()) {
    long calls = 0;
    const std::string fresh = updated(s, calls);
    int torn_seen = 0, trials = 0;
    for (const auto& [call, size] : update_writes(s)) {
      for (std::size_t bytes = 1; bytes < size; ++bytes) {
        const std::string trace = std::string(s.what) + ", call " + std::to_string(call) +
                                  " cut after " + std::to_string(bytes) + " of " +
                                  std::to_string(size) + " bytes, then a kill";
        SimulatedDisk disk = disk_for(s);
        update(disk, s, [&] {
          disk.cut_write(call, bytes);
          disk.crash_at(call + 1);
        });
        ASSERT_TRUE(disk.crashed()) << trace;
        disk.power_loss(Loss::kNothing);
        const std::string now = disk.contents(kArchive);
        if (now != s.archive && now != fresh) ++torn_seen;
        expect_recovers(disk, s, fresh, trace);
        ++trials;
      }
    }
    EXPECT_GT(trials, 0) << s.what;
    if (s.expect_in_place) {
      EXPECT_GT(torn_seen, 0) << s.what << ": no cut left the archive torn";
    }
  }
}

// A file system that cuts a write short and then takes the rest: each
// write of each update, cut after a byte, either side of the journal's
// header and at its middle and last byte, and then resumed, still makes
// the new archive, and a crash at every call after the cut is recovered
// to the old archive or the new one.
TEST(Update, AWriteCutShortAndResumedEndsAsWhole) {
  int trials = 0;
  for (const Scenario& s : scenarios()) {
    long calls = 0;
    const std::string fresh = updated(s, calls);
    for (const auto& [cut, size] : update_writes(s)) {
      for (const std::size_t bytes : {std::size_t{1}, kJournalHeaderSize - 1, kJournalHeaderSize,
                                      kJournalHeaderSize + 1, size / 2, size - 1}) {
        if (bytes == 0 || bytes >= size) continue;
        const std::string trace = std::string(s.what) + ", call " + std::to_string(cut) +
                                  " cut after " + std::to_string(bytes) + " of " +
                                  std::to_string(size) + " bytes";
        SimulatedDisk whole = disk_for(s);
        const UpdateResult r = update(whole, s, [&] { whole.cut_write(cut, bytes); });
        ASSERT_EQ(r.outcome, Outcome::kUpdated) << trace << ": " << r.failure.what;
        EXPECT_EQ(whole.contents(kArchive), fresh) << trace;
        for (long at = cut + 1;; ++at) {
          SimulatedDisk disk = disk_for(s);
          update(disk, s, [&] {
            disk.cut_write(cut, bytes);
            disk.crash_at(at);
          });
          if (!disk.crashed()) break;
          disk.power_loss(Loss::kNothing);
          expect_recovers(disk, s, fresh, trace + ", then a crash at call " + std::to_string(at));
          ++trials;
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(trials, 0);
}

// The journal beside the archive on `disk`, when it is whole, rewritten in
// the older format: its header's first 104 bytes with the older version and
// their hash, the old end, and a hash of every stretch of the new end
// (`fresh`), those of the moved run too.  False when there is none.
bool rewrite_in_older_format(SimulatedDisk& disk, const std::string& fresh) {
  const std::string path = journal_path(kArchive);
  if (!disk.exists(path)) return false;
  const std::string journal = disk.contents(path);
  JournalHeader h;
  if (!decode_journal_header(journal.data(), journal.size(), h) ||
      journal.size() != whole_journal_length(h))
    return false;
  std::string head = journal.substr(0, kJournalOlderHeaderSize);
  head[sizeof kJournalMagic - 1] = kJournalOlderVersion;
  put_le(head.data() + 104, xxh64(head.data(), 104), 8);
  std::string hashes;
  for (std::uint64_t from = h.rewrite_offset; from < h.new_size;) {
    const std::uint64_t to = stretch_end(h, from);
    char value[8];
    put_le(value, xxh64(fresh.data() + from, to - from), 8);
    hashes.append(value, 8);
    from = to;
  }
  Xxh64 check;
  check.update(head.data(), head.size());
  check.update(hashes.data(), hashes.size());
  char tail[8];
  put_le(tail, check.digest(), 8);
  disk.put(path, head + journal.substr(kJournalHeaderSize, h.old_size - h.rewrite_offset) +
                     hashes + std::string(tail, 8),
           0600);
  return true;
}

// Every crash at every call after each kind of loss, and each write cut
// short at a few byte counts (either side of a sector) then a kill: the
// old archive or the new one after the recovery, and the same one when the
// journal left is first rewritten in the older format.  Counts in
// `rewritten` the journals so rewritten (none for an update as a copy).
void expect_every_stop_recovered(const Scenario& s, int& rewritten) {
  long calls = 0;
  const std::string fresh = updated(s, calls);
  auto both_ways = [&](SimulatedDisk& disk, const std::string& trace) {
    SimulatedDisk older = disk;
    const bool in_older = rewrite_in_older_format(older, fresh);
    expect_recovers(disk, s, fresh, trace);
    if (!in_older) return;
    ++rewritten;
    expect_recovers(older, s, fresh, trace + ", its journal in the older format");
    EXPECT_TRUE(older.contents(kArchive) == disk.contents(kArchive))
        << trace << ": the journal in the older format was recovered otherwise";
  };
  for (long n = 1; n <= calls; ++n) {
    for (Loss loss : kLosses) {
      SimulatedDisk disk = disk_for(s);
      update(disk, s, [&] { disk.crash_at(n); });
      disk.power_loss(loss);
      both_ways(disk, std::string(s.what) + ", crash at call " + std::to_string(n) + ", " +
                          loss_name(loss));
    }
  }
  for (const auto& [call, size] : update_writes(s)) {
    for (std::size_t bytes : {std::size_t{1}, std::size_t{511}, std::size_t{512},
                              std::size_t{513}, size / 2, size - 1}) {
      if (bytes == 0 || bytes >= size) continue;
      SimulatedDisk disk = disk_for(s);
      update(disk, s, [&] {
        disk.cut_write(call, bytes);
        disk.crash_at(call + 1);
      });
      disk.power_loss(Loss::kNothing);
      both_ways(disk, std::string(s.what) + ", call " + std::to_string(call) +
                          " cut after " + std::to_string(bytes) + " of " + std::to_string(size) +
                          " bytes, then a kill");
    }
  }
}

// Where the plan of `s` puts the moved run, and the old length.
struct RunPlace {
  std::uint64_t old_size = 0, to = 0, length = 0;
};
RunPlace run_place(const Scenario& s) {
  SimulatedDisk disk = disk_for(s);
  OpsFd fd(disk, disk.open(kArchive, O_RDWR));
  ArchiveLayout layout;
  UpdatePlan plan;
  const ArchiveBytes bytes = bytes_on(disk, fd.get());
  EXPECT_EQ(read_layout(bytes, layout), "");
  EXPECT_EQ(plan_update(bytes, layout, {s.member}, plan), "");
  return {plan.old_size, plan.kept_run_to, plan.kept_run_length};
}

// The last member of a directory of several sectors replaced by new ones
// of each size up to 700 bytes, the first of those whose moved run (the
// records before it) ends a byte short of the old length, at it, a byte
// past it, or on a sector boundary, or starts on one.
TEST(Update, AMovedRunAtTheOldLengthOrASectorIsRecoveredFromEveryStop) {
  const std::string archive = zip_of(many_members({"desc.sdi", harness::noise(60, 9)}));
  const std::function<bool(const RunPlace&)> wanted[] = {
      [](const RunPlace& r) { return r.to + r.length + 1 == r.old_size; },
      [](const RunPlace& r) { return r.to + r.length == r.old_size; },
      [](const RunPlace& r) { return r.to + r.length == r.old_size + 1; },
      [](const RunPlace& r) { return (r.to + r.length) % kJournalSector == 0; },
      [](const RunPlace& r) { return r.to % kJournalSector == 0; },
  };
  for (const auto& want : wanted) {
    bool found = false;
    for (std::size_t size = 0; size <= 700 && !found; ++size) {
      const Scenario s{"replacing the last member", archive,
                       {"desc.sdi", harness::noise(size, 11), 1000000000}};
      const RunPlace place = run_place(s);
      if (place.length < 3 * kJournalSector || !want(place)) continue;
      found = true;
      SCOPED_TRACE("a new member of " + std::to_string(size) + " bytes");
      int rewritten = 0;
      expect_every_stop_recovered(s, rewritten);
      EXPECT_GT(rewritten, 0) << "no stop left a whole journal";
    }
    EXPECT_TRUE(found) << "no size gives the run wanted";
  }
}

// Many small members around one in the middle.
std::vector<std::pair<std::string, std::string>> around_a_description(int before, int after) {
  std::vector<std::pair<std::string, std::string>> members = many_members({"z.txt", "z"});
  members.resize(1 + static_cast<std::size_t>(before + after));
  members.insert(members.begin() + 1 + before,
                 {"desc.sdi", "An old description of sixty characters, or nearly so...."});
  return members;
}

// Moved runs in archives with ZIP64 records, and before a member replaced
// between others (the records after it move, rewritten).
TEST(Update, MovedRunsOfZip64ArchivesAndBeforeAReplacedMemberAreRecoveredFromEveryStop) {
  const Scenario scenarios[] = {
      {"adding to a ZIP64 archive", zip_of(many_members({"b.txt", "b"}), true),
       description("A new description")},
      {"replacing at the end of a ZIP64 archive",
       zip_of(many_members({"desc.sdi", "An old description of sixty characters, or nearly so...."}),
              true),
       description("Short")},
      {"replacing between others", zip_of(around_a_description(40, 20)), description("Short")},
      {"replacing between others in a ZIP64 archive, by a longer one, with another name",
       zip_of(around_a_description(40, 20), true),
       description("A much longer description than the old one was, so that the rest moves up"),
       true},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    ASSERT_GE(run_place(s).length, 3 * kJournalSector);
    int rewritten = 0;
    expect_every_stop_recovered(s, rewritten);
    EXPECT_GT(rewritten, 0) << "no stop left a whole journal";
  }
}

}  // namespace
