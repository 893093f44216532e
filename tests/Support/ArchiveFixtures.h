/*
 * Turns a list of plain entry descriptions into a compressed tar file through libarchive. The
 * small factory functions fill in the description for one kind of entry each, and the writer
 * translates every description into a header and, for regular files, the data. Names and link
 * targets are handed on without any check here, so a test can use unusual ones.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pelvaro::testing {

// One entry of a hand-made tar archive, for archives our writer would never make.
struct RawEntry {
  std::string name;
  unsigned type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO
  std::string data;
  std::string link;  // symlink target, or with `hardlink` the linked name
  bool hardlink = false;
  // Any value above zero wins over `data`, which is then ignored.
  std::uint64_t zeroBytes = 0;  // instead of `data`: this many zero bytes
};

inline RawEntry fileEntry(std::string name, std::string data) {
  return {std::move(name), AE_IFREG, std::move(data), {}, false, 0};
}
inline RawEntry zeroFileEntry(std::string name, std::uint64_t bytes) {
  return {std::move(name), AE_IFREG, {}, {}, false, bytes};
}
// For entries with neither data nor link, such as directories, devices and FIFOs.
inline RawEntry nodeEntry(std::string name, unsigned type) { return {std::move(name), type, {}, {}, false, 0}; }
inline RawEntry symlinkEntry(std::string name, std::string target) {
  return {std::move(name), AE_IFLNK, {}, std::move(target), false, 0};
}
inline RawEntry hardlinkEntry(std::string name, std::string target) {
  return {std::move(name), AE_IFREG, {}, std::move(target), true, 0};
}

// Writes the entries as a zstd-compressed pax tar archive.
inline void writeRawArchive(const std::filesystem::path& file, const std::vector<RawEntry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_zstd(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write archive");
  // One block of 1 MiB is written again and again, so a huge entry needs no memory of its own
  // size.
  const std::string zeros(1 << 20, '\0');
  for (const auto& raw : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, raw.name.c_str());
    archive_entry_set_filetype(e, raw.type);
    archive_entry_set_perm(e, raw.type == AE_IFDIR ? 0755 : 0644);
    if (raw.type == AE_IFLNK) archive_entry_set_symlink(e, raw.link.c_str());
    if (raw.hardlink) archive_entry_set_hardlink(e, raw.link.c_str());
    if (raw.type == AE_IFCHR) archive_entry_set_rdev(e, makedev(1, 3));
    const std::uint64_t size = raw.zeroBytes ? raw.zeroBytes : raw.data.size();
    // A tar header states the size ahead of the data, so it has to be known here. Hard links and
    // entries other than regular files carry no data and get 0.
    archive_entry_set_size(e, raw.type == AE_IFREG && !raw.hardlink ? static_cast<la_int64_t>(size) : 0);
    archive_write_header(a, e);
    if (raw.type == AE_IFREG && !raw.hardlink) {
      if (raw.zeroBytes) {
        // For 2621440 bytes this writes 1048576 twice and then the remaining 524288.
        for (std::uint64_t left = raw.zeroBytes; left > 0;) {
          const std::size_t n = left < zeros.size() ? static_cast<std::size_t>(left) : zeros.size();
          archive_write_data(a, zeros.data(), n);
          left -= n;
        }
      } else {
        archive_write_data(a, raw.data.data(), raw.data.size());
      }
    }
    archive_entry_free(e);
  }
  // Closing writes the end of the archive and flushes the compressor; the file is complete only
  // after this.
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace pelvaro::testing
