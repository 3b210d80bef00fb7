// Whom a journal is trusted from (journal_trust.h).
#include "archivers/journal_trust.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <vector>

namespace {

// True when the user `uid` may write a file with the owner, group and mode
// of `st`.
bool user_may_write(uid_t uid, const struct stat& st) {
  if (uid == 0) return true;
  if (uid == st.st_uid) return st.st_mode & S_IWUSR;
  if (st.st_mode & S_IWOTH) return true;
  if (!(st.st_mode & S_IWGRP)) return false;
  const struct passwd* user = getpwuid(uid);
  if (!user) return false;
  if (user->pw_gid == st.st_gid) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
}

}  // namespace

std::string untrusted_because(FileOps& ops, const struct stat& journal, const struct stat& target) {
  if (!S_ISREG(journal.st_mode)) return "it is not a regular file";
  if (journal.st_nlink != 1) return "it has other links";
  if ((journal.st_mode & 07777) != 0600) return "its mode is not 0600";
  if (journal.st_uid != ops.user() && !user_may_write(journal.st_uid, target))
    return "its owner may not write the archive";
  return "";
}
