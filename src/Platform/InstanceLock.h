#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace pelvaro {

// The lock file cannot be made or locked at all (a read-only data folder, say),
// which is not the same as another instance holding it. The message names the
// folder and what to do.
class InstanceLockError : public std::runtime_error {
 public:
  explicit InstanceLockError(const std::filesystem::path& file);
};

// An advisory lock (flock) on a file in the support folder that each running
// instance of the application holds, so that a new instance can tell when the
// previous one has ended. Released when destroyed or when the process ends.
class InstanceLock {
 public:
  // Takes the lock, polling every 0.1 s while another process holds it, for at
  // most `timeout`. Nothing when it is still held then; InstanceLockError when
  // the file cannot be opened or locked.
  static std::optional<InstanceLock> acquire(const std::filesystem::path& file, std::chrono::milliseconds timeout);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace pelvaro
