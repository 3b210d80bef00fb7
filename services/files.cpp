#include "services/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "services/console.h"
#include "services/dos_names.h"
#include "services/unique_fd.h"

namespace {

constexpr char kCtrlZ = 0x1A;

// The files the program has opened by name and not closed yet.
std::vector<int>& open_files() {
  static std::vector<int> fds;
  return fds;
}

// A file opened by name, on the open-files list until it is closed.
class TrackedFile {
 public:
  explicit TrackedFile(int fd) : fd_(fd) {
    if (fd_ >= 0) open_files().push_back(fd_);
  }
  TrackedFile(const TrackedFile&) = delete;
  TrackedFile& operator=(const TrackedFile&) = delete;
  ~TrackedFile() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the file; false when the system reports a failure.
  bool close() {
    if (fd_ < 0) return true;
    auto& fds = open_files();
    fds.erase(std::remove(fds.begin(), fds.end(), fd_), fds.end());
    const bool ok = ::close(std::exchange(fd_, -1)) == 0;
    return ok;
  }

 private:
  int fd_;
};

bool is_read_only(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Opens an existing file for reading without waiting on a FIFO or device.
int open_for_reading(std::string_view name) {
  const std::string path = find_as_dos(name);
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool remove_file(std::string_view name) {
  const std::string path = find_as_dos(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (!S_ISLNK(st.st_mode) && is_read_only(st)) return false;
  return unlink(path.c_str()) == 0;
}

bool file_present(std::string_view name) {
  struct stat st;
  return lstat(find_as_dos(name).c_str(), &st) == 0;
}

namespace {

// The file to remove when a signal ends the run, for the handler.
char g_remove_on_signal[64];

extern "C" void remove_and_die(int sig) {
  if (g_remove_on_signal[0] != '\0') unlink(g_remove_on_signal);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void remove_on_fatal_signal(const char* name) {
  if (std::strlen(name) >= sizeof g_remove_on_signal) return;
  struct sigaction action {};
  action.sa_handler = remove_and_die;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old;
    sigaction(sig, nullptr, &old);
    // A signal the run was started to ignore stays ignored.
    if (old.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
  }
  std::strcpy(g_remove_on_signal, name);
}

UniqueFd lock_current_directory(void (*waiting)()) {
  UniqueFd fd(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
  if (errno != EWOULDBLOCK) return UniqueFd();
  waiting();
  int result;
  while ((result = flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  return result == 0 ? std::move(fd) : UniqueFd();
}

bool can_open_archive(std::string_view name) {
  const std::string path = find_as_dos(name);
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  return fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read_first_line(std::string_view name, std::size_t limit) {
  TrackedFile file(open_for_reading(name));
  if (!file.valid()) return std::nullopt;
  std::string line;
  char block[512];
  bool ended = false;
  while (!ended && line.size() < limit) {
    ssize_t n = read(file.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or a read error: keep what came
    for (ssize_t i = 0; i < n; ++i) {
      const char c = block[i];
      if (c == '\r') continue;
      if (c == kCtrlZ) {
        ended = true;
        break;
      }
      line += c;
      if (c == '\n' || line.size() == limit) {
        ended = true;
        break;
      }
    }
  }
  file.close();
  if (auto zero = line.find('\0'); zero != std::string::npos) line.resize(zero);
  return line;
}

WriteResult write_description(std::string_view name, std::string_view text) {
  const std::string path = find_as_dos(name);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 &&
      (!S_ISREG(st.st_mode) || is_read_only(st)))
    return WriteResult::not_opened;
  TrackedFile file(open(path.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        0666));
  if (!file.valid()) return WriteResult::not_opened;
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return WriteResult::not_opened;

  const std::string bytes = dos_line_ends(text);
  const bool wrote = write_all(file.get(), bytes.data(), bytes.size());
  const bool closed = file.close();  // closed even when the write failed
  if (wrote && closed) return WriteResult::written;
  unlink(path.c_str());
  return WriteResult::not_written;
}

int close_all_files() {
  auto& fds = open_files();
  const int count = static_cast<int>(fds.size());
  for (int fd : fds) ::close(fd);
  fds.clear();
  return count;
}

void exit_program(int status) {
  flush_output();
  close_all_files();
  std::exit(status & 0xFF);
}
