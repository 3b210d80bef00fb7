/*
 * Opens an archive for pkzip or pkunzip and reports failures for them. open_archive resolves the
 * name, takes the lock, has recover deal with any pending journal, clears stale temporary copies,
 * and then measures the file and reads its layout. That order matters: the size and directory are
 * taken under the lock and after recovery, since recovery may change the file. Errors go through
 * fail, which does not return, so the code after each check can rely on it having passed.
 */
#include "archivers/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archivers/archive_lock.h"
#include "archivers/archive_names.h"
#include "archivers/file_ops.h"
#include "archivers/journal.h"
#include "archivers/temp_file.h"

namespace {

// Says on standard error that the mark on the archive was ignored.
void say_ignored(std::string_view program, const std::string& name, const IgnoredMark& mark) {
  // An empty reason means that no mark was ignored, so callers pass their IgnoredMark without
  // checking it first.
  if (mark.why.empty()) return;
  const std::string what = mark.removed ? "it was ignored and removed"
                                        : "it was ignored, and could not be removed: " +
                                              std::string(std::strerror(mark.error));
  // A string_view need not end in a NUL, so `program` is printed with its length as the precision.
  std::fprintf(stderr, "%.*s: %s: its mark %s names %s, which is no journal of it (%s); %s\n",
               static_cast<int>(program.size()), program.data(), name.c_str(), kJournalMark,
               shown_name(mark.names).c_str(), mark.why.c_str(), what.c_str());
}

// True when the archive open as `fd` reads as a sound archive: its end
// records and directory.
bool reads_as_sound(int fd) {
  // Member data is not looked at: an archive with a broken member still counts as sound here if
  // its end records and directory parse.
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  ArchiveBytes bytes;
  bytes.size = static_cast<std::uint64_t>(st.st_size);
  bytes.read = [fd](std::uint64_t offset, char* data, std::size_t length) {
    const ssize_t n = pread_full(fd, data, length, offset);
    // A read error becomes a count of 0, which differs from the length asked for, so read_layout
    // reports it as a failed read.
    return n < 0 ? std::size_t{0} : static_cast<std::size_t>(n);
  };
  ArchiveLayout layout;
  return read_layout(bytes, layout).empty();
}

// Puts back what an interrupted update left, through `writable` (the
// archive open for writing under the exclusive lock).  Ends the program
// when what it found stops the command.
void recover(std::string_view program, const std::string& name, const std::string& path,
             int writable, Access access) {
  // Returning means the command may go on with the archive; each other outcome ends in fail.
  const std::string unchanged(unchanged_note(access));
  const RecoveryReport report = recover_journal(system_file_ops(), path, writable);
  const std::string journal = shown_name(report.journal);
  say_ignored(program, name, report.ignored_mark);
  // Tested before the switch, because kSetAside there ends the program. Both conditions are
  // needed: a journal with a readable header that does not match the archive still stops the
  // command, even if the archive reads as sound.
  if (report.result == Recovery::kSetAside && report.header_damaged && reads_as_sound(writable)) {
    // The archive was never touched by the update the journal was for.
    std::fprintf(stderr, "%.*s: %s had a journal, %s, whose header is damaged; the archive reads "
                 "as sound, so the journal was kept as %s and the archive used as it is\n",
                 static_cast<int>(program.size()), program.data(), name.c_str(), journal.c_str(),
                 shown_name(report.set_aside).c_str());
    return;
  }
  switch (report.result) {
    case Recovery::kNone:
    case Recovery::kRestored:
    case Recovery::kRemoved:
      return;
    case Recovery::kUntrusted:
      fail(program, name + " has a journal, " + journal + ", that pkzip cannot have made for it (" +
                        report.reason + "), so it is left alone; once no update of another "
                        "user's is under way, look at it and remove it; " + unchanged,
           kExitFailed);
    case Recovery::kSetAside:
      fail(program, name + " had a journal, " + journal + ", that was not made for it as it is "
                        "now (" + report.reason + "); it was not applied, and is kept as " +
                        shown_name(report.set_aside) + "; if " + name + " is damaged, that file "
                        "holds the end of the archive it was made for (see pkzip(1)), else "
                        "remove it; run the command again; " + unchanged,
           kExitFailed);
    // Leaves the switch for the message below, the one outcome that also reports an errno value.
    case Recovery::kFailed:
      break;
  }
  fail(program, name + " was left half-updated by an interrupted pkzip and cannot be put back "
                    "here: " + report.reason + ": " + std::strerror(report.error) +
                    "; its journal stays; run pkzip or pkunzip on it as a user who may write it "
                    "and its directory; " + unchanged,
       kExitFailed);
}

}  // namespace

void settle_time_zone() {
  // A TZ that is set but empty is kept, since getenv then returns a non-null pointer.
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
}

void fail(std::string_view program, std::string_view message, int status) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
               static_cast<int>(message.size()), message.data());
  // exit does not unwind the stack, so destructors of the callers' locals do not run; the system
  // closes their descriptors, and with them drops the locks.
  std::exit(status);
}

void answer_help_or_version(std::string_view program, int argc, char** argv,
                            std::string_view usage, std::string_view about) {
  if (argc < 2) return;
  const std::string_view argument = argv[1];
  if (argument == "--version") {
    std::printf("%.*s (blurber) %s\n", static_cast<int>(program.size()), program.data(),
                BLURBER_VERSION);
  } else if (argument == "--help") {
    std::printf("Usage: %.*s\n%.*s", static_cast<int>(usage.size()), usage.data(),
                static_cast<int>(about.size()), about.data());
  } else {
    return;
  }
  // Output is buffered, so a full disk or closed pipe may show up only at this flush; the status
  // is then kExitFailed instead of 0.
  std::exit(std::fflush(stdout) == 0 ? 0 : kExitFailed);
}

time_t clamp_to_dos_range(time_t t) {
  // Both ends are local times, so they shift with the zone in force. With tm_isdst at -1, mktime
  // works out itself whether summer time applies. A `t` in 1975 gives `low`, one in 2110 gives
  // `high`, and one in 2000 comes back as it is.
  struct tm first {};
  first.tm_year = 1980 - 1900;
  first.tm_mday = 1;
  first.tm_isdst = -1;
  struct tm last {};
  last.tm_year = 2107 - 1900;
  last.tm_mon = 11;
  last.tm_mday = 31;
  last.tm_hour = 23;
  last.tm_min = 59;
  // DOS times count in steps of two seconds, so 58 is the last second they can hold.
  last.tm_sec = 58;
  last.tm_isdst = -1;
  const time_t low = mktime(&first), high = mktime(&last);
  return t < low ? low : t > high ? high : t;
}

std::string_view unchanged_note(Access access) {
  return access == Access::kUpdate ? "nothing changed" : "nothing extracted";
}

OpenArchive open_archive(std::string_view program, const std::string& name, Access access) {
  const std::string shown = shown_name(name);
  const bool update = access == Access::kUpdate;
  const std::string unchanged(unchanged_note(access));
  struct stat st;
  if (stat(name.c_str(), &st) != 0)
    fail(program, "cannot find archive " + shown + "; " + unchanged, kExitFailed);
  if (!S_ISREG(st.st_mode)) fail(program, shown + " is not a file; " + unchanged, kExitFailed);
  // Looks at the owner's write bit, not at whether this user could write: a file of mode 0444 is
  // refused even for root, whose open would succeed.
  if (update && (st.st_mode & S_IWUSR) == 0)
    fail(program, shown + " is read-only; " + unchanged, kExitFailed);
  // Through a symbolic link, the archive itself is used; the link stays.
  char real[PATH_MAX];
  if (!realpath(name.c_str(), real))
    fail(program, "cannot find archive " + shown + "; " + unchanged, kExitFailed);

  OpenArchive archive;
  archive.path = real;
  const auto say_waiting = [&] {
    std::fprintf(stderr, "%.*s: %s is in use; waiting\n", static_cast<int>(program.size()),
                 program.data(), shown.c_str());
  };
  // One recovery at most: a journal it leaves (another file's, that this
  // one's copied mark names) is not this archive's to wait for.
  for (bool recovered = false;; recovered = true) {
    // The name may have come to stand for something else since stat; O_NONBLOCK keeps the open
    // from hanging on a FIFO, and the S_ISREG test after the loop then turns it away.
    archive.file = open_locked(archive.path, (update ? O_RDWR : O_RDONLY) | O_NONBLOCK, update,
                               say_waiting);
    if (!archive.file)
      fail(program, "cannot open " + shown + ": " + std::strerror(errno) + "; " + unchanged,
           kExitFailed);
    IgnoredMark ignored;
    const bool pending = journal_pending(system_file_ops(), archive.path, archive.file.get(), &ignored);
    say_ignored(program, shown, ignored);
    // For a read with a journal pending, the first pass recovers and the second takes the shared
    // lock again and stops here, whatever `pending` says.
    if (recovered || !pending) break;
    if (update) {
      // An update already holds the exclusive lock and a writable descriptor, so it recovers in
      // place and needs no second pass.
      recover(program, shown, archive.path, archive.file.get(), access);
      break;
    }
    // Putting the archive back takes the exclusive lock and write access;
    // then the shared lock is taken again.
    archive.file.reset();
    UniqueFd writable = open_locked(archive.path, O_RDWR | O_NONBLOCK, true, say_waiting);
    // Removing or renaming a file needs write permission on its directory, so this is checked
    // before recovery starts, not found out halfway.
    if (writable && ::access(directory_of(archive.path).c_str(), W_OK) != 0) writable.reset();
    if (!writable)
      fail(program, shown + " was left half-updated by an interrupted pkzip; run pkzip or "
                    "pkunzip on it as a user who may write it and its directory, which puts "
                    "it back; " + unchanged, kExitFailed);
    // `writable` closes at the end of this pass, before the loop asks for the shared lock again.
    // Another process may update the archive in between, so nothing learned about its contents is
    // carried over.
    recover(program, shown, archive.path, writable.get(), access);
  }
  // A new copy that a killed pkzip left: no pkzip can be writing one while
  // this run holds the archive's lock, shared or exclusive.
  remove_stale_temp_files(archive.path, "pkzip-new");

  // Asked of the locked descriptor, not the name: the earlier `st` dates from before the wait for
  // the lock and any recovery, and its size may be stale.
  if (fstat(archive.file.get(), &st) != 0 || !S_ISREG(st.st_mode))
    fail(program, shown + " is not a file; " + unchanged, kExitFailed);
  const int fd = archive.file.get();
  archive.bytes.size = static_cast<std::uint64_t>(st.st_size);
  // Captures the descriptor's number, not `archive`, so no reference to this local outlives the
  // return. The reader works for as long as `file` keeps that descriptor open.
  archive.bytes.read = [fd](std::uint64_t offset, char* data, std::size_t length) {
    const ssize_t n = pread_full(fd, data, length, offset);
    return n < 0 ? std::size_t{0} : static_cast<std::size_t>(n);
  };

  if (std::string why = read_layout(archive.bytes, archive.layout); !why.empty())
    fail(program, "cannot open " + shown + ": " + why + "; " + unchanged, kExitFailed);
  return archive;
}
