#include "Connectors/OriginalHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace pelvaro {

namespace {

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
  }
  ~ReadOnlyFile() { ::close(fd_); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

OriginalHeader readOriginalHeader(const std::filesystem::path& file, bool withModificationDate) {
  const ReadOnlyFile input(file);
  OriginalHeader header;
  if (struct stat info {}; ::fstat(input.fd(), &info) == 0) {
    header.fileSize = info.st_size;
    if (withModificationDate)
      header.modifiedAt = dateFromMilliseconds(std::int64_t{info.st_mtim.tv_sec} * 1000 + info.st_mtim.tv_nsec / 1'000'000);
  }
  header.data.resize(kOriginalHeaderBytes);
  std::size_t filled = 0;
  while (filled < header.data.size()) {
    const ssize_t got = ::read(input.fd(), header.data.data() + filled, header.data.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "read " + file.string());
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  header.data.resize(filled);
  header.filename = file.filename().string();
  return header;
}

}  // namespace pelvaro
