// The rollback journal in each state a crash can leave it in.
#include "archivers/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/harness.h"

namespace {

using harness::read_file;
using harness::TempDir;
using harness::write_file;

const std::string kOld = std::string(5000, 'k') + "OLD END OF THE ARCHIVE";
const std::string kNew = std::string(5000, 'k') + "the new end, longer than the old one was";

// The archive at `path`, with a whole journal saved from offset 5000.
void journal_for(const std::string& path) {
  write_file(path, kOld);
  UniqueFd fd(open(path.c_str(), O_RDWR));
  Journal journal;
  ASSERT_TRUE(journal.create(journal_path(path), fd.get(), 5000));
  // A crash now: the journal object goes, the file stays.
}

TEST(Journal, RecoveryGivesTheOldArchiveOrLeavesAWholeNewOne) {
  struct Case {
    const char* what;
    void (*crash)(const std::string& archive);  // what the killed update had done
    std::string after;
    Recovery recovery;
  };
  const Case cases[] = {
      {"no journal", [](const std::string& a) { write_file(a, kNew); }, kNew, Recovery::kNone},
      {"journal partly written",
       [](const std::string& a) {
         journal_for(a);
         truncate(journal_path(a).c_str(), 60);
       },
       kOld, Recovery::kDiscarded},
      {"journal whole, archive untouched", [](const std::string& a) { journal_for(a); }, kOld,
       Recovery::kRestored},
      {"journal whole, archive partly rewritten",
       [](const std::string& a) {
         journal_for(a);
         write_file(a, kNew.substr(0, 5010) + kOld.substr(5010));
       },
       kOld, Recovery::kRestored},
      {"journal whole, archive fully rewritten",
       [](const std::string& a) {
         journal_for(a);
         write_file(a, kNew);
       },
       kOld, Recovery::kRestored},
      {"journal whole, a bit of it flipped",
       [](const std::string& a) {
         journal_for(a);
         std::string j = read_file(journal_path(a));
         j[60] ^= 1;
         write_file(journal_path(a), j);
       },
       kOld, Recovery::kDiscarded},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string archive = dir / "A.ZIP";
    c.crash(archive);
    // write_file replaces the file in place, so the identity holds.
    UniqueFd fd(open(archive.c_str(), O_RDWR));
    EXPECT_EQ(recover_journal(archive, fd.get()), c.recovery) << c.what;
    EXPECT_EQ(read_file(archive), c.after) << c.what;
    EXPECT_FALSE(journal_exists(archive)) << c.what;
  }
}

TEST(Journal, AJournalForAnotherFileIsRemovedAndChangesNothing) {
  TempDir dir;
  const std::string archive = dir / "A.ZIP";
  journal_for(archive);
  // The name now stands for another file, as after a copy was renamed over it.
  write_file(dir / "other", kNew);
  ASSERT_EQ(rename((dir / "other").c_str(), archive.c_str()), 0);
  UniqueFd fd(open(archive.c_str(), O_RDWR));
  EXPECT_EQ(recover_journal(archive, fd.get()), Recovery::kDiscarded);
  EXPECT_EQ(read_file(archive), kNew);
  EXPECT_FALSE(journal_exists(archive));
}

TEST(Journal, RestoreAfterAFailedUpdatePutsBackOnlyWhatWasWritten) {
  TempDir dir;
  const std::string archive = dir / "A.ZIP";
  write_file(archive, kOld);
  UniqueFd fd(open(archive.c_str(), O_RDWR));
  Journal journal;
  ASSERT_TRUE(journal.create(journal_path(archive), fd.get(), 5000));
  char saved[3];
  EXPECT_EQ(journal.read_original(5000, saved, 3), 3);
  EXPECT_EQ(std::string(saved, 3), "OLD");
  ASSERT_EQ(pwrite(fd.get(), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 40, 5000), 40);
  EXPECT_TRUE(journal.restore(fd.get(), 5040));
  EXPECT_EQ(read_file(archive), kOld);
  EXPECT_FALSE(journal_exists(archive));
}

TEST(Journal, ANewJournalNeverReplacesOneThatIsThere) {
  TempDir dir;
  const std::string archive = dir / "A.ZIP";
  journal_for(archive);
  UniqueFd fd(open(archive.c_str(), O_RDWR));
  Journal second;
  EXPECT_FALSE(second.create(journal_path(archive), fd.get(), 0));
  EXPECT_EQ(recover_journal(archive, fd.get()), Recovery::kRestored) << "the first one still whole";
}

}  // namespace
