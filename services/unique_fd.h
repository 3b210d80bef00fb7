// The one owner of an open file descriptor: it closes the descriptor once,
// when reset, assigned over or destroyed, and can be moved or give it up.
// What closes it is a parameter: close(2) for UniqueFd, FileOps for OpsFd
// (file_ops.h), so that a simulated disk sees every close.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <type_traits>
#include <utility>

// Owns one descriptor, closed by `Close`: a call object that takes the
// descriptor and returns close()'s result.
template <typename Close>
class FdOwner {
 public:
  FdOwner() = default;
  // A descriptor closed by an empty `Close` (UniqueFd(fd)).
  explicit FdOwner(int fd)
    requires std::is_empty_v<Close>
      : fd_(fd) {}
  FdOwner(Close close, int fd) : close_(std::move(close)), fd_(fd) {}
  FdOwner(FdOwner&& other) noexcept
      : close_(std::move(other.close_)), fd_(std::exchange(other.fd_, -1)) {}
  FdOwner& operator=(FdOwner&& other) noexcept {
    if (this != &other) {
      reset();
      close_ = std::move(other.close_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FdOwner(const FdOwner&) = delete;
  FdOwner& operator=(const FdOwner&) = delete;
  ~FdOwner() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor now; gives close()'s result (0 when none was open).
  int reset() {
    const int result = fd_ >= 0 ? close_(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  [[no_unique_address]] Close close_{};
  int fd_ = -1;
};

// Closes with close(2).
struct SystemClose {
  int operator()(int fd) const { return ::close(fd); }
};

// A descriptor of the real system, closed at the end of scope.
using UniqueFd = FdOwner<SystemClose>;

// Writes all of `size` bytes at `data` to `fd`, resuming after signals and
// short writes.  False when the system refuses part of it.
bool write_all(int fd, const void* data, std::size_t size);

// Reads `size` bytes at `offset` of `fd`, resuming after signals and short
// reads; the count read (fewer only at the end of the file), or -1.
ssize_t pread_full(int fd, char* data, std::size_t size, std::uint64_t offset);

// Writes all of `size` bytes at `offset` of `fd`, resuming after signals
// and short writes.  False when the system refuses part of it.
bool pwrite_full(int fd, const char* data, std::size_t size, std::uint64_t offset);
