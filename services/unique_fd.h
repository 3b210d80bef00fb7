// Owns one open file descriptor and closes it when it goes out of scope.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <utility>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor now; gives close()'s result (0 when none was open).
  int reset() {
    int result = 0;
    if (fd_ >= 0) result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_ = -1;
};

// Writes all of `size` bytes at `data` to `fd`, resuming after signals and
// short writes.  False when the system refuses part of it.
bool write_all(int fd, const void* data, std::size_t size);

// Reads `size` bytes at `offset` of `fd`, resuming after signals and short
// reads; the count read (fewer only at the end of the file), or -1.
ssize_t pread_full(int fd, char* data, std::size_t size, std::uint64_t offset);

// Writes all of `size` bytes at `offset` of `fd`, resuming after signals
// and short writes.  False when the system refuses part of it.
bool pwrite_full(int fd, const char* data, std::size_t size, std::uint64_t offset);
