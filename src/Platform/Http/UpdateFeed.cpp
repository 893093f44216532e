/*
 * Finds a newer release in an appcast feed and fetches its package, which reaches the destination
 * folder only after its checks. findUpdate returns an item to offer; downloadUpdate takes such an
 * item through signature, announced version and saving, in that order. Both load through
 * boundedDownload into a temporary file that a guard object removes when the function is left.
 * Failures of the update itself become an UpdateError with a text for the user, while other
 * transport errors and cancellation pass through unchanged.
 */
#include "Platform/Http/UpdateFeed.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>

#include "Platform/Cancellation.h"
#include "Platform/DebianPackage.h"
#include "Platform/FileDescriptor.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Http/Url.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

std::string messageFor(UpdateError::Kind kind) {
  using Kind = UpdateError::Kind;
  switch (kind) {
    case Kind::insecureAddress:
      return "Die Adresse des Updates ist nicht sicher (nur https ist erlaubt).";
    case Kind::feedNotLoaded:
      return "Die Liste der Updates ließ sich nicht laden.";
    case Kind::downloadFailed:
      return "Das Update ließ sich nicht laden.";
    case Kind::feedUnreadable:
      return "Die Liste der Updates ist nicht lesbar.";
    case Kind::notSigned:
      return "Das Update ist nicht signiert und wird deshalb nicht angeboten.";
    case Kind::badSignature:
      return "Die Signatur des geladenen Updates stimmt nicht. Die Datei wurde gelöscht.";
    case Kind::feedTooLarge:
      return "Die Liste der Updates ist zu groß.";
    case Kind::tooLarge:
      return "Das Update ist zu groß.";
    case Kind::notSaved:
      return "Das Update ließ sich nicht im Download-Ordner speichern.";
    case Kind::wrongVersion:
      return "Das geladene Update ist nicht die angekündigte Version. Die Datei wurde gelöscht.";
  }
  return "Die Suche nach Updates ist fehlgeschlagen.";
}

bool isLoopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

// Deletes the temporary download however the function is left. The overload with an error_code is
// used because an exception must not leave a destructor.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(std::filesystem::path file) : file_(std::move(file)) {}
  ~RemovedAtEnd() {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  std::filesystem::path file_;
};

// A download of at most `limits.maxBodySize` bytes into a file of `folder`
// that the caller owns; a larger answer is the error `tooLarge`.
HttpDownload boundedDownload(HttpClient& http, const std::string& url, const HttpLimits& limits,
                             UpdateError::Kind tooLarge, const std::filesystem::path& folder, std::stop_token stop,
                             const HttpClient::DownloadProgress& progress) {
  // Checked before anything is sent, so an address that is not accepted causes no request at all.
  if (!isAcceptedUpdateURL(url)) throw UpdateError(UpdateError::Kind::insecureAddress);
  try {
    return http.download(HttpRequest{.url = url, .limits = limits}, folder, stop, progress);
  } catch (const HttpError& error) {
    // The size limit alone is translated, since the caller's kind tells whether the feed or the
    // package was too large; the rest reaches the caller as HttpError.
    if (error.code() == HttpError::Code::responseTooLarge) throw UpdateError(tooLarge);
    throw;
  }
}

// A file's bytes, mapped read-only for as long as the object lives.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& file) {
    // The descriptor is needed only until mmap returns: the mapping stays valid after it closes.
    // O_NOFOLLOW refuses a symbolic link in the file's place.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
      throw UpdateError(UpdateError::Kind::notSaved);
    size_ = static_cast<std::size_t>(info.st_size);
    // mmap rejects a length of 0, so an empty file stays unmapped and bytes() is an empty span.
    if (size_ == 0) return;
    data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    // Throwing from the constructor skips the destructor, so MAP_FAILED is never handed to munmap.
    if (data_ == MAP_FAILED) throw UpdateError(UpdateError::Kind::notSaved);
  }
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// The saved file's name: the last segment of the address's path, when that is
// a harmless file name.
std::string packageName(const std::string& url) {
  const std::string fallback = "Pelvaro-Update";
  auto path = url.substr(0, url.find_first_of("?#"));
  // A path ending in "/Pelvaro%201.2.deb" gives "Pelvaro 1.2.deb". The checks below run on the
  // decoded name, so "a%2Fb" is caught as "a/b"; a leading dot would mean a hidden file or "..".
  // The limit of 200 bytes leaves room for a suffix such as " 999" within the usual 255 bytes of a
  // file name.
  auto name = percentDecode(path.substr(path.find_last_of('/') + 1));
  if (!name || name->empty() || name->size() > 200 || name->front() == '.') return fallback;
  for (unsigned char c : *name)
    if (c < 0x20 || c == 0x7f || c == '/') return fallback;
  return *name;
}

// Writes `bytes` into a new file of `folder`; never replaces an existing one.
std::filesystem::path saveNew(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder,
                              const std::string& name) {
  const auto dot = name.rfind('.');
  // Split at the last dot: when "Pelvaro 1.2.deb" is taken, "Pelvaro 1.2 2.deb" comes next.
  // Without a dot the whole name is the stem.
  const std::string stem = name.substr(0, dot), extension = dot == std::string::npos ? "" : name.substr(dot);
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const auto target = folder / (attempt == 1 ? name : stem + " " + std::to_string(attempt) + extension);
    // O_EXCL makes the test for an existing name and the creation one step, so a file that appears
    // in between is not overwritten; EEXIST moves on to the next number.
    FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      log::warning("Updates", "cannot create " + target.string() + ": " + std::strerror(errno));
      throw UpdateError(UpdateError::Kind::notSaved);
    }
    std::size_t written = 0;
    // One write may take just part of the data: Linux moves at most 2,147,479,552 bytes per call,
    // less than a package of the full 2 GiB.
    while (written < bytes.size()) {
      const auto count = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      written += static_cast<std::size_t>(count);
    }
    // fsync and close are checked because a write error may surface only there. The partial file
    // is removed so that it cannot be mistaken for a complete package.
    if (written != bytes.size() || ::fsync(fd.get()) != 0 || !fd.close()) {
      log::warning("Updates", "cannot write " + target.string());
      std::error_code ignored;
      std::filesystem::remove(target, ignored);
      throw UpdateError(UpdateError::Kind::notSaved);
    }
    return target;
  }
  throw UpdateError(UpdateError::Kind::notSaved);
}

// The signature covers the package's bytes only: an older signed package
// announced as a newer version would pass it. A Debian package names its own
// version, which must be the one announced.
void requireAnnouncedVersion(std::span<const std::uint8_t> package, const std::string& announced) {
  if (!debian::looksLikePackage(package)) return;
  std::string carried;
  try {
    carried = debian::packageVersion(package);
  } catch (const debian::PackageError& error) {
    log::warning("Updates", std::string("package unreadable: ") + error.what());
    throw UpdateError(UpdateError::Kind::wrongVersion);
  }
  // An exact text comparison: "1.2-1" is not "1.2", so the feed must spell the version just as the
  // package does.
  if (carried != announced) {
    log::warning("Updates", "package carries version " + carried + ", the feed announced " + announced);
    throw UpdateError(UpdateError::Kind::wrongVersion);
  }
}

}  // namespace

UpdateError::UpdateError(Kind kind) : std::runtime_error(messageFor(kind)), kind_(kind) {}

bool isAcceptedUpdateURL(std::string_view url) {
  const auto origin = originOf(url);
  return origin && (origin->scheme == "https" || (origin->scheme == "http" && isLoopbackHost(origin->host)));
}

std::optional<AppcastItem> findUpdate(HttpClient& http, const std::string& feedURL, std::string_view currentVersion,
                                      const std::filesystem::path& temporaryFolder, std::stop_token stop) {
  const HttpLimits feedLimits{.maxBodySize = kMaxAppcastBytes, .deadline = std::chrono::minutes(1)};
  auto download =
      boundedDownload(http, feedURL, feedLimits, UpdateError::Kind::feedTooLarge, temporaryFolder, stop, {});
  RemovedAtEnd removed(download.file);
  if (download.response.status != 200) {
    log::warning("Updates", "feed answered " + std::to_string(download.response.status));
    throw UpdateError(UpdateError::Kind::feedNotLoaded);
  }
  std::ifstream input(download.file, std::ios::binary);
  const std::string xml{std::istreambuf_iterator<char>(input), {}};
  std::optional<AppcastItem> newest;
  try {
    newest = newestUpdate(parseAppcast(xml), currentVersion);
  } catch (const AppcastError&) {
    throw UpdateError(UpdateError::Kind::feedUnreadable);
  }
  if (!newest) return std::nullopt;
  if (!newest->signature || newest->signature->empty()) throw UpdateError(UpdateError::Kind::notSigned);
  // Refused here already, so the user is not offered an update that downloadUpdate would reject.
  if (!isAcceptedUpdateURL(newest->downloadURL)) throw UpdateError(UpdateError::Kind::insecureAddress);
  return newest;
}

std::filesystem::path downloadUpdate(HttpClient& http, const AppcastItem& item, const ed25519::PublicKey& key,
                                     const std::filesystem::path& temporaryFolder,
                                     const std::filesystem::path& destinationFolder, std::stop_token stop,
                                     const HttpClient::DownloadProgress& progress) {
  if (!item.signature) throw UpdateError(UpdateError::Kind::notSigned);
  auto download =
      boundedDownload(http, item.downloadURL, HttpLimits::fileDownload(static_cast<std::int64_t>(kMaxUpdateBytes)),
                      UpdateError::Kind::tooLarge, temporaryFolder, stop, progress);
  RemovedAtEnd removed(download.file);
  if (download.response.status != 200) {
    log::warning("Updates", "package answered " + std::to_string(download.response.status));
    throw UpdateError(UpdateError::Kind::downloadFailed);
  }
  // The last look at the stop request: checking and saving then run to their end.
  throwIfCancelled(stop);
  // The bytes checked are the bytes saved: both come from the one mapping.
  MappedFile package(download.file);
  if (!ed25519::verify(package.bytes(), *item.signature, key)) throw UpdateError(UpdateError::Kind::badSignature);
  // Comes after the signature check, so the package reader gets only bytes whose signature matched
  // the key.
  requireAnnouncedVersion(package.bytes(), item.version);
  return saveNew(package.bytes(), destinationFolder, packageName(item.downloadURL));
}

}  // namespace pelvaro
