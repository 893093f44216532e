/*
 * Turns a Google Drive folder into batches of photo changes. A cursor with the connector's own
 * prefix leads to the change feed; a missing, foreign or refused one, or a change to any folder,
 * leads to fullListing, which reads the folder tree and then the files. The feed reaches beyond
 * the chosen folder, so both ways place a file by walking up its parents in a FolderMap: the feed
 * fetches unknown folders as it goes, the full listing relies on the tree read before. Photos that
 * pass go through item, and their thumbnail links into the shared LinkCache.
 */
#include "Connectors/GoogleDriveConnector.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "Connectors/DropboxCaptureDate.h"
#include "Platform/Cancellation.h"

namespace pelvaro {

namespace {

constexpr int kWalkLimit = 64;
const std::string kDriveCursorPrefix = "gd1:";
const std::string kFolderQuery = "mimeType = 'application/vnd.google-apps.folder' and trashed = false";
// Every file but folders: a photo is told by its name as much as by its type, and
// the change feed must keep exactly what this listing keeps.
const std::string kFileQuery = "mimeType != 'application/vnd.google-apps.folder' and trashed = false";

bool isFolder(const GoogleDriveConnector::File& file) { return file.mimeType == GoogleDriveConnector::folderType; }

const std::string* firstParent(const GoogleDriveConnector::File& file) {
  return file.parents && !file.parents->empty() ? &file.parents->front() : nullptr;
}

void enterFolder(GoogleDriveConnector::FolderMap& folders, const GoogleDriveConnector::File& folder) {
  const std::string* parent = firstParent(folder);
  folders.parents[folder.id] = parent ? std::optional(*parent) : std::nullopt;
  // A folder that comes without a name must not keep the name of an earlier entry.
  if (folder.name)
    folders.names[folder.id] = *folder.name;
  else
    folders.names.erase(folder.id);
}

// Walks up the parents the map knows: true at the root, false at a folder that
// leads nowhere or at a cycle, otherwise the first folder the map does not know.
std::variant<bool, std::string> walkKnown(const std::string& folderID, const GoogleDriveConnector::FolderMap& folders) {
  std::set<std::string> visited;
  std::string id = folderID;
  for (;;) {
    // The root is tested before its entry is looked up: FolderMap enters it without a parent,
    // which would otherwise read as a dead end. With A under B under the root, a walk from A gives
    // true; if B is unknown, it gives B's id.
    if (id == folders.rootID) return true;
    if (!visited.insert(id).second) return false;
    const auto entry = folders.parents.find(id);
    if (entry == folders.parents.end()) return id;
    if (!entry->second) return false;
    id = *entry->second;
  }
}

}  // namespace

GoogleDriveConnector::LinkCache::LinkCache(Clock now, std::size_t capacity)
    : now_(std::move(now)), generationSize_(std::max<std::size_t>(1, capacity / 2)) {}

void GoogleDriveConnector::LinkCache::store(const std::optional<std::string>& link, const std::string& fileID) {
  const auto at = now_();
  std::lock_guard lock(mutex_);
  // An id lives in one generation at a time; without this, a forgotten link would turn up again
  // from older_.
  older_.erase(fileID);
  if (!link) {
    links_.erase(fileID);
    return;
  }
  links_[fileID] = {*link, at};
  // With the default capacity of 20000, the 10000th id makes this map the older one, and the links
  // older_ held until then are dropped together.
  if (links_.size() >= generationSize_) older_ = std::exchange(links_, {});
}

std::optional<std::string> GoogleDriveConnector::LinkCache::link(const std::string& fileID) const {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  auto entry = links_.find(fileID);
  if (entry == links_.end()) {
    entry = older_.find(fileID);
    if (entry == older_.end()) return std::nullopt;
  }
  // A link exactly 3600 s old is already stale. It stays in its map until it is stored again,
  // forgotten or dropped with its generation.
  if (now - entry->second.at >= std::chrono::seconds(3600)) return std::nullopt;
  return entry->second.url;
}

ChangeBatch GoogleDriveConnector::changes(const std::optional<std::string>& cursor, std::stop_token stop) const {
  return changesInParts(cursor, stop, {});
}

ChangeBatch GoogleDriveConnector::changesInParts(const std::optional<std::string>& cursor, std::stop_token stop,
                                                 const ListingParts& parts) const {
  if (!cursor || !cursor->starts_with(kDriveCursorPrefix)) return fullListing(stop, parts);

  std::string pageToken = cursor->substr(kDriveCursorPrefix.size());
  std::optional<FolderMap> folders;
  std::vector<RemoteChange> changes;
  CloudSupport::ListingGuard guard("Google Drive", limits_);
  guard.next(pageToken);
  for (;;) {
    throwIfCancelled(stop);
    ChangeList page;
    try {
      page = get<ChangeList>("changes",
                             {{"pageToken", pageToken},
                              {"pageSize", "1000"},
                              {"spaces", "drive"},
                              {"includeRemoved", "true"},
                              {"fields", std::string("nextPageToken,newStartPageToken,changes(fileId,removed,"
                                                     "file(") +
                                             fileFields + "))"}},
                             stop);
    } catch (const ConnectorError& error) {
      // A refused token cannot be resumed, so the drive is listed anew; other errors pass on. The
      // 400 is recognised by the end of the error's text, so rewording that message would make the
      // listing fail instead.
      const bool tokenRefused = error.kind() == ConnectorError::Kind::notFound ||
                                (error.kind() == ConnectorError::Kind::transport && error.text().ends_with("HTTP 400"));
      if (!tokenRefused) throw;
      return fullListing(stop, parts);
    }
    // A folder created, renamed, moved or trashed anywhere can change which
    // files lie below the chosen folder and what their paths are.
    if (std::ranges::any_of(page.changes, [](const Change& change) { return change.file && isFolder(*change.file); }))
      return fullListing(stop, parts);
    if (!folders) folders.emplace(resolvedRootID(stop));
    for (const Change& change : page.changes) {
      const File* file = change.file ? &*change.file : nullptr;
      const std::string* parent = file ? firstParent(*file) : nullptr;
      // A change that is no photo below the root goes out as a deletion, even if the file was
      // never indexed: a photo moved elsewhere arrives here as an existing file. isBelowRoot comes
      // last because it may send requests, and it fills the map folderPath needs afterwards.
      if (!file || change.removed == true || file->trashed == true || !isPhoto(*file) || !parent ||
          !isBelowRoot(*parent, *folders, stop)) {
        changes.push_back(RemoteChange::deleted(change.fileId));
        links_->store(std::nullopt, change.fileId);
        continue;
      }
      changes.push_back(RemoteChange::upsert(
          item(*file, CloudSupport::folderPath(*parent, folders->rootID, folders->parents, folders->names))));
      links_->store(usableLink(file->thumbnailLink), file->id);
    }
    if (!page.nextPageToken) {
      // Without a new start token the cursor keeps the token of the page just read, so that page
      // is read again next time.
      if (page.newStartPageToken) pageToken = *page.newStartPageToken;
      break;
    }
    guard.next(*page.nextPageToken);
    pageToken = *page.nextPageToken;
    handOverFull(parts, changes, false);
  }
  return ChangeBatch(std::move(changes), kDriveCursorPrefix + pageToken, false, false);
}

ChangeBatch GoogleDriveConnector::fullListing(std::stop_token stop, const ListingParts& parts) const {
  // Taken first, so that whatever changes while the drive is listed comes again.
  const Start start = get<Start>("changes/startPageToken", {}, stop);
  FolderMap folders(resolvedRootID(stop));
  // Must be complete before the files come: walkKnown fetches nothing, so a folder absent here
  // puts its files outside the root.
  for (const File& folder : listFiles(kFolderQuery, "id,name,parents", stop)) enterFolder(folders, folder);

  std::map<std::string, std::optional<std::string>> pathOfFolder;  // nothing: not below the root
  std::vector<RemoteChange> changes;
  listFilePages(kFileQuery, fileFields, stop, [&](std::vector<File> page) {
    for (const File& file : page) {
      const std::string* parent = firstParent(file);
      if (!isPhoto(file) || !parent) continue;
      auto path = pathOfFolder.find(*parent);
      // One walk per parent folder: a thousand photos in one folder share the path found for the
      // first.
      if (path == pathOfFolder.end()) {
        const auto below = walkKnown(*parent, folders);
        const bool isBelow = std::holds_alternative<bool>(below) && std::get<bool>(below);
        path = pathOfFolder
                   .emplace(*parent, isBelow ? std::optional(CloudSupport::folderPath(*parent, folders.rootID,
                                                                                      folders.parents, folders.names))
                                             : std::nullopt)
                   .first;
      }
      if (!path->second) continue;
      changes.push_back(RemoteChange::upsert(item(file, *path->second)));
      links_->store(usableLink(file.thumbnailLink), file.id);
    }
    handOverFull(parts, changes, true);
  });
  // Looked up again after the listing: a folder trashed while it was listed
  // would otherwise pass as empty, and its photos be deleted.
  resolvedRootID(stop);
  return ChangeBatch(std::move(changes), kDriveCursorPrefix + start.startPageToken, false, true);
}

std::string GoogleDriveConnector::resolvedRootID(std::stop_token stop) const {
  // A chosen folder that is gone must fail the listing: an empty snapshot would
  // delete every photo of the source.
  const auto root = file(rootID(), "id,name,mimeType,trashed", stop);
  if (!root || !isFolder(*root) || root->trashed == true) throw ConnectorError::notFound(rootID());
  // Parent ids are compared with this one, so the alias "root" is replaced by the id the service
  // gave.
  return rootID() == "root" ? root->id : rootID();
}

bool GoogleDriveConnector::isBelowRoot(const std::string& folderID, FolderMap& folders, std::stop_token stop) const {
  for (int fetches = 0;;) {
    const auto below = walkKnown(folderID, folders);
    if (const bool* known = std::get_if<bool>(&below)) return *known;
    const std::string& unknown = std::get<std::string>(below);
    const auto fetched = file(unknown, "id,name,parents,trashed", stop);
    if (!fetched || fetched->trashed == true) {
      // Entered as a dead end, so the next walk gives false and later files below it need no
      // request.
      folders.parents[unknown] = std::nullopt;
    } else {
      File entered = *fetched;
      // The entry must stand under the id the walk stopped at; under another, the walk would stop
      // there again after each fetch.
      entered.id = unknown;
      enterFolder(folders, entered);
    }
    // Counts requests, not depth: folders already known cost nothing. The 64th fetch ends the
    // search with false.
    if (++fetches >= kWalkLimit) return false;
  }
}

bool GoogleDriveConnector::isPhoto(const File& file) {
  if (file.name) {
    const std::string_view name = *file.name;
    const std::string_view last = name.substr(name.find_last_of('/') + 1);
    const auto dot = last.find_last_of('.');
    if (dot != std::string_view::npos) {
      std::string extension(last.substr(dot + 1));
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (CloudSupport::photoExtensions().contains(extension)) return true;
    }
  }
  // An unlisted extension does not rule a file out; the type still decides, and "image/svg+xml" is
  // refused.
  return file.mimeType && file.mimeType->starts_with("image/") && file.mimeType->find("svg") == std::string::npos;
}

RemoteItem GoogleDriveConnector::item(const File& file, const std::string& folderPath) const {
  const std::string displayName = file.name.value_or(file.id);
  const File::Media* media = file.imageMediaMetadata ? &*file.imageMediaMetadata : nullptr;
  RemoteItem item;
  item.remoteID = file.id;
  // At the root this gives "/a.jpg" rather than "//a.jpg"; the folder "/Trips" gives
  // "/Trips/a.jpg".
  item.path = (folderPath == "/" ? "" : folderPath) + "/" + displayName;

  // The photo's own Exif time comes first, then a date in its name, then the file's creation and
  // modification times. Each is tried only when those before it gave none.
  item.capturedAt = CloudSupport::exifDate(media ? media->time : std::nullopt, timeZoneID_);
  if (!item.capturedAt) item.capturedAt = DropboxCaptureDate::date(displayName, timeZoneID_);
  if (!item.capturedAt) item.capturedAt = CloudSupport::iso8601Date(file.createdTime);
  if (!item.capturedAt) item.capturedAt = CloudSupport::iso8601Date(file.modifiedTime);

  if (media) {
    item.pixelWidth = media->width;
    item.pixelHeight = media->height;
    // An odd number of quarter turns swaps the sides: 4000 by 3000 with rotation 1 becomes 3000 by
    // 4000. Rotation 2 changes nothing.
    if (media->rotation && *media->rotation >= 0 && *media->rotation % 2 == 1)
      std::swap(item.pixelWidth, item.pixelHeight);
    if (media->location) {
      item.latitude = media->location->latitude;
      item.longitude = media->location->longitude;
    }
  }
  // Without a checksum the revision falls back to the version, then to the modification time;
  // contentHash has no fallback and stays empty.
  item.revision = file.md5Checksum ? file.md5Checksum : file.version ? file.version : file.modifiedTime;
  item.contentHash = file.md5Checksum;
  return item;
}

}  // namespace pelvaro
