#include <algorithm>

#include "Connectors/HeaderCollector.h"
#include "Connectors/JpegData.h"
#include "Connectors/OriginalStaging.h"
#include "Connectors/PhotoKitConnector.h"
#include "Platform/Cancellation.h"

namespace pelvaro {

namespace {

const PhotoAssetResource* firstOfType(const std::vector<PhotoAssetResource>& resources, PhotoResourceType type) {
  const auto found = std::find_if(resources.begin(), resources.end(),
                                  [type](const PhotoAssetResource& resource) { return resource.type == type; });
  return found == resources.end() ? nullptr : &*found;
}

// The photo as taken, else the first resource; nothing without resources.
const PhotoAssetResource* photoAsTaken(const std::vector<PhotoAssetResource>& resources) {
  if (const auto* photo = firstOfType(resources, PhotoResourceType::photo)) return photo;
  return resources.empty() ? nullptr : &resources.front();
}

// The position of the dot before a file name's extension; a leading dot (a
// hidden name) and a trailing one start none.
std::optional<std::size_t> extensionDot(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return dot;
}

// An edited photo keeps the name it was taken under, with the extension of the
// rendition actually written.
std::string originalFilename(const PhotoAssetResource& chosen, const PhotoAssetResource* asTaken) {
  if (!asTaken || asTaken->originalFilename == chosen.originalFilename) return chosen.originalFilename;
  const auto takenDot = extensionDot(asTaken->originalFilename);
  std::string name = asTaken->originalFilename.substr(0, takenDot.value_or(std::string::npos));
  if (const auto chosenDot = extensionDot(chosen.originalFilename)) name += chosen.originalFilename.substr(*chosenDot);
  return name;
}

}  // namespace

std::vector<std::uint8_t> PhotoKitConnector::thumbnail(const std::string& remoteID, ThumbnailSize size,
                                                       std::stop_token stop) const {
  asset(remoteID);
  throwIfCancelled(stop);
  // Only the analysis size may download from the cloud.
  const auto result = library_->requestImage(remoteID, pixelSize(size), size == ThumbnailSize::analysis, stop);
  throwIfCancelled(stop);
  if (result.error) throw ConnectorError::transport(result.error->what());
  if (!result.image) {
    if (result.isInCloud) throw ConnectorError::notDownloaded();
    throw ConnectorError::unsupportedFormat();
  }
  auto jpeg = jpegData(*result.image, 0.8);
  if (!jpeg) throw ConnectorError::unsupportedFormat();
  return std::move(*jpeg);
}

std::filesystem::path PhotoKitConnector::original(const std::string& remoteID, std::stop_token stop) const {
  asset(remoteID);
  const auto resources = library_->resources(remoteID);
  const PhotoAssetResource* chosen = firstOfType(resources, PhotoResourceType::fullSizePhoto);
  if (!chosen) chosen = photoAsTaken(resources);
  if (!chosen) throw ConnectorError::unsupportedFormat();
  throwIfCancelled(stop);

  const std::filesystem::path file =
      OriginalStaging::stagingPath(originalFilename(*chosen, firstOfType(resources, PhotoResourceType::photo)));
  try {
    library_->writeResourceData(*chosen, file, true, stop);
    throwIfCancelled(stop);
  } catch (const PhotoLibraryError& error) {
    OriginalStaging::removeStagedOriginal(file);
    throw ConnectorError::transport(error.what());
  } catch (...) {
    OriginalStaging::removeStagedOriginal(file);
    throw;
  }
  return file;
}

OriginalHeader PhotoKitConnector::originalHeader(const std::string& remoteID, std::stop_token stop) const {
  const PhotoAsset found = asset(remoteID);
  const auto resources = library_->resources(remoteID);
  const PhotoAssetResource* resource = photoAsTaken(resources);
  if (!resource) throw ConnectorError::unsupportedFormat();
  throwIfCancelled(stop);

  // The handlers may outlive this call (a completion after a cancel), so they
  // share the collector; the library outlives its own handlers.
  auto collector = std::make_shared<HeaderCollector>();
  PhotoLibrary* library = library_.get();
  const PhotoLibrary::RequestID requestID = library->requestResourceData(
      *resource, true,
      [collector, library](std::span<const std::uint8_t> chunk) {
        if (collector->append(chunk)) library->cancelDataRequest(collector->requestID());
      },
      [collector](std::optional<PhotoLibraryError> error) {
        collector->finish(error ? std::make_exception_ptr(*error) : nullptr);
      });
  // Enough bytes may have arrived before the id was known.
  if (collector->setRequestID(requestID)) library->cancelDataRequest(requestID);

  std::vector<std::uint8_t> bytes;
  {
    // A stop keeps the bytes received so far; without any it is a cancellation,
    // decided before the library's completion can report its own error.
    std::stop_callback onStop(stop, [&] {
      collector->finish(std::make_exception_ptr(CancellationError()));
      library->cancelDataRequest(requestID);
    });
    bytes = collector->wait();
  }
  return OriginalHeader{std::move(bytes), resource->originalFilename, resource->fileSize, found.modificationDate};
}

std::vector<PhotosAlbumInput> PhotoKitConnector::albums() const {
  if (!isGranted(authorizationStatus())) return {};
  std::vector<PhotosAlbumInput> albums;
  for (const auto& album : library_->fetchAlbums()) {
    if (!album.localizedTitle || album.localizedTitle->empty()) continue;
    std::vector<std::string> remoteIDs;
    for (const auto& asset : library_->fetchAssets(album, PhotoMediaType::image))
      remoteIDs.push_back(asset.localIdentifier);
    // Albums holding only videos are left out.
    if (!remoteIDs.empty()) albums.push_back(PhotosAlbumInput{album.localIdentifier, *album.localizedTitle, remoteIDs});
  }
  return albums;
}

std::optional<PhotoKitConnector::Details> PhotoKitConnector::assetDetails(const std::string& localIdentifier) const {
  auto found = library_->fetchAssets(std::vector<std::string>{localIdentifier});
  if (found.empty()) return std::nullopt;
  const PhotoAsset& asset = found.front();
  const auto resources = library_->resources(localIdentifier);
  Details details;
  if (const auto* resource = photoAsTaken(resources)) details.filename = resource->originalFilename;
  details.pixelWidth = asset.pixelWidth;
  details.pixelHeight = asset.pixelHeight;
  if (asset.location) {
    details.latitude = asset.location->latitude;
    details.longitude = asset.location->longitude;
  }
  details.isFavorite = asset.isFavorite;
  return details;
}

std::filesystem::path PhotoKitConnector::originalsDirectory() { return OriginalStaging::originalsDirectory(); }

}  // namespace pelvaro
