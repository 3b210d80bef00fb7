#include "services/scratch_dirs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/fatal_signals.h"
#include "services/remove_tree.h"

void remove_stale_scratch_dirs() {
  DIR* dir = opendir(".");
  if (!dir) return;
  std::vector<std::string> stale;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st;
    if (name.size() == std::strlen(".blurber-XXXXXX") && name.rfind(".blurber-", 0) == 0 &&
        lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
      stale.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : stale) remove_tree(name.c_str());
}

ScratchDirs::ScratchDirs(std::size_t places) {
  char name[] = ".blurber-XXXXXX";
  {
    // Made and registered with no signal between.
    FatalSignalsHeld held;
    if (!mkdtemp(name)) {
      error_ = std::strerror(errno);
      return;
    }
    signal_slot_ = remove_tree_on_fatal_signal(name);
    base_ = name;
  }
  if (signal_slot_ < 0) {
    error_ = "no room to note it for removal on a signal";
    remove_all();
    return;
  }
  for (std::size_t p = 0; p < places; ++p) {
    if (mkdir(place(p).c_str(), 0700) != 0) {
      error_ = std::strerror(errno);
      remove_all();
      return;
    }
  }
}

ScratchDirs::~ScratchDirs() { remove_all(); }

void ScratchDirs::remove_all() {
  if (base_.empty()) return;
  remove_tree(base_.c_str());
  forget_on_fatal_signal(signal_slot_);
  signal_slot_ = -1;
  base_.clear();
}

std::string ScratchDirs::place(std::size_t place) const {
  return base_ + "/" + std::to_string(place);
}

bool ScratchDirs::empty_place(std::size_t place) const {
  return empty_directory(this->place(place).c_str());
}
