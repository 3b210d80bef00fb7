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
#include <string>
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
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!S_ISLNK(st.st_mode) && is_read_only(st)) {
    errno = EACCES;
    return false;
  }
  return unlink(path.c_str()) == 0;
}

bool file_present(std::string_view name) {
  struct stat st;
  return lstat(find_as_dos(name).c_str(), &st) == 0;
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

std::string archive_open_problem(std::string_view name) {
  const std::string path = find_as_dos(name);
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::strerror(errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return "";
}

bool can_open_archive(std::string_view name) { return archive_open_problem(name).empty(); }

std::string archive_update_problem(std::string_view name) {
  const std::string path = find_as_dos(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  // As pkzip judges it: without its owner's write bit the archive is
  // read-only, to root too.
  if (is_read_only(st)) return "the file is read-only";
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return std::strerror(errno);
  const std::size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "its directory " + directory + ": " + std::strerror(errno);
  // The add command keeps the archive's time (pkzip -k), which another
  // user's archive allows only as a new file of this user's: not in place
  // of its other links, nor in a sticky directory.
  struct stat dir;
  if (geteuid() != 0 && st.st_uid != geteuid()) {
    if (st.st_nlink > 1)
      return "it is another user's and has other links, which a new copy of yours would leave behind";
    if (stat(directory.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && dir.st_uid != geteuid())
      return "it is another user's, in a sticky directory where only its owner may replace it";
  }
  return "";
}

std::string directory_create_problem() {
  if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) return std::strerror(errno);
  return "";
}

namespace {

// The first line of the text file open as `file`, by read_first_line's
// rules; closes the file.
std::string read_line_of(TrackedFile& file, std::size_t limit) {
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

}  // namespace

std::optional<std::string> read_first_line(std::string_view name, std::size_t limit) {
  TrackedFile file(open_for_reading(name));
  if (!file.valid()) return std::nullopt;
  return read_line_of(file, limit);
}

OwnFileLine read_own_first_line(std::string_view name, std::size_t limit) {
  OwnFileLine found;
  const std::string path(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return found;  // none
  found.kind = OwnFile::foreign;
  found.owner = st.st_uid;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) return found;
  TrackedFile file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return found;
  struct stat opened;
  // The file read is the one judged, not one put in its place meanwhile.
  if (fstat(file.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
    return found;
  fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  found.kind = OwnFile::ours;
  found.id = {st.st_dev, st.st_ino};
  found.line = read_line_of(file, limit);
  return found;
}

bool remove_own_file(std::string_view name, FileId id) {
  const std::string path(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (st.st_dev != id.dev || st.st_ino != id.ino) {
    errno = EEXIST;
    return false;
  }
  return unlink(path.c_str()) == 0;
}

WriteResult write_description(std::string_view name, std::string_view text, FileId* id) {
  const std::string path(name);
  // A new file or none: never one that is there already, whoever made it.
  TrackedFile file(open(path.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!file.valid()) return WriteResult::not_opened;
  struct stat st;
  if (fstat(file.get(), &st) != 0) {
    const int why = errno;
    file.close();
    unlink(path.c_str());  // made just now by this call, and not yet known by its inode
    errno = why;
    return WriteResult::not_opened;
  }
  const FileId made = {st.st_dev, st.st_ino};
  if (id) *id = made;

  const std::string bytes = dos_line_ends(text);
  const bool wrote = write_all(file.get(), bytes.data(), bytes.size());
  const int write_errno = errno;
  const bool closed = file.close();  // closed even when the write failed
  if (wrote && closed) return WriteResult::written;
  const int why = wrote ? errno : write_errno;
  remove_own_file(name, made);
  errno = why;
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
  end_screen_line();
  close_all_files();
  std::exit(status & 0xFF);
}
