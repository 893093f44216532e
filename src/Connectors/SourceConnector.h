#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Connectors/ConnectorError.h"
#include "Connectors/OriginalHeader.h"
#include "Connectors/ThumbnailSize.h"
#include "PelvaroCore/Records.h"
#include "PelvaroCore/RemoteChange.h"

namespace pelvaro {

// The contract of a photo source. A connector is an immutable value: it keeps
// nothing between calls (all it needs to resume a listing is in the cursor it
// returns) and is called from several worker threads at once. Every call blocks
// until done; a call that notices `stop` fails with CancellationError.
// Recognised failures are ConnectorError; other errors pass through.
class SourceConnector {
 public:
  virtual ~SourceConnector() = default;

  virtual SourceKind kind() const = 0;

  // A page of changes since `cursor` (absent or unusable: a full listing).
  virtual ChangeBatch changes(const std::optional<std::string>& cursor, std::stop_token stop) const = 0;

  // A part of a listing handed over before its last page, so that a long
  // listing is not held whole: the photos (upserts only) of a full listing, or
  // the changes since the cursor in the order the service reported them,
  // deletions among them. Each part's upserts go into the index at once; its
  // deletions wait for the batch that ends the listing, and so does storing
  // the cursor (SourceStore::applyChangesPart). A listing of changes that
  // turns into a full listing (a cursor refused, a folder changed) goes on
  // with snapshot parts: what the changes held back is then dropped, and the
  // end of the snapshot deletes what it did not list. Called on the listing's
  // own thread; what it throws ends the listing.
  struct ListingPart {
    std::vector<RemoteChange> changes;
    bool ofSnapshot = false;
  };
  using ListingParts = std::function<void(ListingPart part)>;
  // A connector hands over a part once it holds at least this many changes.
  static constexpr std::size_t kPartSize = 8000;
  // As `changes`, but a listing may hand its changes to `parts` as they
  // arrive; the batch it returns then holds only the rest. The default hands
  // over nothing.
  virtual ChangeBatch changesInParts(const std::optional<std::string>& cursor, std::stop_token stop,
                                     const ListingParts& /*parts*/) const {
    return changes(cursor, stop);
  }

  // JPEG bytes of the photo, fitting a square of pixelSize(size).
  virtual std::vector<std::uint8_t> thumbnail(const std::string& remoteID, ThumbnailSize size,
                                              std::stop_token stop) const = 0;

  // A grid thumbnail with the details read from the same bytes, for a source
  // that reads the photo itself to make it: its photos are then dated with
  // their first thumbnail, and not read a second time for their details.
  struct DetailedThumbnail {
    std::vector<std::uint8_t> jpeg;
    bool detailsRead = false;              // false: ask details() as usual
    std::optional<RemoteDetails> details;  // as details() answers
  };
  // The default is thumbnail() alone.
  virtual DetailedThumbnail thumbnailWithDetails(const std::string& remoteID, ThumbnailSize size,
                                                 std::stop_token stop) const;

  // A local file holding the original byte for byte. A file staged for the call
  // lies alone in a fresh folder inside the private "Originals" folder; the
  // caller removes that folder after use (removeStagedOriginal).
  virtual std::filesystem::path original(const std::string& remoteID, std::stop_token stop) const = 0;

  // Whether the sync engine must ask details() for each photo.
  virtual bool providesDetails() const = 0;

  // Details read after the listing; nothing means "this photo has none". The
  // default has none.
  virtual std::optional<RemoteDetails> details(const std::string& remoteID, const std::optional<std::string>& path,
                                               std::stop_token stop) const;

  // The first kOriginalHeaderBytes of the original with its file name and
  // size (no modification date). The default fetches the original and removes
  // it again when it was staged.
  virtual OriginalHeader originalHeader(const std::string& remoteID, std::stop_token stop) const;

 protected:
  // Hands `changes` to `parts` as one part once they hold kPartSize.
  static void handOverFull(const ListingParts& parts, std::vector<RemoteChange>& changes, bool ofSnapshot) {
    if (parts && changes.size() >= kPartSize) parts({std::exchange(changes, {}), ofSnapshot});
  }

  SourceConnector() = default;
  SourceConnector(const SourceConnector&) = default;
  SourceConnector& operator=(const SourceConnector&) = default;
};

}  // namespace pelvaro
