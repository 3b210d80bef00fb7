#include "archivers/temp_file.h"

#include <dirent.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "services/fatal_signals.h"

namespace {

// The name that temporary files of `kind` for `target` begin with.
std::string temp_prefix(const std::string& target, const std::string& kind) {
  const std::size_t slash = target.rfind('/');
  return "." + (slash == std::string::npos ? target : target.substr(slash + 1)) + "." + kind + "-";
}

}  // namespace

std::string temp_file_prefix(const std::string& target, const std::string& kind) {
  return directory_of(target) + "/" + temp_prefix(target, kind);
}

TempFile::TempFile(const std::string& target, const std::string& kind) : target_(target) {
  std::string name = temp_file_prefix(target, kind) + "XXXXXX";
  if (name.size() >= PATH_MAX) return;

  FatalSignalsHeld held;  // made and registered at once
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return;
  name_ = name;
  fd_ = UniqueFd(fd);
  slot_ = remove_on_fatal_signal(name_.c_str());
}

bool TempFile::close() { return fd_.reset() == 0; }

bool TempFile::link_as_target() {
  if (name_.empty()) return false;
  if (link(name_.c_str(), target_.c_str()) != 0) return false;
  discard();  // the new name stays
  return true;
}

void TempFile::discard() {
  fd_.reset();
  if (name_.empty()) return;
  FatalSignalsHeld held;
  unlink(name_.c_str());
  name_.clear();
  forget_on_fatal_signal(slot_);
  slot_ = -1;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void remove_stale_temp_files(const std::string& target, const std::string& kind) {
  const std::string prefix = temp_prefix(target, kind);
  const std::string directory = directory_of(target);
  DIR* dir = opendir(directory.c_str());
  if (!dir) return;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      unlinkat(dirfd(dir), name.c_str(), 0);
  }
  closedir(dir);
}

bool sync_directory_of(const std::string& path) {
  UniqueFd dir(open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && fsync(dir.get()) == 0;
}
