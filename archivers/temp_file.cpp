#include "archivers/temp_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "services/fatal_signals.h"
#include "services/paths.h"
#include "services/random_id.h"

namespace {

// The name that temporary files of `kind` for `target` begin with.
std::string temp_prefix(const std::string& target, const std::string& kind) {
  const std::size_t slash = target.rfind('/');
  return "." + (slash == std::string::npos ? target : target.substr(slash + 1)) + "." + kind + "-";
}

// Makes `candidate` new (mode 0600, no link followed) and registers it for
// removal on a fatal signal, with no signal between.
OpsFd create_registered(FileOps& ops, const std::string& candidate, std::string& name, int& slot) {
  FatalSignalsHeld held;
  OpsFd fd(ops, ops.open(candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (fd) {
    name = candidate;
    slot = remove_on_fatal_signal(name.c_str());
  }
  return fd;
}

}  // namespace

OpsFd make_temp_file(FileOps& ops, const std::string& target, const std::string& kind,
                     std::string& name, int& slot) {
  const std::string prefix = directory_of(target) + "/" + temp_prefix(target, kind);
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937_64 random(random_id());
  errno = ENAMETOOLONG;
  for (int attempt = 0; attempt < 100 && prefix.size() + 6 < PATH_MAX; ++attempt) {
    std::string candidate = prefix;
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
    if (OpsFd fd = create_registered(ops, candidate, name, slot)) return fd;
    if (errno != EEXIST) break;
  }
  return OpsFd();
}

OpsFd make_locked_temp_file(FileOps& ops, const std::string& target, const std::string& kind,
                            std::string& name, int& slot) {
  const std::string prefix = temp_prefix(target, kind);
  const std::string candidate = directory_of(target) + "/" + prefix.substr(0, prefix.size() - 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (OpsFd fd = create_registered(ops, candidate, name, slot)) return fd;
    if (errno != EEXIST || ops.unlink(candidate) != 0) break;  // a killed run's
  }
  return OpsFd();
}

TempFile::TempFile(const std::string& target, const std::string& kind) : target_(target) {
  fd_ = make_temp_file(system_file_ops(), target, kind, name_, slot_);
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

void remove_stale_temp_file(const std::string& target, const std::string& kind) {
  const std::string prefix = temp_prefix(target, kind);
  const std::string stale = directory_of(target) + "/" + prefix.substr(0, prefix.size() - 1);
  // Looked up first: an unlink takes the directory's lock, even for a name
  // that is not there, and updates side by side would wait in turn for it.
  struct stat st;
  if (lstat(stale.c_str(), &st) == 0 || errno != ENOENT) unlink(stale.c_str());
}
