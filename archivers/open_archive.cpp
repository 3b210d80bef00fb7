#include "archivers/open_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archivers/archive_lock.h"
#include "archivers/file_ops.h"
#include "archivers/journal.h"
#include "archivers/temp_file.h"
#include "services/files.h"
#include "services/paths.h"
#include "services/shown_text.h"

namespace {

// Says `line` as `program`'s: on standard error, or at the end of `notes`.
void say(std::string_view program, const std::string& line, std::string* notes) {
  std::string said(program);
  said.append(": ").append(line).append("\n");
  if (notes) *notes += said;
  else std::fputs(said.c_str(), stderr);
}

// Says what a look for a journal went past: a mark on the archive that
// was ignored, a file at the journal's name left alone.
void say_ignored(std::string_view program, const std::string& name, const IgnoredMark& mark,
                 std::string* notes, const IgnoredFile& file = {}) {
  if (!file.path.empty()) say(program, name + ": " + ignored_file_note(file), notes);
  if (mark.why.empty()) return;
  const std::string what = mark.removed ? "it was ignored and removed"
                                        : "it was ignored, and could not be removed: " +
                                              std::string(std::strerror(mark.error));
  if (mark.names.empty())
    say(program, name + ": its mark " + kJournalMark + " is no mark of pkzip's (" + mark.why +
                 "); " + what, notes);
  else
    say(program, name + ": its mark " + kJournalMark + " names " + shown_name(mark.names) +
                 ", which is no journal of it (" + mark.why + "); " + what, notes);
}

// True when the archive open as `fd` reads as a sound archive: its end
// records and directory.
bool reads_as_sound(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  ArchiveLayout layout;
  return read_layout(bytes_of_file(fd, static_cast<std::uint64_t>(st.st_size)), layout).empty();
}

// Puts back what an interrupted update left, through `writable` (the
// archive open for writing under the exclusive lock).  What stops the
// command, if anything.
std::optional<Failure> recover(std::string_view program, const std::string& name,
                               const std::string& path, int writable, Access access,
                               std::string* notes) {
  const std::string unchanged(unchanged_note(access));
  const RecoveryReport report = recover_journal(system_file_ops(), path, writable);
  const std::string journal = shown_name(report.journal);
  say_ignored(program, name, report.ignored_mark, notes);
  if (report.result == Recovery::kSetAside && report.header_damaged && reads_as_sound(writable)) {
    // The archive was never touched by the update the journal was for.
    say(program, name + " had a journal, " + journal + ", " +
                 (report.other_version ? "of another version of pkzip" : "whose header is damaged") +
                 "; the archive reads as sound, so the journal was kept as " +
                 shown_name(report.set_aside) + " and the archive used as it is", notes);
    return std::nullopt;
  }
  switch (report.result) {
    case Recovery::kNone:
    case Recovery::kRestored:
    case Recovery::kRemoved:
      return std::nullopt;
    case Recovery::kSetAside:
      if (report.other_version)
        return Failure{name + " had a journal, " + journal + ", that another version of pkzip made (" +
                       report.reason + "); it was not applied, and is kept as " +
                       shown_name(report.set_aside) + "; the archive does not read as sound: the "
                       "pkzip or pkunzip of that version puts it back from that file (renamed "
                       "to " + journal + "); " + unchanged};
      return Failure{name + " had a journal, " + journal + ", that was not made for it as it is "
                     "now (" + report.reason + "); it was not applied, and is kept as " +
                     shown_name(report.set_aside) + "; if " + name + " is damaged, that file "
                     "holds the end of the archive it was made for (see pkzip(1)), else "
                     "remove it; run the command again; " + unchanged};
    case Recovery::kFailed:
      break;
  }
  return Failure{name + " was left half-updated by an interrupted pkzip and cannot be put back "
                 "here: " + report.reason + ": " + std::strerror(report.error) +
                 "; its journal stays; run pkzip or pkunzip on it as a user who may write it "
                 "and its directory; " + unchanged};
}

}  // namespace

std::string_view unchanged_note(Access access) {
  return access == Access::kUpdate ? "nothing changed" : "nothing extracted";
}

std::optional<Failure> open_archive(std::string_view program, const std::string& name,
                                    Access access, OpenArchive& archive, bool follow_links,
                                    std::string* notes,
                                    const std::vector<std::string_view>* replaced_names) {
  // As a message shows it, only when one does: the locale is read then.
  const auto shown = [&name] { return shown_name(name); };
  const bool update = access == Access::kUpdate;
  const std::string unchanged(unchanged_note(access));
  struct stat st;
  if (stat(name.c_str(), &st) != 0)
    return Failure{"cannot find archive " + shown() + "; " + unchanged};
  if (!S_ISREG(st.st_mode)) return Failure{shown() + " is not a file; " + unchanged};
  if (update && is_read_only(st))
    return Failure{shown() + " is read-only; " + unchanged};
  // Through a symbolic link, the archive itself is used; the link stays.
  // Without following links, the name itself, in its real directory.
  char real[PATH_MAX];
  struct stat link;
  if (!follow_links && (lstat(name.c_str(), &link) != 0 || S_ISLNK(link.st_mode)))
    return Failure{shown() + " is a symbolic link, which pkzip -n does not follow; " + unchanged};
  if (!realpath(follow_links ? name.c_str() : directory_of(name).c_str(), real))
    return Failure{"cannot find archive " + shown() + "; " + unchanged};
  archive.path = real;
  if (!follow_links) archive.path.append("/").append(base_name(name));
  const int no_follow = follow_links ? 0 : O_NOFOLLOW;
  // Said at once, even with `notes`: it tells why the run stops.
  const auto say_waiting = [&] { say(program, shown() + " is in use; waiting", nullptr); };
  // One recovery at most: a journal it leaves (another file's, that this
  // one's copied mark names) is not this archive's to wait for.
  for (bool recovered = false;; recovered = true) {
    archive.file = open_locked(archive.path, (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | no_follow,
                               update, say_waiting);
    if (!archive.file)
      return Failure{"cannot open " + shown() + ": " + std::strerror(errno) + "; " + unchanged};
    Ignored ignored;
    const bool pending = journal_pending(system_file_ops(), archive.path, archive.file.get(), &ignored);
    // A file left alone is said once, before any recovery.
    if (recovered) ignored.file = {};
    if (!ignored.mark.why.empty() || !ignored.file.path.empty())
      say_ignored(program, shown(), ignored.mark, notes, ignored.file);
    if (recovered || !pending) break;
    if (update) {
      if (auto failure =
              recover(program, shown(), archive.path, archive.file.get(), access, notes))
        return failure;
      break;
    }
    // Putting the archive back takes the exclusive lock and write access;
    // then the shared lock is taken again.
    archive.file.reset();
    UniqueFd writable = open_locked(archive.path, O_RDWR | O_NONBLOCK, true, say_waiting);
    if (writable && ::access(directory_of(archive.path).c_str(), W_OK) != 0) writable.reset();
    if (!writable)
      return Failure{shown() + " was left half-updated by an interrupted pkzip; run pkzip or "
                    "pkunzip on it as a user who may write it and its directory, which puts "
                    "it back; " + unchanged};
    if (auto failure = recover(program, shown(), archive.path, writable.get(), access, notes))
      return failure;
  }
  // A new copy that a killed pkzip left: no pkzip can be writing one while
  // this run holds the archive's lock, shared or exclusive.
  remove_stale_temp_file(archive.path, "pkzip-new");

  if (fstat(archive.file.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return Failure{shown() + " is not a file; " + unchanged};
  archive.bytes = bytes_with_tail(archive.file.get(), static_cast<std::uint64_t>(st.st_size));

  if (std::string why = read_layout(archive.bytes, archive.layout, replaced_names); !why.empty())
    return Failure{"cannot open " + shown() + ": " + why + "; " + unchanged};
  return std::nullopt;
}
