#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Date.h"

namespace pelvaro {

// What a connector's listing reports of one photo. Absent date, size and
// location mean "not reported by this listing", not "empty".
struct RemoteItem {
  std::string remoteID;
  std::optional<std::string> path;
  std::optional<Date> capturedAt;
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
  std::optional<std::string> revision;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<std::string> contentHash;
  // The file's own time, where the listing gives no capture date: the queues
  // go by it until the details give the camera's; it is never shown.
  std::optional<Date> fileDate;

  // Doubles compare by value, so a NaN coordinate equals nothing.
  friend bool operator==(const RemoteItem&, const RemoteItem&) = default;
};

// Details fetched per photo after the listing: the camera's date, the location
// and the pixel size. Absent means not found.
struct RemoteDetails {
  std::optional<Date> capturedAt;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;

  friend bool operator==(const RemoteDetails&, const RemoteDetails&) = default;
};

// A photo added or changed (upsert), or something gone (deleted): a remote id, a
// path (any letter case), or a folder path beginning with "/".
class RemoteChange {
 public:
  struct Deleted {
    std::string remoteID;
    friend bool operator==(const Deleted&, const Deleted&) = default;
  };

  static RemoteChange upsert(RemoteItem item) { return RemoteChange(std::move(item)); }
  static RemoteChange deleted(std::string remoteID) { return RemoteChange(Deleted{std::move(remoteID)}); }

  const RemoteItem* upsertedItem() const { return std::get_if<RemoteItem>(&payload_); }
  const std::string* deletedID() const {
    auto* d = std::get_if<Deleted>(&payload_);
    return d ? &d->remoteID : nullptr;
  }

  friend bool operator==(const RemoteChange&, const RemoteChange&) = default;

 private:
  explicit RemoteChange(std::variant<RemoteItem, Deleted> payload) : payload_(std::move(payload)) {}
  std::variant<RemoteItem, Deleted> payload_;
};

// One page of a listing: its changes, the cursor to continue from, whether another
// page follows at once, and whether it lists every photo the source has now. A
// full snapshot is always one single page; a long listing may have handed its
// changes over in parts before it (SourceConnector::changesInParts).
struct ChangeBatch {
  ChangeBatch(std::vector<RemoteChange> changes, std::string cursor, bool hasMore, bool isFullSnapshot);

  std::vector<RemoteChange> changes;
  std::string cursor;
  bool hasMore = false;
  bool isFullSnapshot = false;
  // Folders of a full snapshot that could not be read, as paths relative to the
  // source ("" for the source's own folder): what the index holds below them
  // stays, since the snapshot cannot say whether it is still there.
  std::vector<std::string> unreadFolders;
};

}  // namespace pelvaro
