/*
 * Finds, reads, deletes and checks single files, passing each name through find_as_dos before the
 * system sees it. To read a first line, open_for_reading gives a descriptor or -1, a TrackedFile
 * takes it, and read_text_line feeds blocks to take_first_line_text until that reports the end.
 * Refusals come back as false with errno set, as an empty optional, or as text.
 */
#include "services/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "services/description.h"
#include "services/dos_names.h"
#include "services/tracked_file.h"
#include "services/unique_fd.h"

namespace {

// Opens an existing file for reading without waiting on a FIFO or device.
int open_for_reading(std::string_view name) {
  const std::string path = find_as_dos(name);
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // open succeeds on a directory when only reading is asked, so the refusal has to come from here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // Left non-blocking, a read with no data ready would fail with EAGAIN, which read_text_line
  // would take for the end.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool is_read_only(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

std::string read_text_line(TrackedFile& file, std::size_t limit) {
  std::string line;
  char block[512];
  // A line may span several 512-byte blocks, gathering in `line`; a limit of 0 reads nothing.
  for (bool ended = limit == 0; !ended;) {
    ssize_t n = read(file.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or a read error: keep what came
    ended = take_first_line_text(std::string_view(block, static_cast<std::size_t>(n)), limit, line);
  }
  file.close();
  return cut_at_zero(std::move(line));
}

std::string first_text_line(std::string_view bytes, std::size_t limit) {
  std::string line;
  if (limit > 0) take_first_line_text(bytes, limit, line);
  return cut_at_zero(std::move(line));
}

bool remove_file(std::string_view name) {
  const std::string path = find_as_dos(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // A link's own mode says nothing of its target, so links skip this test. unlink itself never
  // looks at the file's write bit.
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

std::string archive_open_problem(std::string_view name) {
  const std::string path = find_as_dos(name);
  // Without O_NONBLOCK, a FIFO with no writer would hang here instead of reaching the regular-file
  // test.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::strerror(errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return "";
}

bool can_open_archive(std::string_view name) { return archive_open_problem(name).empty(); }

std::optional<std::string> read_first_line(std::string_view name, std::size_t limit) {
  TrackedFile file(open_for_reading(name));
  if (!file.valid()) return std::nullopt;
  return read_text_line(file, limit);
}

int close_all_files() {
  auto& fds = open_files();
  const int count = static_cast<int>(fds.size());
  for (int fd : fds) ::close(fd);
  fds.clear();
  return count;
}
