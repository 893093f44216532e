#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace pelvaro {

// A file from a photo folder, open for reading. Anything may sit at such a
// path by the time it is read: opening never blocks (a FIFO or a device would
// hold the thread in open() until a writer comes), never follows a final link,
// and only a regular file is accepted.
class OutsideFile {
 public:
  // Throws std::system_error: the open's own error, ELOOP for a link and
  // EINVAL for anything that is not a regular file.
  explicit OutsideFile(const std::filesystem::path& path);
  ~OutsideFile();
  OutsideFile(const OutsideFile&) = delete;
  OutsideFile& operator=(const OutsideFile&) = delete;

  int descriptor() const { return fd_; }
  // The status taken right after opening.
  const struct stat& status() const { return status_; }
  std::int64_t size() const { return status_.st_size; }

  // Up to `count` bytes from `offset`; fewer only at the end of the file as it
  // was when opened.
  // Throws std::system_error when reading fails.
  std::vector<std::uint8_t> read(std::size_t count, std::int64_t offset = 0) const;
  // The same into `into`; gives the number of bytes read.
  std::size_t read(std::span<std::uint8_t> into, std::int64_t offset) const;

 private:
  std::string name_;
  int fd_;
  struct stat status_ {};
};

}  // namespace pelvaro
