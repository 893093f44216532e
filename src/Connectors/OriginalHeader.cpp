/*
 * Reads a local file's first bytes, name, size and optional modification date through one opened
 * OutsideFile.
 */
#include "Connectors/OriginalHeader.h"

#include "Platform/OutsideFile.h"

namespace pelvaro {

OriginalHeader readOriginalHeader(const std::filesystem::path& file, bool withModificationDate) {
  const OutsideFile input(file);
  OriginalHeader header;
  const struct stat& info = input.status();
  header.fileSize = info.st_size;
  // Nanoseconds are cut, not rounded, to milliseconds: 5 s and 123,999,999 ns give 5123.
  if (withModificationDate)
    header.modifiedAt =
        dateFromMilliseconds(std::int64_t{info.st_mtim.tv_sec} * 1000 + info.st_mtim.tv_nsec / 1'000'000);
  header.data = input.read(kOriginalHeaderBytes);
  header.filename = file.filename().string();
  return header;
}

}  // namespace pelvaro
