#pragma once

#include <unistd.h>

#include <utility>

namespace pelvaro {

// Owns one file descriptor and closes it when it goes; -1 owns nothing.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now, so that a failing close (a write that did not reach the disk)
  // can be reported.
  bool close() { return ::close(release()) == 0; }

 private:
  int fd_;
};

}  // namespace pelvaro
