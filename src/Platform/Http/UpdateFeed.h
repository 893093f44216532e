#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "Platform/Ed25519.h"
#include "Platform/Http/Appcast.h"
#include "Platform/Http/HttpClient.h"

namespace pelvaro {

// Why looking for or fetching an update failed, with the German text the user
// reads. A package whose signature is missing or wrong is a failure, never
// "up to date".
class UpdateError : public std::runtime_error {
 public:
  enum class Kind {
    insecureAddress,
    feedNotLoaded,
    feedUnreadable,
    notSigned,
    downloadFailed,
    badSignature,
    feedTooLarge,
    tooLarge,
    notSaved,
    wrongVersion,
  };
  explicit UpdateError(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The largest package accepted; its bytes are checked in one piece.
inline constexpr std::uint64_t kMaxUpdateBytes = 2ull * 1024 * 1024 * 1024;

// Whether updates may come from `url`: https, or plain http to this machine
// (a test's server).
bool isAcceptedUpdateURL(std::string_view url);

// Fetches and reads the feed at `feedURL` (through `temporaryFolder`, never
// more than the appcast's size limit) and returns its newest release above
// `currentVersion`. Throws `UpdateError` (also for a newer release without a
// signature or with an address that is not accepted), `HttpError`, and
// `CancellationError` on a stop request.
std::optional<AppcastItem> findUpdate(HttpClient& http, const std::string& feedURL, std::string_view currentVersion,
                                      const std::filesystem::path& temporaryFolder, std::stop_token stop);

// Downloads `item`'s package into `temporaryFolder`, checks its Ed25519
// signature (the feed's "sparkle:edSignature", made over the package's bytes)
// against `key` and, for a Debian package, that the version in its control
// file is the one the feed announces, and only then writes it into `destinationFolder`
// under the name the download address ends in (a harmless form of it; " 2",
// " 3", … before the extension when that name is taken: nothing there is
// replaced). Returns the saved file. Nothing is left behind on failure.
// Throws as `findUpdate`.
std::filesystem::path downloadUpdate(HttpClient& http, const AppcastItem& item, const ed25519::PublicKey& key,
                                     const std::filesystem::path& temporaryFolder,
                                     const std::filesystem::path& destinationFolder, std::stop_token stop,
                                     const HttpClient::DownloadProgress& progress = {});

}  // namespace pelvaro
