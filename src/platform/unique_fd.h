#pragma once
// One owner for a POSIX file descriptor, so that no exception on the way
// between open() and close() can leak it.
#include <unistd.h>

#include <cerrno>

namespace vellumark {

class TUniqueFd {
 public:
  TUniqueFd() = default;
  // Takes fd over; -1 (a failed open) owns nothing.
  explicit TUniqueFd(int fd) noexcept : fd_(fd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(TUniqueFd&& other) noexcept : fd_(other.Release()) {}
  TUniqueFd& operator=(TUniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  int Get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Closes the descriptor it holds, if any, and takes fd over; close()'s
  // result is lost, as it is for any close on a failure path.
  void Reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now, for writers that must know the close worked: 0, or the
  // errno of the failed close (the descriptor is gone either way).
  int Close() noexcept {
    if (fd_ < 0) return 0;
    const int result = ::close(Release());
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace vellumark
