/*
 * Opens one regular file read-only and reads byte ranges from it by position. The constructor
 * opens first and takes the status from the descriptor afterwards, so the type check and the size
 * belong to the very file that is read. The vector read sizes its buffer from that status and
 * leaves the reading to the span form.
 */
#include "Platform/OutsideFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace pelvaro {

OutsideFile::OutsideFile(const std::filesystem::path& path)
    : name_(path.string()), fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + name_);
  int error = 0;
  if (::fstat(fd_, &status_) != 0)
    error = errno;
  else if (!S_ISREG(status_.st_mode))
    error = EINVAL;
  // A constructor that throws gets no destructor call, so the descriptor is closed here; `error`
  // holds the code because close may change errno.
  if (error != 0) {
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "open " + name_);
  }
}

OutsideFile::~OutsideFile() { ::close(fd_); }

std::vector<std::uint8_t> OutsideFile::read(std::size_t count, std::int64_t offset) const {
  // No larger than the file: a header read of a small photo would otherwise
  // zero a buffer many times its size.
  const std::int64_t held = std::max<std::int64_t>(0, size() - offset);
  // For a 100-byte file, count 64 at offset 80 gives a 20-byte buffer; an offset past the end
  // gives an empty one.
  std::vector<std::uint8_t> bytes(std::min(count, static_cast<std::size_t>(held)));
  // Cuts the buffer to what was really read, in case the file has shrunk since it was opened.
  bytes.resize(read(std::span(bytes), offset));
  return bytes;
}

std::size_t OutsideFile::read(std::span<std::uint8_t> into, std::int64_t offset) const {
  std::size_t filled = 0;
  while (filled < into.size()) {
    const ssize_t got = ::pread(fd_, into.data() + filled, into.size() - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "read " + name_);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace pelvaro
