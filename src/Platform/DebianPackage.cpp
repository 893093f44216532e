/*
 * Finds a Debian package's version by reading two nested archives from memory. The outer ar
 * archive is walked to its control.tar member, which is copied out whole and opened as a second,
 * possibly compressed tar; the file named control in it is then scanned for its version line. Both
 * levels share the same helpers: nextEntry must step to an entry before entryData can read it, and
 * libarchive failures there surface as PackageError.
 */
#include "Platform/DebianPackage.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace pelvaro::debian {

namespace {

constexpr std::string_view kArMagic = "!<arch>\n";
// A control archive holds a few small text files.
constexpr std::size_t kMaxControlArchiveBytes = 16u << 20;
// Applies to the control file after decompression, whereas the limit above applies to the control
// archive as stored in the package.
constexpr std::size_t kMaxControlFileBytes = 1u << 20;

struct DebianReaderFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, DebianReaderFree>;

Reader openReader(std::span<const std::uint8_t> bytes, bool ar) {
  Reader reader(archive_read_new());
  if (!reader) throw PackageError("no memory");
  if (ar) {
    archive_read_support_format_ar(reader.get());
  } else {
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  // libarchive reads straight from `bytes` without copying them, so they must outlive the reader.
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    throw PackageError(archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "unreadable");
  return reader;
}

// The data of the current entry, refused beyond `limit` bytes.
std::vector<std::uint8_t> entryData(struct archive* reader, std::size_t limit) {
  std::vector<std::uint8_t> data;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  while (true) {
    const auto got = archive_read_data(reader, buffer.data(), buffer.size());
    if (got < 0) throw PackageError(archive_error_string(reader) ? archive_error_string(reader) : "unreadable");
    if (got == 0) return data;
    // Tested before appending, so `data` never grows past the limit; exactly `limit` bytes still
    // pass.
    if (data.size() + static_cast<std::size_t>(got) > limit) throw PackageError("entry too large");
    data.insert(data.end(), buffer.begin(), buffer.begin() + got);
  }
}

// The next entry's name, without the "/" some ar writers end names with and
// the "./" tar entries begin with; nothing at the end of the archive.
std::optional<std::string> nextEntry(struct archive* reader) {
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(reader, &entry);
  if (status == ARCHIVE_EOF) return std::nullopt;
  // A warning still leaves a usable entry, so only worse results end the reading.
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
    throw PackageError(archive_error_string(reader) ? archive_error_string(reader) : "unreadable");
  const char* raw = archive_entry_pathname(entry);
  std::string name = raw ? raw : "";
  // "control.tar.xz/" becomes "control.tar.xz" and "./control" becomes "control", the forms
  // packageVersion compares with.
  if (name.ends_with('/')) name.pop_back();
  if (name.starts_with("./")) name.erase(0, 2);
  return name;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// The "Version" field of a control file (field names are compared without
// regard to case).
std::optional<std::string> versionField(std::string_view control) {
  while (!control.empty()) {
    const auto end = control.find('\n');
    const auto line = control.substr(0, end);
    control = end == std::string_view::npos ? std::string_view() : control.substr(end + 1);
    const auto colon = line.find(':');
    // A colon proves the line is not empty, so front() may only be called after that test. Lines
    // starting with a blank continue the field before them and must not be taken for a field name.
    if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') continue;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only the first colon splits the line: "Version: 1:2.0-1" gives "1:2.0-1". An empty value
    // comes back as an empty string, not as nothing, so the caller has to test for both.
    if (name == "version") return trimmed(line.substr(colon + 1));
  }
  return std::nullopt;
}

}  // namespace

bool looksLikePackage(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kArMagic.size() && std::memcmp(bytes.data(), kArMagic.data(), kArMagic.size()) == 0;
}

std::string packageVersion(std::span<const std::uint8_t> bytes) {
  if (!looksLikePackage(bytes)) throw PackageError("not an ar archive");
  const auto outer = openReader(bytes, true);
  std::optional<std::vector<std::uint8_t>> controlArchive;
  bool first = true;
  while (const auto name = nextEntry(outer.get())) {
    if (first && *name != "debian-binary") throw PackageError("no debian-binary first");
    first = false;
    if (name->starts_with("control.tar")) {
      controlArchive = entryData(outer.get(), kMaxControlArchiveBytes);
      break;
    }
  }
  if (!controlArchive) throw PackageError("no control archive");

  // `controlArchive` has to stay alive and unchanged while `inner` reads from it.
  const auto inner = openReader(*controlArchive, false);
  while (const auto name = nextEntry(inner.get())) {
    if (*name != "control") continue;
    const auto control = entryData(inner.get(), kMaxControlFileBytes);
    const auto version = versionField(std::string_view(reinterpret_cast<const char*>(control.data()), control.size()));
    if (!version || version->empty()) throw PackageError("no version in the control file");
    return *version;
  }
  throw PackageError("no control file");
}

}  // namespace pelvaro::debian
