#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace pelvaro {

// An advisory lock (flock) on a file in the support folder that each running
// instance of the application holds, so that a new instance can tell when the
// previous one has ended. Released when destroyed or when the process ends.
class InstanceLock {
 public:
  // Takes the lock, polling every 0.1 s while another process holds it, for at
  // most `timeout`. Nothing when it is still held then or the file cannot be opened.
  static std::optional<InstanceLock> acquire(const std::filesystem::path& file, std::chrono::milliseconds timeout);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace pelvaro
