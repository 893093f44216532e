#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Date.h"
#include "Platform/ImageServices.h"

namespace pelvaro {

// The permission to read the system photo library (read-write access level, the
// only one asked for). Values other than the named ones may come from a newer
// platform and count as not granted.
enum class PhotoLibraryAuthorizationStatus : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  authorized = 3,
  limited = 4
};

// Full or limited access (the user picked the visible photos).
constexpr bool isGranted(PhotoLibraryAuthorizationStatus status) {
  return status == PhotoLibraryAuthorizationStatus::authorized || status == PhotoLibraryAuthorizationStatus::limited;
}

enum class PhotoMediaType : int { unknown = 0, image = 1, video = 2, audio = 3 };

// The kinds of stored data of an asset that the connector tells apart: the photo
// as taken, and the current edited rendition. Other values pass through.
enum class PhotoResourceType : int { photo = 1, alternatePhoto = 4, fullSizePhoto = 5 };

// A failure reported by the photo library, with its numeric code and a readable
// German description.
class PhotoLibraryError : public std::runtime_error {
 public:
  // The change token lies before the history the library still keeps.
  static constexpr int changeTokenExpired = 3105;
  // The library cannot say which assets a change touched.
  static constexpr int changeDetailsUnavailable = 3210;

  PhotoLibraryError(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// A point in the library's change history. Its value belongs to the backend; the
// archived form is ours and is what a listing's cursor keeps.
struct PhotoChangeToken {
  std::vector<std::uint8_t> value;

  std::vector<std::uint8_t> archived() const;
  // Nothing for bytes that hold no token.
  static std::optional<PhotoChangeToken> unarchived(std::span<const std::uint8_t> bytes);

  friend bool operator==(const PhotoChangeToken&, const PhotoChangeToken&) = default;
};

struct PhotoLocation {
  double latitude = 0;
  double longitude = 0;
  friend bool operator==(const PhotoLocation&, const PhotoLocation&) = default;
};

// What a fetch reports of one asset at the moment of the fetch.
struct PhotoAsset {
  std::string localIdentifier;
  PhotoMediaType mediaType = PhotoMediaType::image;
  std::optional<Date> creationDate;
  std::optional<Date> modificationDate;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  std::optional<PhotoLocation> location;
  bool isHidden = false;
  bool isFavorite = false;
};

// One stored piece of an asset (the photo, an edited rendition, …).
struct PhotoAssetResource {
  std::string assetLocalIdentifier;
  PhotoResourceType type = PhotoResourceType::photo;
  std::string originalFilename;
  std::optional<std::int64_t> fileSize;
};

// The identifiers of assets inserted, updated and deleted by one change.
struct PhotoAssetChangeDetails {
  std::set<std::string> inserted;
  std::set<std::string> updated;
  std::set<std::string> deleted;
};

// One entry of the library's persistent change history.
class PhotoPersistentChange {
 public:
  PhotoPersistentChange(PhotoChangeToken token, PhotoAssetChangeDetails details)
      : token_(std::move(token)), details_(std::move(details)) {}
  PhotoPersistentChange(PhotoChangeToken token, PhotoLibraryError detailsError)
      : token_(std::move(token)), details_(std::move(detailsError)) {}

  // The point just after this change.
  const PhotoChangeToken& changeToken() const { return token_; }
  // Throws PhotoLibraryError when the library cannot tell.
  PhotoAssetChangeDetails assetChangeDetails() const {
    if (const auto* error = std::get_if<PhotoLibraryError>(&details_)) throw *error;
    return std::get<PhotoAssetChangeDetails>(details_);
  }

 private:
  PhotoChangeToken token_;
  std::variant<PhotoAssetChangeDetails, PhotoLibraryError> details_;
};

// The one answer of an image request: an image, or none with what the library
// says about it.
struct PhotoImageResult {
  std::optional<Bitmap> image;
  std::optional<PhotoLibraryError> error;
  bool isInCloud = false;  // the image could only be had from the cloud
};

struct PhotoAlbum {
  std::string localIdentifier;
  std::optional<std::string> localizedTitle;
};

// The system photo library as the Photos-library connector and the app model
// use it. Fetches never fail: what does not exist or is not visible (under
// limited access) is left out. All calls are safe from any thread; the blocking
// ones run on the caller's worker thread.
class PhotoLibrary {
 public:
  using RequestID = std::int32_t;
  using ObserverID = std::uint64_t;
  using DataHandler = std::function<void(std::span<const std::uint8_t>)>;
  using CompletionHandler = std::function<void(std::optional<PhotoLibraryError>)>;

  virtual ~PhotoLibrary() = default;

  // The library of this system. Linux has none: it reports restricted access,
  // an empty library and no albums.
  static std::shared_ptr<PhotoLibrary> system();

  // Never asks the user.
  virtual PhotoLibraryAuthorizationStatus authorizationStatus() const = 0;
  // Asks for access where the platform does so (it decides whether to show a
  // prompt) and blocks until it answers.
  virtual PhotoLibraryAuthorizationStatus requestAuthorization() = 0;

  // A token for the present moment that fetchPersistentChanges accepts later.
  virtual PhotoChangeToken currentChangeToken() const = 0;
  // The changes after `token`, oldest first. Throws PhotoLibraryError, with
  // changeTokenExpired for a token the library no longer honours.
  virtual std::vector<PhotoPersistentChange> fetchPersistentChanges(const PhotoChangeToken& token) const = 0;

  // Every visible asset of the type that is not hidden, by ascending creation date.
  virtual std::vector<PhotoAsset> fetchAssets(PhotoMediaType mediaType) const = 0;
  // The assets among `localIdentifiers` that exist and are visible (hidden ones
  // included), in the library's order.
  virtual std::vector<PhotoAsset> fetchAssets(const std::vector<std::string>& localIdentifiers) const = 0;
  // The album's visible assets of the type, not hidden, in the album's order.
  virtual std::vector<PhotoAsset> fetchAssets(const PhotoAlbum& album, PhotoMediaType mediaType) const = 0;
  // The user's albums, in the library's order.
  virtual std::vector<PhotoAlbum> fetchAlbums() const = 0;
  // The asset's resources in the library's order; none for an unknown asset.
  virtual std::vector<PhotoAssetResource> resources(const std::string& localIdentifier) const = 0;

  // An image fitting a square of `targetSide` pixels (aspect ratio kept), in one
  // final delivery. Without `networkAccessAllowed` nothing is downloaded. A
  // request stopped through `stop` ends early with any answer.
  virtual PhotoImageResult requestImage(const std::string& localIdentifier, int targetSide, bool networkAccessAllowed,
                                        std::stop_token stop) = 0;
  // Writes the whole resource to `file` (a new file), downloading it when
  // allowed and needed. Throws PhotoLibraryError.
  virtual void writeResourceData(const PhotoAssetResource& resource, const std::filesystem::path& file,
                                 bool networkAccessAllowed, std::stop_token stop) = 0;
  // Streams the resource: `onData` with successive chunks in file order, then
  // `onCompletion` once with an error or none; both on a thread of the library,
  // possibly before this call returns its id. After cancelDataRequest no further
  // chunk arrives; the completion may still run.
  virtual RequestID requestResourceData(const PhotoAssetResource& resource, bool networkAccessAllowed,
                                        DataHandler onData, CompletionHandler onCompletion) = 0;
  virtual void cancelDataRequest(RequestID request) = 0;

  // `onChange` runs on a thread of the library after each change of the library.
  // Once unregisterChangeObserver has returned it never runs again; it must not
  // unregister itself.
  virtual ObserverID registerChangeObserver(std::function<void()> onChange) = 0;
  virtual void unregisterChangeObserver(ObserverID observer) = 0;

 protected:
  PhotoLibrary() = default;
  PhotoLibrary(const PhotoLibrary&) = delete;
  PhotoLibrary& operator=(const PhotoLibrary&) = delete;
};

}  // namespace pelvaro
