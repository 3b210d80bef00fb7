#include "services/scratch_dirs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

ScratchDirs::ScratchDirs(std::size_t places) {
  char name[] = ".blurber-XXXXXX";
  if (!mkdtemp(name)) {
    error_ = std::strerror(errno);
    return;
  }
  base_ = name;
  for (; places_ < places; ++places_) {
    if (mkdir(place(places_).c_str(), 0700) != 0) {
      error_ = std::strerror(errno);
      remove_all();
      return;
    }
  }
}

ScratchDirs::~ScratchDirs() { remove_all(); }

void ScratchDirs::remove_all() {
  if (base_.empty()) return;
  for (std::size_t p = 0; p < places_; ++p) {
    empty_place(p);
    rmdir(place(p).c_str());
  }
  rmdir(base_.c_str());
  base_.clear();
}

std::string ScratchDirs::place(std::size_t place) const {
  return base_ + "/" + std::to_string(place);
}

bool ScratchDirs::empty_place(std::size_t place) const {
  const std::string dir = this->place(place);
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return false;
  bool all = true;
  while (struct dirent* entry = readdir(d.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (unlink((dir + "/" + entry->d_name).c_str()) != 0) all = false;
  }
  return all;
}
