/*
 * Turns the system photo library into change batches, with a cursor that wraps the library's
 * change token. A readable cursor leads to the change history, which is folded into sets of
 * changed and deleted identifiers before the changed assets are fetched in one call. Without such
 * a cursor, or when the library can no longer serve the history, every image is listed anew. Both
 * ways build their entries with the same conversion and return a fresh cursor text for the next
 * call.
 */
#include "Connectors/PhotoKitConnector.h"

#include <charconv>

#include "Platform/Base64.h"
#include "Platform/Cancellation.h"

namespace pelvaro {

namespace {

constexpr std::string_view kPhotoKitCursorPrefix = "pk1:";

std::string cursorFor(const PhotoChangeToken& token) {
  return std::string(kPhotoKitCursorPrefix) + base64::encode(token.archived());
}

// A missing cursor, a foreign prefix and broken Base64 all give nothing, which the caller answers
// with a full snapshot.
std::optional<PhotoChangeToken> tokenFrom(const std::optional<std::string>& cursor) {
  if (!cursor || !cursor->starts_with(kPhotoKitCursorPrefix)) return std::nullopt;
  const auto bytes = base64::decode(std::string_view(*cursor).substr(kPhotoKitCursorPrefix.size()));
  if (!bytes) return std::nullopt;
  return PhotoChangeToken::unarchived(*bytes);
}

// Seconds since 1970 as the shortest decimal that reads back to the same double,
// with at least one digit after the point.
std::string revisionText(Date modified) {
  // Milliseconds become fractional seconds: 1500 gives "1.5", and 2000 gives "2", which the check
  // below extends to "2.0".
  const double seconds = static_cast<double>(millisecondsSince1970(modified)) / 1000.0;
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed).ptr;
  std::string text(buffer, end);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

PhotoKitConnector::PhotoKitConnector(std::shared_ptr<PhotoLibrary> library) : library_(std::move(library)) {}

PhotoLibraryAuthorizationStatus PhotoKitConnector::authorizationStatus() const {
  return library_->authorizationStatus();
}

bool PhotoKitConnector::requestAccess() const {
  try {
    // Any exception from the library counts as access not granted.
    return isGranted(library_->requestAuthorization());
  } catch (...) {
    return false;
  }
}

ChangeBatch PhotoKitConnector::changes(const std::optional<std::string>& cursor, std::stop_token stop) const {
  if (!isGranted(authorizationStatus())) throw ConnectorError::notAuthorized();
  throwIfCancelled(stop);
  if (const auto token = tokenFrom(cursor)) {
    try {
      Listing listing = persistentChanges(*token, stop);
      return ChangeBatch(std::move(listing.changes), std::move(listing.cursor), false, false);
    } catch (const PhotoLibraryError& error) {
      // Only these two errors fall through to the full snapshot; others are rethrown, so the
      // caller keeps its old cursor.
      if (error.code() != PhotoLibraryError::changeTokenExpired &&
          error.code() != PhotoLibraryError::changeDetailsUnavailable)
        throw;
    }
  }
  Listing listing = fullSnapshot(stop);
  // The last flag marks a full listing; the batch built from the history passes false there.
  return ChangeBatch(std::move(listing.changes), std::move(listing.cursor), false, true);
}

PhotoKitConnector::Listing PhotoKitConnector::persistentChanges(const PhotoChangeToken& token,
                                                                std::stop_token stop) const {
  const auto history = library_->fetchPersistentChanges(token);
  std::set<std::string> upserts;
  std::set<std::string> deletions;
  // Starts at the given token, so an empty history returns a cursor for the same position. Later
  // it points at a token of a history entry, so `history` must stay alive until the cursor is
  // made.
  const PhotoChangeToken* last = &token;
  for (const auto& change : history) {
    throwIfCancelled(stop);
    const auto details = change.assetChangeDetails();
    // Changes are folded in the order of the history. An identifier updated in one entry and
    // deleted in the next ends up only in `deletions`; a later insertion puts it back into
    // `upserts` without withdrawing the deletion.
    upserts.insert(details.inserted.begin(), details.inserted.end());
    upserts.insert(details.updated.begin(), details.updated.end());
    deletions.insert(details.deleted.begin(), details.deleted.end());
    // Inserted and deleted again within the span is only a deletion; deleted
    // and inserted again is both, in that order.
    for (const auto& id : details.deleted) upserts.erase(id);
    last = &change.changeToken();
  }

  Listing listing;
  // Deletions go out before the upserts, so an asset that was deleted and inserted again ends as
  // present.
  for (const auto& id : deletions) listing.changes.push_back(RemoteChange::deleted(id));
  if (!upserts.empty()) {
    throwIfCancelled(stop);
    const auto assets = library_->fetchAssets(std::vector<std::string>(upserts.begin(), upserts.end()));
    for (const auto& asset : assets) {
      // Erasing ticks off an answered identifier and skips one returned twice or never asked for.
      // With A and B requested and only A returned, B stays in the set and is reported as deleted
      // below.
      if (upserts.erase(asset.localIdentifier) == 0) continue;
      // The index keeps only images that are not hidden.
      if (asset.mediaType != PhotoMediaType::image || asset.isHidden) {
        listing.changes.push_back(RemoteChange::deleted(asset.localIdentifier));
      } else {
        listing.changes.push_back(RemoteChange::upsert(item(asset)));
      }
    }
    // Gone meanwhile, or not visible under limited access.
    for (const auto& id : upserts) listing.changes.push_back(RemoteChange::deleted(id));
  }
  listing.cursor = cursorFor(*last);
  return listing;
}

PhotoKitConnector::Listing PhotoKitConnector::fullSnapshot(std::stop_token stop) const {
  const PhotoChangeToken token = library_->currentChangeToken();
  const auto assets = library_->fetchAssets(PhotoMediaType::image);
  throwIfCancelled(stop);
  Listing listing;
  listing.changes.reserve(assets.size());
  for (const auto& asset : assets) listing.changes.push_back(RemoteChange::upsert(item(asset)));
  listing.cursor = cursorFor(token);
  return listing;
}

RemoteItem PhotoKitConnector::item(const PhotoAsset& asset) {
  RemoteItem item;
  item.remoteID = asset.localIdentifier;
  item.capturedAt = asset.creationDate;
  item.pixelWidth = asset.pixelWidth;
  item.pixelHeight = asset.pixelHeight;
  // Without a modification date the item carries no revision.
  if (asset.modificationDate) item.revision = revisionText(*asset.modificationDate);
  if (asset.location) {
    item.latitude = asset.location->latitude;
    item.longitude = asset.location->longitude;
  }
  return item;
}

PhotoAsset PhotoKitConnector::asset(const std::string& localIdentifier) const {
  // A list with one identifier is asked for, so the first asset found is the answer.
  auto found = library_->fetchAssets(std::vector<std::string>{localIdentifier});
  if (found.empty()) throw ConnectorError::notFound(localIdentifier);
  return std::move(found.front());
}

}  // namespace pelvaro
