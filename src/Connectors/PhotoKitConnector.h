#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Connectors/SourceConnector.h"
#include "PelvaroCore/PhotosAlbumInput.h"
#include "Platform/PhotoLibrary.h"

namespace pelvaro {

// The system photo library as a photo source, read only, including photos kept
// only in the cloud. Remote ids are the library's local identifiers. Listings
// are complete pages; the cursor "pk1:" + Base64 of an archived change token
// resumes from the library's change history, and anything unreadable or
// expired gives a full snapshot. Every listed item already carries date, size
// and location, so there are no details to fetch.
class PhotoKitConnector final : public SourceConnector {
 public:
  // What the inspector shows of a photo of the library.
  struct Details {
    std::optional<std::string> filename;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    std::optional<double> latitude;
    std::optional<double> longitude;
    bool isFavorite = false;
    friend bool operator==(const Details&, const Details&) = default;
  };

  // A listing's changes and the cursor to continue from.
  struct Listing {
    std::vector<RemoteChange> changes;
    std::string cursor;
  };

  explicit PhotoKitConnector(std::shared_ptr<PhotoLibrary> library = PhotoLibrary::system());

  SourceKind kind() const override { return kind_; }
  const std::shared_ptr<PhotoLibrary>& library() const { return library_; }

  // Never asks the user; values are the library's, unchanged.
  PhotoLibraryAuthorizationStatus authorizationStatus() const;
  // Asks for access and blocks until answered; true for full or limited access.
  // Never fails.
  bool requestAccess() const;

  // Fails with notAuthorized unless access is granted; errors of the library
  // other than an expired token or unavailable change details pass through.
  ChangeBatch changes(const std::optional<std::string>& cursor, std::stop_token stop) const override;
  // Deletions named by the history first (sorted), then the changed assets as
  // the library returns them (hidden ones and videos as deletions), then the
  // identifiers that no longer resolve as deletions (sorted).
  Listing persistentChanges(const PhotoChangeToken& token, std::stop_token stop) const;
  // Every image that is not hidden, by ascending creation date; the cursor holds
  // the token taken before the fetch, so a change made meanwhile comes again.
  Listing fullSnapshot(std::stop_token stop) const;
  static RemoteItem item(const PhotoAsset& asset);
  // Fails with notFound carrying the identifier.
  PhotoAsset asset(const std::string& localIdentifier) const;

  // A grid thumbnail never downloads; an analysis image may.
  std::vector<std::uint8_t> thumbnail(const std::string& remoteID, ThumbnailSize size,
                                      std::stop_token stop) const override;
  // The edited rendition when there is one, else the photo as taken, staged under
  // the name of the photo as taken with the written rendition's extension.
  std::filesystem::path original(const std::string& remoteID, std::stop_token stop) const override;
  bool providesDetails() const override { return false; }
  // The first bytes of the photo as taken, streamed: the transfer stops once
  // kOriginalHeaderBytes have arrived, and a stop or failure after some bytes
  // gives those bytes.
  OriginalHeader originalHeader(const std::string& remoteID, std::stop_token stop) const override;

  // The user's albums with their images; empty unless access is granted.
  std::vector<PhotosAlbumInput> albums() const;
  // Nothing for an identifier that no longer resolves.
  std::optional<Details> assetDetails(const std::string& localIdentifier) const;

  static std::filesystem::path originalsDirectory();

 private:
  SourceKind kind_ = SourceKind::photoKit;
  std::shared_ptr<PhotoLibrary> library_;
};

}  // namespace pelvaro
