/*
 * Holds an exclusive flock through an open file descriptor, so owning the descriptor means owning
 * the lock. Acquiring opens the file, then retries without blocking until it gets the lock, fails
 * or runs out of time. Moves hand the descriptor on and leave -1 behind, so one object closes it.
 */
#include "Platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace pelvaro {

InstanceLockError::InstanceLockError(const std::filesystem::path& file)
    : std::runtime_error("Pelvaro kann im Ordner „" + file.parent_path().string() +
                         "“ nicht schreiben. Dort liegen die Datenbank und die Sperrdatei „" +
                         file.filename().string() +
                         "“. Prüfe, ob dir der Ordner gehört und beschreibbar ist und ob sein Datenträger "
                         "beschreibbar eingebunden ist, und starte Pelvaro dann neu.") {}

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file,
                                                  std::chrono::milliseconds timeout) {
  // Close-on-exec matters: a program started from here would otherwise inherit the descriptor and
  // could keep the lock after this process ends.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw InstanceLockError(file);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(fd);
      throw InstanceLockError(file);
    }
    // Checked after an attempt, so a zero timeout still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace pelvaro
