#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "Connectors/DropboxCaptureDate.h"
#include "Connectors/OneDriveConnector.h"
#include "Platform/Cancellation.h"

namespace pelvaro {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kOneDriveCursorPrefix = "od1:";
constexpr auto kFullListingAge = 86400s;
constexpr int kMaxFolderLookups = 64;

std::string lowerCaseASCII(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Graph reports every folder above a changed item along with it. A folder that
// is nobody's parent in the answer changed itself: renamed, moved in, out or
// within, or new. Its photos are not reported, so their paths, or whether they
// still belong to the chosen folder, can only be had from a full listing, as
// after a deleted folder. Told the pages as they arrive, it remembers only the
// folders of the answer: the parents seen, and the changed folders no item
// has named as its parent yet.
class FolderChanges {
 public:
  explicit FolderChanges(std::string rootID) : rootID_(std::move(rootID)) {}

  void add(const std::vector<OneDriveConnector::Item>& items) {
    for (const auto& item : items)
      if (item.parentID && parents_.insert(*item.parentID).second) unexplained_.erase(*item.parentID);
    for (const auto& item : items) {
      if (!item.folder) continue;
      if (item.deleted)
        folderDeleted_ = true;
      else if (!item.root && item.id != rootID_ && !parents_.contains(item.id))
        unexplained_.insert(item.id);
    }
  }
  // Known for certain only after the last page; a deleted folder settles it at once.
  bool needFullListing() const { return folderDeleted_ || !unexplained_.empty(); }
  bool folderDeleted() const { return folderDeleted_; }

 private:
  std::string rootID_;
  std::set<std::string> parents_;
  std::set<std::string> unexplained_;
  bool folderDeleted_ = false;
};

}  // namespace

std::optional<OneDriveConnector::Cursor> OneDriveConnector::parseCursor(const std::optional<std::string>& cursor) {
  if (!cursor || !cursor->starts_with(kOneDriveCursorPrefix)) return std::nullopt;
  const std::string_view rest = std::string_view(*cursor).substr(kOneDriveCursorPrefix.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  double seconds = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + colon, seconds);
  // The program writes whole seconds of real times; anything a date cannot
  // hold is no usable cursor.
  if (colon == 0 || error != std::errc() || end != rest.data() + colon || !std::isfinite(seconds) ||
      std::abs(seconds) > 1e14)
    return std::nullopt;
  return Cursor{dateFromMilliseconds(std::llround(seconds * 1000)), std::string(rest.substr(colon + 1))};
}

std::string OneDriveConnector::makeCursor(Date date, const std::string& deltaLink) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
  return std::string(kOneDriveCursorPrefix) + std::to_string(seconds) + ":" + deltaLink;
}

ChangeBatch OneDriveConnector::changes(const std::optional<std::string>& cursor, std::stop_token stop) const {
  return changesInParts(cursor, stop, {});
}

ChangeBatch OneDriveConnector::changesInParts(const std::optional<std::string>& cursor, std::stop_token stop,
                                              const ListingParts& parts) const {
  const auto parsed = parseCursor(cursor);
  if (!parsed || service_.now() - parsed->fullListingAt >= kFullListingAge) return fullResync(stop, parts);
  FolderChanges folderChanges(rootID());
  std::optional<FolderTree> tree;
  std::vector<RemoteChange> changes;
  std::string deltaLink;
  try {
    deltaLink = deltaPages(parsed->deltaLink, stop, [&](std::vector<Item> page) {
      folderChanges.add(page);
      // Photos are read no further once a full listing is certain.
      if (folderChanges.folderDeleted()) return;
      if (!tree) {
        tree.emplace(FolderTree{resolvedRootID(stop), {}, {}});
        tree->parents[tree->rootID] = std::nullopt;
      }
      addChanges(page, *tree, changes, stop);
      handOverFull(parts, changes, false);
    });
  } catch (const OneDriveError&) {
    return fullResync(stop, parts);
  }
  if (folderChanges.needFullListing()) return fullResync(stop, parts);
  return ChangeBatch(std::move(changes), makeCursor(parsed->fullListingAt, deltaLink), false, false);
}

std::string OneDriveConnector::deltaPages(const std::string& link, std::stop_token stop,
                                          const std::function<void(std::vector<Item>)>& onPage) const {
  std::string next = link;
  CloudSupport::ListingGuard guard("OneDrive", service_.listingLimits);
  for (;;) {
    throwIfCancelled(stop);
    guard.next(next);
    // A link elsewhere would carry the account's token to a stranger.
    if (!isGraphURL(next)) throw OneDriveError::resyncRequired();
    DeltaPage page = get<DeltaPage>(next, stop);
    onPage(std::move(page.value));
    if (page.nextLink) {
      next = std::move(*page.nextLink);
    } else if (page.deltaLink) {
      return std::move(*page.deltaLink);
    } else {
      throw ConnectorError::transport("OneDrive lieferte keinen deltaLink");
    }
  }
}

std::string OneDriveConnector::resolvedRootID(std::stop_token stop) const {
  const auto root = lookupItem(rootID(), stop);
  const bool isFolder = root && (root->root || root->folder);
  if (rootID() == "root") return isFolder ? root->id : "root";
  // The delta feed reports a deleted folder's photos as deleted, often without
  // saying that the folder itself was one: listing on would empty the source.
  if (!isFolder) throw ConnectorError::notFound(rootID());
  return rootID();
}

void OneDriveConnector::addChanges(const std::vector<Item>& items, FolderTree& tree, std::vector<RemoteChange>& changes,
                                   std::stop_token stop) const {
  for (const auto& item : items)
    if (item.folder && !item.deleted && item.id != tree.rootID) tree.record(item);
  for (const auto& item : items) {
    if (item.folder || item.root) continue;
    if (item.deleted) {
      changes.push_back(RemoteChange::deleted(item.id));
    } else if (!item.file) {
      continue;
    } else if (!isPhoto(item) || !item.parentID || !isBelowRoot(*item.parentID, tree, stop)) {
      changes.push_back(RemoteChange::deleted(item.id));
    } else {
      const auto path = CloudSupport::folderPath(*item.parentID, tree.rootID, tree.parents, tree.names);
      changes.push_back(RemoteChange::upsert(this->item(item, path)));
    }
  }
}

bool OneDriveConnector::isBelowRoot(const std::string& folderID, FolderTree& tree, std::stop_token stop) const {
  for (int lookups = 0;;) {
    std::set<std::string> visited;
    std::string id = folderID;
    for (;;) {
      if (id == tree.rootID) return true;
      if (!visited.insert(id).second) return false;
      const auto parent = tree.parents.find(id);
      if (parent == tree.parents.end()) break;
      if (!parent->second) return false;
      id = *parent->second;
    }
    const auto found = lookupItem(id, stop);
    if (!found)
      tree.parents[id] = std::nullopt;
    else if (found->id != tree.rootID)
      tree.record(*found);
    if (++lookups == kMaxFolderLookups) return false;
  }
}

ChangeBatch OneDriveConnector::fullResync(std::stop_token stop, const ListingParts& parts) const {
  FolderTree tree;
  std::optional<std::string> driveRootID;
  // The chosen folder's id once the listing has shown it.
  const auto listedRoot = [&]() -> std::optional<std::string> {
    if (rootID() == "root") return driveRootID;
    if (tree.parents.contains(rootID())) return rootID();
    return std::nullopt;
  };

  // Folder id → its path, or nothing when it lies outside the chosen folder;
  // only what the folders listed so far settle is kept.
  std::map<std::string, std::optional<std::string>> paths;
  enum class Place { below, outside, unknown };
  const auto placeOf = [&](const std::string& folderID) -> std::pair<Place, const std::optional<std::string>*> {
    if (const auto known = paths.find(folderID); known != paths.end())
      return {known->second ? Place::below : Place::outside, &known->second};
    std::set<std::string> visited;
    std::string id = folderID;
    while (id != tree.rootID && visited.insert(id).second) {
      const auto parent = tree.parents.find(id);
      if (parent == tree.parents.end()) return {Place::unknown, nullptr};
      if (!parent->second) break;
      id = *parent->second;
    }
    auto& path = paths[folderID];
    if (id == tree.rootID) path = CloudSupport::folderPath(folderID, tree.rootID, tree.parents, tree.names);
    return {path ? Place::below : Place::outside, &path};
  };

  std::vector<RemoteChange> changes;
  std::vector<Item> waiting;  // photos whose folders are not all known yet
  const auto place = [&](Item item, bool last) {
    const auto [where, path] = placeOf(*item.parentID);
    if (where == Place::below)
      changes.push_back(RemoteChange::upsert(this->item(item, **path)));
    else if (where == Place::unknown && !last)
      waiting.push_back(std::move(item));
  };

  const std::string deltaLink =
      deltaPages(driveURL("/root/delta?$select=" + std::string(itemFields)), stop, [&](std::vector<Item> page) {
        for (const auto& item : page) {
          if (item.deleted) continue;
          if (item.root) driveRootID = item.id;
          if (item.root || item.folder) tree.record(item);
        }
        if (tree.rootID.empty())
          if (const auto root = listedRoot()) tree.rootID = *root;
        for (auto& item : page) {
          if (item.deleted || !item.file || !isPhoto(item) || !item.parentID) continue;
          if (tree.rootID.empty())
            waiting.push_back(std::move(item));
          else
            place(std::move(item), false);
        }
        handOverFull(parts, changes, true);
      });

  if (tree.rootID.empty()) {
    // A gone folder would otherwise list as empty and its photos be deleted.
    const auto root = listedRoot();
    tree.rootID = root ? *root : resolvedRootID(stop);
  }
  // Every folder is known now; what was settled before stays so.
  std::erase_if(paths, [](const auto& entry) { return !entry.second; });
  for (auto& item : waiting) place(std::move(item), true);
  return ChangeBatch(std::move(changes), makeCursor(service_.now(), deltaLink), false, true);
}

bool OneDriveConnector::isPhoto(const Item& item) {
  if (item.name) {
    const std::string extension = std::filesystem::path(*item.name).extension().string();
    if (!extension.empty() && CloudSupport::photoExtensions().contains(lowerCaseASCII(extension.substr(1))))
      return true;
  }
  const auto mimeType = item.file ? item.file->mimeType : std::nullopt;
  return mimeType && mimeType->starts_with("image/") && mimeType->find("svg") == std::string::npos;
}

RemoteItem OneDriveConnector::item(const Item& item, const std::string& folderPath) const {
  const std::string name = item.name.value_or(item.id);
  RemoteItem result;
  result.remoteID = item.id;
  result.path = (folderPath == "/" ? std::string() : folderPath) + "/" + name;
  result.capturedAt = CloudSupport::iso8601Date(item.takenDateTime);
  if (!result.capturedAt) result.capturedAt = DropboxCaptureDate::date(name, service_.timeZoneID);
  if (!result.capturedAt) result.capturedAt = CloudSupport::iso8601Date(item.createdDateTime);
  if (!result.capturedAt) result.capturedAt = CloudSupport::iso8601Date(item.lastModifiedDateTime);
  if (item.image) {
    result.pixelWidth = item.image->width;
    result.pixelHeight = item.image->height;
  }
  result.revision = item.cTag ? item.cTag : item.eTag;
  if (item.location) {
    result.latitude = item.location->latitude;
    result.longitude = item.location->longitude;
  }
  if (item.file && item.file->hashes)
    result.contentHash = item.file->hashes->sha1Hash ? item.file->hashes->sha1Hash : item.file->hashes->quickXorHash;
  return result;
}

}  // namespace pelvaro
