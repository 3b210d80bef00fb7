// Whom a journal is trusted from (journal_trust.h).
#include "archivers/journal_trust.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <algorithm>
#include <vector>

namespace {

// True when the user `uid` may write a file with the owner, group and mode
// of `st`.
bool user_may_write(uid_t uid, const struct stat& st) {
  if (uid == 0) return true;
  // The owner's own bit decides alone: an owner without it is refused even where the mode lets
  // others write.
  if (uid == st.st_uid) return st.st_mode & S_IWUSR;
  if (st.st_mode & S_IWOTH) return true;
  if (!(st.st_mode & S_IWGRP)) return false;
  const struct passwd* user = getpwuid(uid);
  if (!user) return false;
  if (user->pw_gid == st.st_gid) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
    // On a list too small, getgrouplist stores the number of groups needed in `count`, so the
    // second call has room for them.
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) return false;
  }
  // Cut to the groups found. The unused entries are zeros, and a file of group 0 would otherwise
  // match them.
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
}

// What a file that is not a regular one is, for a message.
std::string kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "it is a symbolic link";
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is not a regular file";
}

// A JournalFile that could not be looked at: errno.
JournalFile unreadable() {
  JournalFile file;
  file.kind = JournalFile::kUnreadable;
  // An errno of 0 becomes EIO, so an unreadable file always carries an error.
  file.error = errno ? errno : EIO;
  return file;
}

}  // namespace

std::string untrusted_because(FileOps& ops, const struct stat& journal, const struct stat& target) {
  if (!S_ISREG(journal.st_mode)) return kind_of(journal.st_mode);
  if (journal.st_nlink != 1) return "it has other links";
  // The mask takes in the set-id and sticky bits, so 04600 is refused as well.
  if ((journal.st_mode & 07777) != 0600) return "its mode is not 0600";
  if (journal.st_uid != ops.user() && !user_may_write(journal.st_uid, target))
    return "its owner may not write the archive";
  return "";
}

// The rules are checked twice: on the name, before anything is opened, and on the open descriptor,
// since the name may lead to another file by then. The same device and inode show that both looks
// met one file.
JournalFile open_journal_file(FileOps& ops, const std::string& path, const struct stat& target) {
  JournalFile file;
  struct stat seen;
  if (ops.lstat(path, &seen) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return file;
    return unreadable();
  }
  file.why = untrusted_because(ops, seen, target);
  if (!file.why.empty()) {
    file.kind = JournalFile::kUntrusted;
    return file;
  }
  file.fd = OpsFd(ops, ops.open(path, kJournalOpen));
  if (!file.fd) {
    if (errno == ENOENT) return JournalFile{};  // gone since: nothing there
    if (errno != ELOOP) return unreadable();
    file.why = kind_of(S_IFLNK);  // replaced by a link since
    file.kind = JournalFile::kUntrusted;
    return file;
  }
  if (ops.fstat(file.fd.get(), &file.st) != 0) return unreadable();
  file.why = file.st.st_dev != seen.st_dev || file.st.st_ino != seen.st_ino
                 ? "it was replaced while pkzip looked at it"
                 : untrusted_because(ops, file.st, target);
  file.kind = file.why.empty() ? JournalFile::kOpened : JournalFile::kUntrusted;
  // The descriptor is kept only for kOpened, so a caller cannot read from a file that was refused.
  if (!file.why.empty()) file.fd.reset();
  return file;
}
