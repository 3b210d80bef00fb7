// What a journal's name or a mark may lead the recovery to: only a regular
// file that passes the trust rules is ever opened, and a mark that pkzip
// cannot have set is none of its.
#include "archivers/journal_mark.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "archivers/journal.h"
#include "archivers/simulated_disk.h"

namespace {

const std::string kArchive = "/area/T.ZIP";
// The name looked at beside the archive when no mark leads elsewhere.
const std::string kJournal = "/area/.T.ZIP.pkzip-journal";
const std::string kBytes = std::string(3000, 'z') + "THE END";

// A disk with the intact archive, its mark set to `mark` unless empty.
SimulatedDisk with_archive(const std::string& mark = "") {
  // The subdirectory gives a mark somewhere to lead that is not beside the archive.
  SimulatedDisk disk;
  disk.add_directory("/area");
  disk.add_directory("/area/sub");
  disk.put(kArchive, kBytes);
  if (!mark.empty()) {
    OpsFd fd(disk, disk.open(kArchive, O_RDWR));
    EXPECT_EQ(disk.fsetxattr(fd.get(), kJournalMark, mark.data(), mark.size()), 0);
  }
  return disk;
}

bool has_mark(SimulatedDisk& disk) {
  OpsFd fd(disk, disk.open(kArchive, O_RDONLY));
  // A null buffer of size 0 asks only for the value's length, so a mark too long for read_mark is
  // still seen.
  return disk.fgetxattr(fd.get(), kJournalMark, nullptr, 0) >= 0;
}

// Each kind of file is put once at the journal's own name and once where a mark leads, and is met
// first by a reader and then by the recovery.
TEST(JournalMark, NothingButARegularFileIsEverOpened) {
  struct Case {
    const char* what;
    mode_t type;  // put at the name; 0: a directory
  };
  const Case cases[] = {
      {"a FIFO", S_IFIFO}, {"a symbolic link", S_IFLNK}, {"a device", S_IFCHR}, {"a directory", 0},
  };
  for (const Case& c : cases) {
    for (const bool by_mark : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (by_mark ? ", where the mark leads" : ", beside"));
      const std::string at = by_mark ? std::string("/area/sub/j") : kJournal;
      // The id has to be well formed, or the mark would be dropped as foreign and its path never
      // followed.
      SimulatedDisk disk = with_archive(by_mark ? journal_mark(5, at) : "");
      if (c.type == 0)
        disk.add_directory(at);
      else
        disk.put_special(at, c.type);
      Ignored ignored;
      {
        OpsFd fd(disk, disk.open(kArchive, O_RDONLY));
        EXPECT_FALSE(journal_pending(disk, kArchive, fd.get(), &ignored, true));
      }
      // Opened for writing, as a recovery would need; the reader's descriptor above is gone by
      // now.
      OpsFd fd(disk, disk.open(kArchive, O_RDWR));
      const RecoveryReport r = recover_journal(disk, kArchive, fd.get());
      EXPECT_EQ(r.result, Recovery::kNone) << r.reason;
      // Counted over both the reader and the recovery. Opening is itself the harm to avoid: a FIFO
      // can block, and a device can act on it.
      EXPECT_EQ(disk.opens_of(at), 0) << "opened";
      EXPECT_EQ(disk.contents(kArchive), kBytes);
      const std::string said = by_mark ? r.ignored_mark.why : r.ignored_file.why;
      const std::string kind = c.type == 0 ? "a directory" : c.what;
      EXPECT_NE(said.find(kind), std::string::npos) << said;
      // By the file's name the reader must give the same reason as the recovery; by the mark it
      // must give none.
      EXPECT_EQ(by_mark ? ignored.mark.why : ignored.file.why, by_mark ? "" : said)
          << "a reader says the file, and leaves the mark";
      EXPECT_EQ(r.ignored_file.path, by_mark ? "" : kJournal);
      // Holds in both rounds: without by_mark there was no mark to begin with.
      EXPECT_EQ(has_mark(disk), false) << "a mark to it is removed";
    }
  }
}

TEST(JournalMark, AValuePkzipNeverSetsIsNoMarkOfIts) {
  struct Case {
    const char* what;
    std::string value;
    bool foreign;  // else a mark of pkzip's, to nothing: it stays
  };
  // The 6 is the length of "/area/", so the path has 4096 bytes and its mark 16 + 4096 = 4112,
  // just what read_mark has room for. One more "p" makes it foreign by length, before its id is
  // looked at.
  const std::string longest_path = "/area/" + std::string(kLongestMark - 16 - 6, 'p');
  const Case cases[] = {
      {"one byte too long", journal_mark(5, longest_path + "p"), true},
      {"far too long", std::string(20000, 'f'), true},
      {"without an id", "/area/.T.ZIP.pkzip-journal-with-no-id", true},
      {"the longest pkzip sets", journal_mark(5, longest_path), false},
  };
  for (const Case& c : cases) {
    for (const bool only_read : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (only_read ? ", read" : ", written"));
      SimulatedDisk disk = with_archive(c.value);
      {
        OpsFd fd(disk, disk.open(kArchive, O_RDONLY));
        const Mark mark = read_mark(disk, fd.get());
        EXPECT_EQ(mark.kind, c.foreign ? Mark::kForeign : Mark::kOurs) << mark.error;
        Ignored ignored;
        EXPECT_FALSE(journal_pending(disk, kArchive, fd.get(), &ignored, only_read));
        // A reason is given only when the mark is foreign and the caller may write; a mere reader
        // keeps quiet about it.
        EXPECT_EQ(ignored.mark.why.empty(), !c.foreign || only_read) << ignored.mark.why;
      }
      // The foreign mark goes in the writing round already, though the descriptor was opened
      // read-only.
      EXPECT_EQ(has_mark(disk), !c.foreign || only_read);
      // After a mere read the mark is still there, so the recovery is what has to remove a foreign
      // one, and leave pkzip's own.
      if (only_read) {
        OpsFd fd(disk, disk.open(kArchive, O_RDWR));
        const RecoveryReport r = recover_journal(disk, kArchive, fd.get());
        EXPECT_EQ(r.result, Recovery::kNone) << r.reason;
        EXPECT_EQ(r.ignored_mark.why.empty(), !c.foreign);
        EXPECT_EQ(r.ignored_mark.removed, c.foreign);
        EXPECT_EQ(has_mark(disk), !c.foreign);
      }
      EXPECT_EQ(disk.contents(kArchive), kBytes);
    }
  }
}

}  // namespace
