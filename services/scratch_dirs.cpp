/*
 * Gathers the names of leftover directories first and removes them afterwards.
 */
#include "services/scratch_dirs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/remove_tree.h"

void remove_stale_scratch_dirs() {
  DIR* dir = opendir(".");
  if (!dir) return;
  std::vector<std::string> stale;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st;
    // lstat does not follow a link, so a link with such a name is no directory here and is left
    // alone.
    if (name.size() == std::strlen(".blurber-XXXXXX") && name.rfind(".blurber-", 0) == 0 &&
        lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
      stale.push_back(name);
  }
  closedir(dir);
  // Runs after the reading has ended, since removing entries during it could disturb readdir.
  for (const std::string& name : stale) remove_tree(name.c_str());
}
