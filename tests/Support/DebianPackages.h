/*
 * Builds Debian packages in memory as strings, without dpkg. Control text and program file are
 * each packed into a tar archive by libarchive, and the resulting bytes are wrapped in an ar
 * archive put together by hand. Failures while setting up libarchive abort the test program.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelvaro::testing {

// A tar archive of `files` (name, contents), compressed with `filter` ("gzip",
// "xz", "zstd" or "" for none), as a Debian package's member.
inline std::string tarOf(const std::vector<std::pair<std::string, std::string>>& files, const std::string& filter) {
  archive* writer = archive_write_new();
  archive_write_set_format_ustar(writer);
  if (!filter.empty() && archive_write_add_filter_by_name(writer, filter.c_str()) != ARCHIVE_OK) std::abort();
  // The output goes into this fixed buffer, so the finished archive, after compression, must fit
  // into 1 MiB.
  std::string buffer(1 << 20, '\0');
  std::size_t used = 0;
  if (archive_write_open_memory(writer, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) std::abort();
  for (const auto& [name, contents] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(contents.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, contents.data(), contents.size());
    archive_entry_free(entry);
  }
  // Closing still writes the end of the archive and adds to `used`, so the buffer can be cut to
  // length only afterwards.
  archive_write_close(writer);
  archive_write_free(writer);
  buffer.resize(used);
  return buffer;
}

// An ar archive of `members` in the layout dpkg writes.
inline std::string arOf(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string ar = "!<arch>\n";
  for (const auto& [name, data] : members) {
    // Pads with spaces to the fixed column width. The value must not be longer than `width`, or
    // the unsigned subtraction wraps around; "control.tar.zst" with 15 characters just fits into
    // 16.
    auto field = [&](const std::string& value, std::size_t width) {
      ar += value;
      ar.append(width - value.size(), ' ');
    };
    // The columns add up to 58 bytes, and the two closing characters make the header 60. Zero for
    // time and owner keeps the result independent of when and by whom it is built.
    field(name, 16);
    field("0", 12);
    field("0", 6);
    field("0", 6);
    field("100644", 8);
    field(std::to_string(data.size()), 10);
    ar += "`\n";
    ar += data;
    // Headers start at even offsets. The padding byte is not part of the size written above.
    if (data.size() % 2 == 1) ar += '\n';
  }
  return ar;
}

// A small Debian package whose control file names `version`.
inline std::string debianPackage(std::string_view version, const std::string& filter = "gzip") {
  const std::string control = "Package: pelvaro\nVersion: " + std::string(version) +
                              "\nArchitecture: amd64\nDescription: Fotos\n die Zeitleiste\n";
  const std::string extension = filter == "gzip" ? ".gz" : filter == "xz" ? ".xz" : filter == "zstd" ? ".zst" : "";
  // The order matters: the format wants the version member first, then control, then data.
  return arOf({{"debian-binary", "2.0\n"},
               {"control.tar" + extension, tarOf({{"./control", control}}, filter)},
               {"data.tar" + extension, tarOf({{"./usr/bin/pelvaro", "Programm"}}, filter)}});
}

}  // namespace pelvaro::testing
