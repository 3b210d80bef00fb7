// An interrupted in-place update as users meet it: the next pkzip or
// pkunzip puts the archive back when the journal is the one its update
// made, and refuses, or sets aside, any other; a group member who may write
// an archive but does not own it; an archive with two names.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archivers/xxh64.h"
#include "tests/harness.h"
#include "tests/torn_update.h"

namespace {

using harness::read_file;
using harness::Result;
using harness::TempDir;
using harness::keeps_xattrs;
using harness::write_file;

// The effective user decides whether chown to another user succeeds and whether a run can take
// another uid, so the tests that need either ask this first and skip.
bool is_root() { return geteuid() == 0; }

// Rewrites the journal's header field at `offset` (8 bytes, little-endian)
// to `value`, with hashes to match.
void edit_journal(const std::string& path, std::size_t offset, std::uint64_t value) {
  std::string j = read_file(path);
  // Least significant byte first, whatever the host's own order: 0x1234 is stored as 34 12 and
  // then six zero bytes. There is no range check, so at + 8 must not pass the end of j.
  auto put = [&j](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) j[at + i] = static_cast<char>(v >> (8 * i));
  };
  // Goes from the highest byte down, each shift making room for the next lower one. Without the
  // cast to unsigned char a byte of 0x80 or more could be sign-extended and overwrite the bytes
  // already gathered.
  auto get = [&j](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(j[at + i]);
    return v;
  };
  // The field goes in before either hash is taken. The header's hash covers its first 128 bytes
  // and the journal's covers all 136, the header's hash among them, so the three writes work in
  // this order alone.
  put(offset, value);
  // The header's own hash, in its last 8 of 136 bytes; the journal's, of
  // the header and the new end's hashes after the old end, in its last 8.
  put(128, xxh64(j.data(), 128));
  // The field at 64 is the length of the old end that follows the header: with 1000 there, the new
  // end's hashes start at byte 1136. It is read after the edit, so an edit of that very field
  // moves this place too.
  const std::size_t hashes_at = 136 + get(64);
  Xxh64 check;
  // The two updates hash the header and the tail as if they lay side by side, leaving out the old
  // end between them. The tail's length is unsigned, so the journal must reach at least 8 bytes
  // past hashes_at.
  check.update(j.data(), 136);
  check.update(j.data() + hashes_at, j.size() - 8 - hashes_at);
  put(j.size() - 8, check.digest());
  write_file(path, j);
}

// The journal is a real one, left by an update that was cut short, and edit_journal makes its
// hashes agree again. The device number is thus the one thing that no longer fits, and a refusal
// could not be put down to a damaged header.
TEST(Recovery, TheNextRunPutsBackATornArchiveWhateverItsJournalsDeviceSays) {
  TempDir dir;
  const std::string before = harness::torn_update(dir.path(), "t.zip");
  ASSERT_FALSE(before.empty()) << "no torn archive to put back";
  // As after a reboot that numbered the file system anew.
  edit_journal(dir / ".t.zip.pkzip-journal", 8, 0x1234);
  // One run does both jobs: it puts the archive back, then extracts from it. The description must
  // be the old one, since the update never finished.
  Result r = harness::run_program("pkunzip", dir.path(), {"t", "desc.sdi"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared inside EXPECT_TRUE, here and in other tests, so that a failure does not print two
  // whole archives of binary data.
  EXPECT_TRUE(read_file(dir / "t.zip") == before);
  EXPECT_EQ(read_file(dir / "desc.sdi"), "old");
  EXPECT_EQ(harness::hidden_files(dir.path()), std::vector<std::string>{});
}

// A whole journal of 40 GiB, sparse, with a consistent header for this
// archive whose old end is longer than the archive: an update without a
// mark cannot have saved it, so it is set aside from its header alone (a
// run that read it would find its old end's hash wrong and remove it,
// after reading 40 GiB), and the next run reads the archive.
TEST(Recovery, AHugeSparseJournalIsSetAsideUnread) {
  TempDir dir;
  harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}, {"desc.sdi", "old"}});
  const std::string before = read_file(dir / "t.zip");
  struct stat st;
  ASSERT_EQ(stat((dir / "t.zip").c_str(), &st), 0);
  // The rewrite point k is 100, so the old end claims the 40 GiB from byte 100 up, while the new
  // end is the 100 bytes from 100 to 200. The archive itself has two tiny members, so no such old
  // end can have come from it.
  const std::uint64_t k = 100, old_size = k + (std::uint64_t{40} << 30), new_size = 200;
  std::string head(112, '\0');
  auto put = [&head](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) head[at + i] = static_cast<char>(v >> (8 * i));
  };
  head.replace(0, 8, "PKZJRNL4");
  // The inode is the archive's real one. With another number the journal could be turned away as
  // some other file's, and the length of its old end would not be what is tested.
  put(16, static_cast<std::uint64_t>(st.st_ino));
  put(24, old_size);
  put(32, k);
  put(40, new_size);
  put(64, old_size - k);
  put(96, 1);  // one stretch of the new end, [100, 200)
  put(104, xxh64(head.data(), 104));
  const std::uint64_t length = 112 + (old_size - k) + 8 + 8;
  const std::string journal = dir / ".t.zip.pkzip-journal";
  write_file(journal, head);
  // Another mode is a ground for refusal in itself, as a later test shows, so the journal gets the
  // mode that pkzip's own must have.
  ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
  // Lengthening a file with truncate leaves a hole, so the journal has its full size while taking
  // up next to no disk. A file system with a lower limit on file size fails here, which says
  // nothing about pkunzip, hence the skip.
  if (truncate(journal.c_str(), static_cast<off_t>(length)) != 0)
    GTEST_SKIP() << "this file system holds no sparse file of 40 GiB: " << std::strerror(errno);
  Result r = harness::run_program("pkunzip", dir.path(), {"t", "desc.sdi"});
  EXPECT_NE(r.err.find("its old end is longer than its update can have saved"), std::string::npos)
      << r.err;
  struct stat aside;
  ASSERT_EQ(stat((journal + ".unmatched").c_str(), &aside), 0) << "set aside";
  // The size alone is compared, since reading the file back would mean going through the 40 GiB
  // that the program is expected to leave unread.
  EXPECT_EQ(static_cast<std::uint64_t>(aside.st_size), length) << "kept whole";
  EXPECT_TRUE(read_file(dir / "t.zip") == before);
  // With the journal moved out of the way under its new name, the same command now has to succeed.
  // The first run's status is not checked.
  r = harness::run_program("pkunzip", dir.path(), {"t", "desc.sdi"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "desc.sdi"), "old");
}

TEST(Recovery, AJournalOfAnotherVersionBesideASoundArchiveIsKeptAndSaidToBeOne) {
  TempDir dir;
  harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}, {"desc.sdi", "old"}});
  // Eight bytes that name the version, then filler that holds no valid hash. The run has to
  // recognise the version before it judges the rest, or it would report damage instead.
  const std::string journal = "PKZJRNL3" + std::string(300, 'j');
  write_file(dir / ".t.zip.pkzip-journal", journal);
  chmod((dir / ".t.zip.pkzip-journal").c_str(), 0600);
  Result r = harness::run_program("pkunzip", dir.path(), {"t", "desc.sdi"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("of another version of pkzip"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "desc.sdi"), "old");
  EXPECT_EQ(read_file(dir / ".t.zip.pkzip-journal.unmatched"), journal);
}

// Each case tears an archive and then writes a backup into the same file, so the journal still
// fits by inode but perhaps not by content. Putting the old end back over a different archive
// would destroy what the user has just restored, so in every case the file must equal the backup
// after the run.
TEST(Recovery, AnArchiveRestoredOntoItsInodeIsNeverOverwritten) {
  struct Case {
    const char* what;
    bool same_as_before;  // the backup is the archive as it was before the update
    const char* says;     // what pkunzip says, or nullptr
  };
  // The three cases differ in how much of the file agrees with the journal: all of the old
  // archive, nothing in particular, or just the part before the rewrite point. The last one shows
  // that comparing that first part is not enough to accept a journal.
  const Case cases[] = {
      {"the backup of the archive itself", true, nullptr},
      {"another archive copied over it", false, "is kept as"},
      {"another version of it, the same up to the rewrite point", false, "is kept as"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string before = harness::torn_update(dir.path(), "t.zip");
    ASSERT_FALSE(before.empty()) << "no torn archive to put back";
    mkdir((dir / "other").c_str(), 0755);
    harness::make_zip(dir / "other", "o.zip", {{"x.txt", "another archive"}});
    std::string backup = c.same_as_before ? before : read_file(dir / "other/o.zip");
    // A result of 0 from find means that the text starts with these words, which picks out the
    // third case.
    if (std::string(c.what).find("another version") == 0) {
      // The archive as it was, with notes.txt added where the update was
      // adding big.bin: every byte before the rewrite point the same.
      write_file(dir / "other/v2.zip", before);
      write_file(dir / "other/notes.txt", "notes");
      EXPECT_EQ(harness::run_program("pkzip", dir / "other", {"v2.zip", "notes.txt"}).status, 0);
      backup = read_file(dir / "other/v2.zip");
    }
    // Read before pkunzip runs, because the journal has to turn up byte for byte under its new
    // name afterwards.
    const std::string journal = read_file(dir / ".t.zip.pkzip-journal");
    // As cp does: written into the file that is there, the same inode.
    struct stat st_before, st_after;
    stat((dir / "t.zip").c_str(), &st_before);
    write_file(dir / "backup.zip", backup);
    ASSERT_EQ(harness::shell(dir.path(), "cp backup.zip t.zip && rm backup.zip").status, 0);
    stat((dir / "t.zip").c_str(), &st_after);
    // If cp had made a new file, the inode would give the mismatch away and the case would test
    // something easier, so the test stops here.
    ASSERT_EQ(st_before.st_ino, st_after.st_ino);
    Result r = harness::run_program("pkunzip", dir.path(), {"t", "desc.sdi"});
    EXPECT_TRUE(read_file(dir / "t.zip") == backup) << "the restored archive stays as it is";
    if (c.says) {
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(harness::hidden_files(dir.path()),
                std::vector<std::string>{".t.zip.pkzip-journal.unmatched"});
      EXPECT_TRUE(read_file(dir / ".t.zip.pkzip-journal.unmatched") == journal) << "kept whole";
      // Once set aside, the archive is read as it is.
      EXPECT_EQ(harness::run_program("pkunzip", dir.path(), {"t", "desc.sdi"}).status,
                backup.find("x.txt") != std::string::npos ? 3 : 0);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(harness::hidden_files(dir.path()), std::vector<std::string>{});
    }
  }
}

// Each forge function spoils one property of a genuine journal and leaves its bytes as they were,
// so the refusal must come from the file's mode, links, owner or type and not from its hashes.
TEST(Recovery, BesideATornArchiveAJournalPkzipCannotHaveMadeIsNamedAndNothingIsWritten) {
  if (!is_root()) GTEST_SKIP() << "needs root, to give files to another user";
  struct Case {
    const char* what;
    std::function<void(const std::string& dir, const std::string& journal)> forge;
    const char* says;
  };
  const Case cases[] = {
      {"another mode", [](const std::string&, const std::string& j) { chmod(j.c_str(), 0644); },
       "its mode is not 0600"},
      {"a hard link of another file",
       [](const std::string& d, const std::string& j) {
         // The copy has the right bytes and the right mode, and is then linked into the journal's
         // place. What remains to object to is a link count of 2.
         const std::string planted = d + "/planted";
         write_file(planted, read_file(j));
         chmod(planted.c_str(), 0600);
         unlink(j.c_str());
         link(planted.c_str(), j.c_str());
       },
       "it has other links"},
      {"owned by a user who may not write the archive",
       [](const std::string&, const std::string& j) {
         // The mode stays 0600 and the content is untouched, so the owner is all that changes.
         chown(j.c_str(), harness::nobody(), harness::nobody());
       },
       "its owner may not write the archive"},
      {"a symbolic link",
       [](const std::string& d, const std::string& j) {
         // The link's target is relative, so it is looked up in the archive's own directory and
         // leads to the genuine journal. The refusal is therefore for the link itself, not for
         // what it leads to.
         rename(j.c_str(), (d + "/elsewhere").c_str());
         symlink("elsewhere", j.c_str());
       },
       "symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_FALSE(harness::torn_update(dir.path(), "t.zip").empty()) << "no torn archive to forge a journal for";
    const std::string journal = dir / ".t.zip.pkzip-journal";
    c.forge(dir.path(), journal);
    const std::string torn = read_file(dir / "t.zip");
    // Both programs run against the same torn archive. That works because a refusal must leave
    // archive and journal as they were, so pkzip meets what pkunzip met.
    for (const char* program : {"pkunzip", "pkzip"}) {
      write_file(dir / "n.txt", "n");
      Result r = harness::run_program(program, dir.path(),
                                      {"t", std::string(program) == "pkzip" ? "n.txt" : "desc.sdi"});
      EXPECT_EQ(r.status, 2) << program;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << program << ": " << r.err;
      EXPECT_TRUE(read_file(dir / "t.zip") == torn) << program << ": nothing written";
      EXPECT_TRUE(harness::exists(journal)) << program;
    }
  }
}

// The update is torn under a/t.zip, so its journal lies in a, while the run happens in b, where
// there is none. The mark, an extended attribute that belongs to the file and not to a name, is
// what leads from one to the other.
TEST(Recovery, ALinkedArchiveKilledUnderOneNameIsPutBackUnderTheOther) {
  TempDir dir;
  mkdir((dir / "a").c_str(), 0755);
  mkdir((dir / "b").c_str(), 0755);
  if (!keeps_xattrs(dir / "a")) GTEST_SKIP() << "this file system keeps no extended attributes";
  const std::string before = harness::torn_update(dir / "a", "t.zip", dir / "b/t.zip");
  ASSERT_FALSE(before.empty()) << "no torn archive to put back";

  Result r = harness::run_program("pkunzip", dir / "b", {"t", "desc.sdi"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "b/desc.sdi"), "old");
  EXPECT_TRUE(read_file(dir / "b/t.zip") == before);
  EXPECT_EQ(harness::hidden_files(dir / "a"), std::vector<std::string>{}) << "its journal removed";
  char value[8];
  EXPECT_LT(getxattr((dir / "b/t.zip").c_str(), "user.pkzip.journal", value, sizeof value), 0)
      << "the mark removed";
  struct stat st;
  ASSERT_EQ(stat((dir / "b/t.zip").c_str(), &st), 0);
  // A count of 2 shows that the old bytes were written back into the file itself. Replacing it by
  // a new file under one name would have left the other name with the torn one.
  EXPECT_EQ(st.st_nlink, 2u) << "both names still one file";
}

// A user who may write a file but does not own it cannot set its time to a chosen value. Keeping
// the time with -k therefore takes a new file that belongs to the member, put in the archive's
// place, and the cases cover where that works and where it must be refused.
TEST(Recovery, AGroupMemberWhoDoesNotOwnTheArchive) {
  if (!is_root()) GTEST_SKIP() << "needs root, to run as a member of the archive's group";
  const gid_t group = harness::nobody();  // nobody's own group stands for bbs
  struct Case {
    const char* what;
    const char* first;  // the member that stands first
    const char* old_text;
    const char* new_text;
    mode_t directory_mode;
    bool linked;
    bool updated;
  };
  // In a sticky directory a member cannot replace a file owned by someone else, and a replacement
  // for an archive with a second link would part the two names. Those two cases expect a refusal,
  // the others an update.
  const Case cases[] = {
      {"at the end, a shorter description", "a_prog.exe", "A long old description of the program",
       "Short", 0775, false, true},
      {"at the end, a longer description", "a_prog.exe", "Old",
       "A new description, longer than the old", 0775, false, true},
      {"the description first", "z_prog.exe", "Old", "New", 0775, false, true},
      {"in a sticky directory", "a_prog.exe", "Old", "New", 01775, false, false},
      {"with a second link", "a_prog.exe", "Old", "New", 0775, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The group of the directory, together with mode 0775, is what lets the member create and
    // replace files in it.
    ASSERT_EQ(chown(dir.path().c_str(), 0, group), 0);
    chmod(dir.path().c_str(), c.directory_mode);
    harness::make_zip(dir.path(), "PROG.ZIP", {{c.first, harness::noise(5000, 1)}, {"desc.sdi", c.old_text}});
    if (c.linked) link((dir / "PROG.ZIP").c_str(), (dir / "LINK.ZIP").c_str());
    ASSERT_EQ(chown((dir / "PROG.ZIP").c_str(), 0, group), 0);
    chmod((dir / "PROG.ZIP").c_str(), 0664);
    // A fixed time far in the past, so that a run which lets the time change cannot match it by
    // chance. It is set after the last write to the archive, since a later write would move it.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, (dir / "PROG.ZIP").c_str(), times, 0);
    write_file(dir / "desc.sdi", c.new_text);
    chmod((dir / "desc.sdi").c_str(), 0644);
    const std::string before = read_file(dir / "PROG.ZIP");
    harness::RunOptions member;
    member.uid = static_cast<int>(harness::nobody());

    Result r = harness::run_program("pkzip", dir.path(), {"-a", "-k", "prog", "desc.sdi"}, member);
    struct stat st;
    ASSERT_EQ(stat((dir / "PROG.ZIP").c_str(), &st), 0);
    std::vector<std::string> left = harness::hidden_files(dir.path());
    EXPECT_EQ(left, std::vector<std::string>{});
    // Checked before the cases part: an update with -k must carry the time over, and a refusal
    // must not have touched the file.
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << "its time kept";
    if (!c.updated) {
      // Only the owner could update it and keep its time: refused first.
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find("the archive is unchanged"), std::string::npos) << r.err;
      EXPECT_TRUE(read_file(dir / "PROG.ZIP") == before);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::unzip_p(dir / "PROG.ZIP", "desc.sdi"), c.new_text);
    EXPECT_TRUE(harness::unzip_t(dir / "PROG.ZIP"));
    // A new copy can only be the updater's, but keeps the group and mode.
    EXPECT_EQ(st.st_uid, harness::nobody());
    EXPECT_EQ(st.st_gid, group);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray one of
    // those would fail the check too.
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    // Without -k the member updates it in place, and it stays the owner's.
    ASSERT_EQ(chown((dir / "PROG.ZIP").c_str(), 0, group), 0);
    write_file(dir / "desc.sdi", "again");
    r = harness::run_program("pkzip", dir.path(), {"-a", "prog", "desc.sdi"}, member);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(stat((dir / "PROG.ZIP").c_str(), &st), 0);
    // The owner is checked for the archives whose description stands at the end. For the one with
    // the description first, the test asks just for the right content.
    if (std::string(c.first) == "a_prog.exe") {
      EXPECT_EQ(st.st_uid, 0u);
    }
    EXPECT_EQ(harness::unzip_p(dir / "PROG.ZIP", "desc.sdi"), "again");
  }
}

// The archive's mode 0666 lets anyone write it, but its directory belongs to root with mode 0755,
// so an ordinary user cannot create a file beside it. The update must stop before the archive is
// touched, and the message must give the journal and the system's reason.
TEST(Recovery, ADirectoryWhereTheJournalCannotBeMadeIsNamedAsTheCause) {
  if (!is_root()) GTEST_SKIP() << "needs root, to run as a user who may not write the directory";
  TempDir dir;
  mkdir((dir / "ro").c_str(), 0755);
  harness::make_zip(dir / "ro", "t.zip", {{"a.bin", harness::noise(5000, 2)}});  // updated in place
  chmod((dir / "ro/t.zip").c_str(), 0666);
  write_file(dir / "desc.sdi", "new");
  chmod((dir / "desc.sdi").c_str(), 0644);
  // The other user must be able to pass through the temporary directory and reach desc.sdi, or the
  // run would fail for a different reason.
  chmod(dir.path().c_str(), 0755);
  const std::string before = read_file(dir / "ro/t.zip");
  harness::RunOptions as_nobody;
  as_nobody.uid = static_cast<int>(harness::nobody());
  Result r = harness::run_program("pkzip", dir.path(), {"-a", "ro/t", "desc.sdi"}, as_nobody);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot create the journal"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the archive is unchanged"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "ro/t.zip"), before);
}

// The rename makes any path recorded under area stale, so the journal has to be found where the
// archive is now.
TEST(Recovery, ALinkedArchiveIsPutBackAfterItsDirectoryWasRenamed) {
  TempDir dir;
  mkdir((dir / "area").c_str(), 0755);
  if (!keeps_xattrs(dir / "area")) GTEST_SKIP() << "this file system keeps no extended attributes";
  const std::string before = harness::torn_update(dir / "area", "t.zip", dir / "area/u.zip");
  ASSERT_FALSE(before.empty()) << "no torn archive to put back";
  ASSERT_EQ(rename((dir / "area").c_str(), (dir / "moved").c_str()), 0);
  // The name u comes first because it is the harder one: the journal is named after t.zip, so its
  // name does not follow from u.zip. Run the other way round, t would have put the archive back
  // already. The second pass shows that the repaired archive reads normally under its own name.
  for (const char* name : {"u", "t"}) {
    SCOPED_TRACE(name);
    Result r = harness::run_program("pkunzip", dir / "moved", {name, "desc.sdi"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Clears the extracted file, so that the next pass does not meet one that already exists.
    unlink((dir / "moved/desc.sdi").c_str());
    EXPECT_TRUE(read_file(dir / "moved/t.zip") == before);
    EXPECT_EQ(harness::hidden_files(dir / "moved"), std::vector<std::string>{});
  }
}

// The copy carries a mark that leads to the original's journal, yet it is a different file with
// its own inode. Using up or moving that journal on the copy's behalf would leave the original
// with no way back.
TEST(Recovery, ACopyOfATornLinkedArchiveLeavesTheOriginalsJournalAlone) {
  TempDir dir;
  mkdir((dir / "area").c_str(), 0755);
  mkdir((dir / "copies").c_str(), 0755);
  if (!keeps_xattrs(dir / "area")) GTEST_SKIP() << "this file system keeps no extended attributes";
  const std::string before = harness::torn_update(dir / "area", "t.zip", dir / "area/u.zip");
  ASSERT_FALSE(before.empty()) << "no torn archive to put back";
  const std::string journal = read_file(dir / "area/.t.zip.pkzip-journal");
  // cp -a copies the mark with the file.
  ASSERT_EQ(harness::shell(dir.path(), "cp -a area/t.zip copies/c.zip").status, 0);
  // The result is not checked: the copy is torn and has no journal of its own, and what matters
  // here is the state of area afterwards.
  harness::run_program("pkunzip", dir / "copies", {"c", "desc.sdi"});
  EXPECT_TRUE(read_file(dir / "area/.t.zip.pkzip-journal") == journal) << "another file's journal";
  EXPECT_EQ(harness::hidden_files(dir / "area"), std::vector<std::string>{".t.zip.pkzip-journal"});
  // The original is still put back.
  EXPECT_EQ(harness::run_program("pkunzip", dir / "area", {"t", "desc.sdi"}).status, 0);
  EXPECT_TRUE(read_file(dir / "area/t.zip") == before);
}

}  // namespace

namespace {

// Counts line ends, so a last line without one is not counted: "a\nb" gives 1.
int lines_in(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// A mark that anyone who may write the archive can set, naming something
// that is no journal: both programs go on, say so once, and remove it.
TEST(Recovery, AMarkThatLeadsToNoJournalIsIgnoredAndRemoved) {
  TempDir dir;
  if (!keeps_xattrs(dir.path())) GTEST_SKIP() << "this file system keeps no extended attributes";
  // Opening a fifo for reading normally waits until someone opens it for writing, and nobody does
  // here, so a program that opened it without care would hang.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  mkdir((dir / "sub").c_str(), 0755);
  // At 200 bytes it is longer than a journal's header of 136, so it cannot be turned down merely
  // for being too short to hold one.
  write_file(dir / "plain", std::string(200, 'p'));
  for (const std::string& target :
       {std::string("/dev/tty"), std::string("/dev/null"), std::string("/dev/zero"), dir / "fifo",
        dir / "sub", dir / "plain"}) {
    for (const char* program : {"pkunzip", "pkzip"}) {
      SCOPED_TRACE(target + ", " + program);
      // Made afresh for each program, because the run before is expected to have removed the mark
      // and pkzip also changes the archive.
      harness::make_zip(dir.path(), "t.zip", {{"a.txt", "a"}, {"desc.sdi", "old"}});
      // The value is 16 characters followed by the path, with no zero byte at the end, since its
      // size is passed along: for /dev/null that makes 25 bytes.
      const std::string mark = "0123456789abcdef" + target;
      ASSERT_EQ(setxattr((dir / "t.zip").c_str(), "user.pkzip.journal", mark.data(), mark.size(), 0), 0);
      // Removes what the round before left, so that the text found after pkunzip can come from the
      // archive alone.
      unlink((dir / "desc.sdi").c_str());
      Result r;
      if (std::string(program) == "pkzip") {
        write_file(dir / "desc.sdi", "new");
        r = harness::run_program("pkzip", dir.path(), {"-a", "-k", "t", "desc.sdi"});
        EXPECT_EQ(harness::unzip_p(dir / "t.zip", "desc.sdi"), "new");
      } else {
        r = harness::run_program("pkunzip", dir.path(), {"t", "desc.sdi"});
        EXPECT_EQ(read_file(dir / "desc.sdi"), "old");
      }
      EXPECT_EQ(r.status, 0) << r.err;
      // Exactly one line holds the program to a single message about the mark, and leaves no room
      // for any other complaint.
      EXPECT_EQ(lines_in(r.err), 1) << r.err;
      EXPECT_NE(r.err.find("user.pkzip.journal"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(target), std::string::npos) << r.err;
      // getxattr also fails when the value does not fit, so the buffer needs room for the 16
      // characters and the longest target; otherwise a failure would not prove that the mark is
      // gone.
      char value[256];
      EXPECT_LT(getxattr((dir / "t.zip").c_str(), "user.pkzip.journal", value, sizeof value), 0)
          << "the mark stays";
      unlink((dir / "t.zip").c_str());
    }
  }
}

// pkzip killed at its first sync, the journal's, and the first `zeroed`
// bytes of the journal then made zeros: all 136 of its header as a crash
// can leave it (its first sector lost), or fewer, as damage would.
std::string journal_with_its_header_lost(const std::string& dir, std::size_t zeroed) {
  harness::make_zip(dir, "t.zip", {{"a.bin", harness::noise(100000, 4)}, {"desc.sdi", "old"}});
  write_file(dir + "/desc.sdi", "new");
  // strace delivers SIGKILL at the first fsync call, so pkzip has no chance to clean up. The
  // journal has been written by then, but the rewrite of the archive has not begun, which leaves a
  // sound archive beside an unfinished journal. Its trace goes to /dev/null because the kill is
  // all that is wanted.
  harness::run({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                "inject=fsync:signal=KILL:when=1", harness::program("pkzip"), "-a", "-k", "t",
                "desc.sdi"},
               harness::under_strace(dir));
  const std::string journal = dir + "/.t.zip.pkzip-journal";
  std::string bytes = read_file(journal);
  // A journal shorter than the part to be zeroed gives an empty string, which the callers assert
  // against before they go on.
  if (bytes.size() < zeroed) return "";
  std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(zeroed), '\0');
  write_file(journal, bytes);
  // Takes away the new description, so that a desc.sdi found later must have been extracted.
  unlink((dir + "/desc.sdi").c_str());
  // Returns the bytes with the zeros in them, as they now lie on disk, so that a caller can
  // compare them with the journal that was set aside.
  return bytes;
}

TEST(Recovery, AJournalWhoseHeaderWasLostBeforeItsSyncGoes) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  ASSERT_FALSE(journal_with_its_header_lost(dir.path(), 136).empty()) << "pkzip made no journal";
  const std::string before = read_file(dir / "t.zip");
  const Result r = harness::run_program("pkunzip", dir.path(), {"t", "desc.sdi"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Nothing is said at all: the archive had not been touched when the journal was lost, so there
  // is nothing for the user to know or do.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "desc.sdi"), "old");
  EXPECT_EQ(read_file(dir / "t.zip"), before);
  EXPECT_EQ(harness::hidden_files(dir.path()), std::vector<std::string>{}) << "no litter";
}

TEST(Recovery, AJournalWhoseHeaderIsDamagedIsSetAsideBesideASoundArchive) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  for (bool sound : {true, false}) {
    SCOPED_TRACE(sound ? "a sound archive" : "a damaged archive");
    TempDir dir;
    // With 96 of the 136 bytes zeroed, the last 40 survive, among them the header's own hash at
    // 128. A header lost whole would be all zeros, so this one counts as damaged, and the journal
    // is kept instead of removed.
    const std::string journal = journal_with_its_header_lost(dir.path(), 96);
    ASSERT_FALSE(journal.empty()) << "pkzip made no journal";
    if (!sound) {
      std::string archive = read_file(dir / "t.zip");
      // The end record of a zip file takes at least 22 bytes, so without its last 10 no complete
      // one is left and the archive cannot be read.
      archive.resize(archive.size() - 10);  // its end record cut
      write_file(dir / "t.zip", archive);
    }
    const std::string before = read_file(dir / "t.zip");
    const Result r = harness::run_program("pkunzip", dir.path(), {"t", "desc.sdi"});
    EXPECT_EQ(read_file(dir / "t.zip"), before);
    EXPECT_TRUE(read_file(dir / ".t.zip.pkzip-journal.unmatched") == journal) << "kept whole";
    EXPECT_FALSE(harness::exists(dir / ".t.zip.pkzip-journal"));
    EXPECT_NE(r.err.find("header is damaged"), std::string::npos) << r.err;
    if (sound) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(lines_in(r.err), 1) << r.err;
      EXPECT_EQ(read_file(dir / "desc.sdi"), "old");
    } else {
      // The journal is set aside here as well, but the archive stays unreadable, so the run fails
      // and must not leave a desc.sdi behind.
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_FALSE(harness::exists(dir / "desc.sdi"));
    }
  }
}

}  // namespace

namespace {

// --from reads without writing, so it cannot put back what an interrupted
// update left; the pkzip that stores the description does, first.
TEST(Recovery, BlurberFromPutsBackATornArchiveThroughPkzip) {
  TempDir dir;
  const std::string before = harness::torn_update(dir.path(), "t.zip");
  ASSERT_FALSE(before.empty()) << "no torn archive to put back";
  mkdir((dir / ".blurber-Ab3xYz").c_str(), 0700);  // a killed run's places
  mkdir((dir / ".blurber-Ab3xYz/0").c_str(), 0700);
  write_file(dir / ".blurber-Ab3xYz/0/desc.sdi", "left");
  harness::RunOptions options;
  // One line for each archive: its name, a space, then the description. The dry run and the real
  // run are given the same input.
  options.input = "t.zip Put back, then described\n";
  // A dry run foresees it, writing nothing.
  const Result dry =
      harness::run_program("blurber", dir.path(), {"--from", "--dry-run", "-"}, options);
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "t.zip: (half-updated: put back first) -> Put back, then described\n");
  EXPECT_EQ(dry.err, "blurber: dry run: 1 would be described, 0 unchanged, 0 without a "
                     "description, 0 failed\n");
  // This check belongs between the two runs, since the real run is expected to remove the journal.
  EXPECT_TRUE(harness::exists(dir / ".t.zip.pkzip-journal")) << "nothing put back yet";
  const Result r = harness::run_program("blurber", dir.path(), {"--from", "-"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "blurber: 1 described, 0 unchanged, 0 without a description, 0 failed\n");
  // The stored text ends without the line end that closed it in the input.
  EXPECT_EQ(harness::unzip_p(dir / "t.zip", "desc.sdi"), "Put back, then described");
  EXPECT_TRUE(harness::unzip_t(dir / "t.zip"));
  // An empty list covers two things at once: the journal that pkzip used up, and the directory of
  // the killed run, which the real run has to clear away with its contents.
  EXPECT_EQ(harness::hidden_files(dir.path()), std::vector<std::string>{}) << "journal and places gone";
}

}  // namespace

namespace {

// blurber --list in `dir` of archive `name`: it must not be listed, as one
// left half-updated, and nothing may change.
void expect_left_unread(const std::string& dir, const std::string& name, const char* what) {
  // The message must start with the name as it was given, so a run through a link names the link.
  // These checks do not stop the calling test, so what tells in the output which of its calls
  // failed.
  const Result r = harness::run_program("blurber", dir, {"--list", name});
  EXPECT_EQ(r.status, 1) << what << ": " << r.err;
  EXPECT_EQ(r.out, "") << what;
  EXPECT_NE(r.err.find(name + ": it was left half-updated by an interrupted pkzip"),
            std::string::npos)
      << what << ": " << r.err;
}

TEST(Recovery, BlurberListLeavesATornArchiveUnreadAlsoThroughALink) {
  TempDir dir;
  mkdir((dir / "a").c_str(), 0755);
  mkdir((dir / "b").c_str(), 0755);
  // No second name is passed, so this archive has a single link and the test needs no extended
  // attributes: the journal is to be found beside the file.
  const std::string torn = harness::torn_update(dir / "a", "t.zip");
  ASSERT_FALSE(torn.empty()) << "no torn archive to list";
  const std::string as_left = read_file(dir / "a/t.zip");
  // The target is relative to b, where the link lies. No journal stands beside the link, so
  // blurber has to look beside the file that it leads to.
  ASSERT_EQ(symlink("../a/t.zip", (dir / "b/l.zip").c_str()), 0);
  expect_left_unread(dir / "a", "t.zip", "its journal beside it");
  expect_left_unread(dir / "b", "l.zip", "through a symbolic link, its journal beside the file");
  // Compared with the torn state and not with the archive before the update: a reader must leave
  // even the damage as it is, and the journal with it, for a later pkzip or pkunzip.
  EXPECT_TRUE(read_file(dir / "a/t.zip") == as_left) << "not put back by a reader";
  EXPECT_TRUE(harness::exists(dir / "a/.t.zip.pkzip-journal"));
}

TEST(Recovery, BlurberListLeavesATornLinkedArchiveUnreadUnderItsOtherName) {
  TempDir dir;
  mkdir((dir / "a").c_str(), 0755);
  mkdir((dir / "b").c_str(), 0755);
  if (!keeps_xattrs(dir / "a")) GTEST_SKIP() << "this file system keeps no extended attributes";
  const std::string linked = harness::torn_update(dir / "a", "t.zip", dir / "b/t.zip");
  ASSERT_FALSE(linked.empty()) << "no torn linked archive to list";
  // This is a hard link, so unlike a symbolic one it leads to no other directory. With no journal
  // in b, the mark on the file is the one sign that an update was interrupted.
  expect_left_unread(dir / "b", "t.zip", "under its other name, through the mark");
  EXPECT_TRUE(harness::exists(dir / "a/.t.zip.pkzip-journal"));
}

}  // namespace
