// What the file services share inside services/: the files opened by name
// (so that close_all_files can close them) and the text-mode reading of a
// first line.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The files the program has opened by name and not closed yet.
inline std::vector<int>& open_files() {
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

// The first line of the text file open as `file`, by read_first_line's
// rules; closes the file.
std::string read_text_line(TrackedFile& file, std::size_t limit);
