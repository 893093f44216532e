/*
 * Provides the library object used on Linux and the byte form of change tokens. system() hands the
 * same instance to every caller. Its fetches return empty lists, while calls that would have to
 * deliver image data, resource data or a change history report one shared error, by throwing, in
 * the result or through the completion handler. archived and unarchived mirror each other, so a
 * change to the layout has to be made in both.
 */
#include "Platform/PhotoLibrary.h"

#include <algorithm>
#include <array>

namespace pelvaro {

namespace {

// The archived token: "PCT", a format version, the value's length as four bytes
// (most significant first), the value. Anything else holds no token.
constexpr std::array<std::uint8_t, 4> kArchiveMagic{'P', 'C', 'T', 1};
constexpr std::size_t kArchiveHeaderSize = kArchiveMagic.size() + 4;

// No system photo library exists on Linux: access is restricted for good, so the
// connector never lists and the album list stays empty.
class UnavailablePhotoLibrary final : public PhotoLibrary {
 public:
  PhotoLibraryAuthorizationStatus authorizationStatus() const override {
    return PhotoLibraryAuthorizationStatus::restricted;
  }
  PhotoLibraryAuthorizationStatus requestAuthorization() override {
    return PhotoLibraryAuthorizationStatus::restricted;
  }
  // An empty token, which still archives to a full header with length 0 and reads back as a token,
  // not as nothing.
  PhotoChangeToken currentChangeToken() const override { return {}; }
  std::vector<PhotoPersistentChange> fetchPersistentChanges(const PhotoChangeToken&) const override {
    throw unavailable();
  }
  std::vector<PhotoAsset> fetchAssets(PhotoMediaType) const override { return {}; }
  std::vector<PhotoAsset> fetchAssets(const std::vector<std::string>&) const override { return {}; }
  std::vector<PhotoAsset> fetchAssets(const PhotoAlbum&, PhotoMediaType) const override { return {}; }
  std::vector<PhotoAlbum> fetchAlbums() const override { return {}; }
  std::vector<PhotoAssetResource> resources(const std::string&) const override { return {}; }
  PhotoImageResult requestImage(const std::string&, int, bool, std::stop_token) override {
    return PhotoImageResult{std::nullopt, unavailable(), false};
  }
  void writeResourceData(const PhotoAssetResource&, const std::filesystem::path&, bool, std::stop_token) override {
    throw unavailable();
  }
  RequestID requestResourceData(const PhotoAssetResource&, bool, DataHandler, CompletionHandler onCompletion) override {
    // The completion runs on the caller's thread before this returns, so a handler cannot count on
    // knowing the request id yet.
    onCompletion(unavailable());
    return 0;
  }
  void cancelDataRequest(RequestID) override {}
  // The callback is dropped without being kept, as nothing here ever changes; unregistering
  // therefore has nothing to undo.
  ObserverID registerChangeObserver(std::function<void()>) override { return 0; }
  void unregisterChangeObserver(ObserverID) override {}

 private:
  static PhotoLibraryError unavailable() {
    // -1 differs from both codes named in PhotoLibraryError, so it is not taken for an expired
    // token or for missing change details.
    return PhotoLibraryError(-1, "Auf diesem System gibt es keine Fotos-Mediathek.");
  }
};

}  // namespace

std::shared_ptr<PhotoLibrary> PhotoLibrary::system() {
  // A local static is initialised once even when several threads make the first call together.
  static const std::shared_ptr<PhotoLibrary> library = std::make_shared<UnavailablePhotoLibrary>();
  return library;
}

std::vector<std::uint8_t> PhotoChangeToken::archived() const {
  std::vector<std::uint8_t> bytes(kArchiveMagic.begin(), kArchiveMagic.end());
  const auto length = static_cast<std::uint32_t>(value.size());
  // A length of 300 (0x0000012C) is written as 0, 0, 1, 44.
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(length >> shift));
  bytes.insert(bytes.end(), value.begin(), value.end());
  return bytes;
}

std::optional<PhotoChangeToken> PhotoChangeToken::unarchived(std::span<const std::uint8_t> bytes) {
  // The size is tested first, so that neither the comparison nor the length loop reads past the
  // end of short input.
  if (bytes.size() < kArchiveHeaderSize || !std::equal(kArchiveMagic.begin(), kArchiveMagic.end(), bytes.begin()))
    return std::nullopt;
  std::uint64_t length = 0;
  for (std::size_t i = kArchiveMagic.size(); i < kArchiveHeaderSize; ++i) length = (length << 8) | bytes[i];
  // The length must match exactly: cut-off bytes and trailing extra bytes are both refused.
  if (length != bytes.size() - kArchiveHeaderSize) return std::nullopt;
  return PhotoChangeToken{std::vector<std::uint8_t>(bytes.begin() + kArchiveHeaderSize, bytes.end())};
}

}  // namespace pelvaro
