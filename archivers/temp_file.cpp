#include "archivers/temp_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The one temporary file that exists, for the signal handler to remove.
char g_pending[PATH_MAX];

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_pending_and_die(int sig) {
  if (g_pending[0] != '\0') unlink(g_pending);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Blocks the cleanup signals for its lifetime, so that the file and the
// handler's record of it change together.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

TempFile::TempFile(const std::string& target) : target_(target) {
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string name = directory_of(target) + "/." + base + ".XXXXXX";
  if (name.size() >= PATH_MAX) return;

  struct sigaction action {};
  action.sa_handler = remove_pending_and_die;
  sigemptyset(&action.sa_mask);
  SignalsHeld held;
  for (int sig : kCleanupSignals) {
    struct sigaction old;
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
  }
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return;
  name_ = name;
  fd_ = UniqueFd(fd);
  std::memcpy(g_pending, name_.c_str(), name_.size() + 1);
}

bool TempFile::close() { return fd_.reset() == 0; }

bool TempFile::replace_target() {
  if (name_.empty()) return false;
  SignalsHeld held;
  if (rename(name_.c_str(), target_.c_str()) != 0) return false;
  name_.clear();
  g_pending[0] = '\0';
  return true;
}

bool TempFile::link_as_target() {
  if (name_.empty()) return false;
  if (link(name_.c_str(), target_.c_str()) != 0) return false;
  discard();  // the new name stays
  return true;
}

void TempFile::discard() {
  fd_.reset();
  if (name_.empty()) return;
  SignalsHeld held;
  unlink(name_.c_str());
  name_.clear();
  g_pending[0] = '\0';
}

bool sync_directory_of(const std::string& path) {
  UniqueFd dir(open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && fsync(dir.get()) == 0;
}
