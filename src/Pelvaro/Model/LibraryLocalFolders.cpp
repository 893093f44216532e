/*
 * Keeps the list of local folder sources in step with the disk and starts the syncs that read
 * them. Folders come from the user's choice or from stored rows; adding, restoring and the timer
 * all go through readLocalFolder, which checks that the folder is really there before it starts a
 * sync. localFolders_ holds what is shown, while localFolderURLs_ and localFolderBookmarks_ gain
 * an entry once a folder has been located in this run. An id without a URL therefore still has to
 * be found through its stored bookmark.
 */
#include <algorithm>

#include "Connectors/LocalFolderConnector.h"
#include "Pelvaro/Model/Library.h"
#include "Platform/Base64.h"
#include "Platform/FolderBookmark.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

constexpr auto kCheckInterval = std::chrono::seconds(300);
// A little under the check interval, so that a local folder is read at every check.
constexpr auto kLocalRereadAfter = std::chrono::seconds(290);
// Network shares are slow to list: at most every half hour.
constexpr auto kNetworkRereadAfter = std::chrono::seconds(1800);

// Absolute, without "." and ".." and without a trailing separator; symbolic
// links are kept, so that the folder keeps the name the user chose.
std::filesystem::path standardized(const std::filesystem::path& folder) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(folder, error);
  // When the absolute path cannot be determined, the path is normalized as given.
  if (error) absolute = folder;
  auto normal = absolute.lexically_normal();
  // Normalizing keeps a trailing separator: "/a/b/" has an empty filename, so its parent "/a/b" is
  // taken, while the root "/" stays. addLocalFolder compares paths as strings and would otherwise
  // take the two spellings for different folders.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

std::string unreadableTitle(const std::filesystem::path& folder) {
  return "Der Ordner „" + folder.filename().string() + "“ ließ sich nicht lesen";
}

}  // namespace

// The pointer leads into the vector, so it holds only until an entry is added or removed. An
// unknown id gives null.
LocalFolder* Library::localFolder(std::int64_t sourceID) {
  const auto found =
      std::find_if(localFolders_.begin(), localFolders_.end(), [&](const LocalFolder& f) { return f.id == sourceID; });
  return found == localFolders_.end() ? nullptr : &*found;
}

void Library::addLocalFolders() {
  if (!index_) {
    showAlert("Der Ordner ließ sich nicht einbinden",
              "Pelvaro kann keine Ordner aufnehmen, weil sich die Datenbank beim Start nicht öffnen ließ. " +
                  indexError_);
    return;
  }
  if (!environment_.folderChooser) return;
  const auto folders = environment_.folderChooser->chooseFolders(
      "Hinzufügen", "Wähle Ordner mit Fotos. Pelvaro liest sie samt Unterordnern und verändert darin nichts.");
  for (const auto& folder : folders) addLocalFolder(folder);
}

void Library::addLocalFolder(const std::filesystem::path& folder) {
  if (!index_) return;
  const auto location = standardized(folder);
  // A folder that is already listed gets no second row; choosing it again reads it at once instead
  // of at the next due check.
  const auto existing = std::find_if(localFolders_.begin(), localFolders_.end(),
                                     [&](const LocalFolder& f) { return f.path == location.string(); });
  if (existing != localFolders_.end()) {
    const auto id = existing->id;
    setLocalFolderMissing(id, false);
    readLocalFolder(id);
    return;
  }

  SourceAccount row;
  std::optional<FolderBookmark> bookmark;
  // Both steps that can throw come before any change to the lists, so a failure leaves them as
  // they were.
  try {
    bookmark = FolderBookmark::create(location, environment_.mounts());
    row = index_->addSource(SourceKind::localFolder, location.filename().string(), location.string(),
                            base64::encode(bookmark->data()));
  } catch (const std::exception& error) {
    showAlert("Der Ordner ließ sich nicht einbinden", error.what());
    return;
  }
  if (!row.id) return;
  const auto id = *row.id;
  // The URL has to be stored before readLocalFolder runs: the new entry carries no bookmark of its
  // own, so without a URL the read would return without a sync.
  localFolderURLs_[id] = location;
  localFolderBookmarks_.insert_or_assign(id, *bookmark);
  localFolders_.push_back(
      LocalFolder{id, location.filename().string(), location.string(), false, environment_.isNetworkVolume(location), std::nullopt});
  notify(Property::localFolders);
  readLocalFolder(id);
  startLocalFolderWatch();
}

// Works on the entry it is given, which may be a copy or not yet in the list, so telling the views
// is left to the caller.
void Library::resolveBookmark(LocalFolder& folder) {
  if (!folder.bookmark) return;
  const auto mounts = environment_.mounts();
  const auto bookmark = FolderBookmark::fromData(*folder.bookmark);
  const auto resolution = bookmark ? bookmark->resolve(mounts) : std::nullopt;
  // The bookmark stays in the entry when it cannot be decoded or its folder is not found, so the
  // next readLocalFolder tries again, for instance once a share is mounted.
  if (!resolution) {
    folder.missing = true;
    return;
  }
  const auto& location = resolution->folder;
  localFolderURLs_[folder.id] = location;
  localFolderBookmarks_.insert_or_assign(folder.id, *bookmark);
  folder.path = location.string();
  folder.bookmark.reset();
  folder.missing = false;
  folder.isNetwork = environment_.isNetworkVolume(location);

  // Another folder now stands at the path: remember that one, and list it from
  // scratch (setting the root clears the cursor).
  if (resolution->stale && index_) {
    try {
      const auto renewed = FolderBookmark::create(location, mounts);
      index_->setSourceRoot(folder.id, location.string(), base64::encode(renewed.data()));
      // Replaced only after the row is written; if either step above throws, the map keeps the
      // bookmark inserted earlier.
      localFolderBookmarks_.insert_or_assign(folder.id, renewed);
    } catch (const std::exception& error) {
      log::warning("Library", std::string("bookmark not renewed: ") + error.what());
    }
  }
}

void Library::readLocalFolder(std::int64_t sourceID) {
  if (!localFolderURLs_.contains(sourceID)) {
    if (auto* folder = localFolder(sourceID)) {
      // Resolving a copy shows whether anything changed: a folder that was missing and still is
      // compares equal, and the views are not told.
      auto copy = *folder;
      resolveBookmark(copy);
      // resolveBookmark touches no list, so the entry is still where it was.
      if (copy != *folder) {
        *folder = std::move(copy);
        notify(Property::localFolders);
      }
    }
  }
  const auto url = localFolderURLs_.find(sourceID);
  if (url == localFolderURLs_.end()) return;
  const auto location = url->second;
  // Noted before the existence check, so a located folder that has vanished also waits out its
  // interval. One without a URL has returned above without a time and is tried at every check.
  localFolderLastRead_[sourceID] = scheduler_.now();
  // More than "a folder is there": the empty mount folder of an unmounted share
  // is there too, and listing it would delete every photo of the source.
  const auto bookmark = localFolderBookmarks_.find(sourceID);
  std::error_code error;
  const bool exists = std::filesystem::exists(location, error) &&
                      (bookmark == localFolderBookmarks_.end() || !bookmark->second.isLeftBehind(environment_.mounts()));
  setLocalFolderMissing(sourceID, !exists);
  if (!exists) return;
  runLocalFolderSync(sourceID, std::make_shared<LocalFolderConnector>(location), unreadableTitle(location));
}

void Library::setLocalFolderMissing(std::int64_t sourceID, bool missing) {
  auto* folder = localFolder(sourceID);
  if (!folder || folder->missing == missing) return;
  folder->missing = missing;
  notify(Property::localFolders);
}

void Library::removeLocalFolder(std::int64_t sourceID) {
  // The running sync is asked to stop before its row is deleted.
  cancelSync(sourceID);
  if (index_) {
    // A failed delete leaves the row: the folder is back at the next launch.
    try {
      const auto removed = index_->removeSource(sourceID);
      thumbnails_->forget(removed);
    } catch (const std::exception& error) {
      log::warning("Library", std::string("folder source not removed: ") + error.what());
    }
  }
  localFolderURLs_.erase(sourceID);
  localFolderBookmarks_.erase(sourceID);
  localFolderFailures_.erase(sourceID);
  if (std::erase_if(localFolders_, [&](const LocalFolder& f) { return f.id == sourceID; }) > 0)
    notify(Property::localFolders);
  if (localFolders_.empty()) localWatchTask_.cancel();
}

void Library::restoreLocalFolders(const std::vector<SourceAccount>& rows) {
  bool changed = false;
  for (const auto& row : rows) {
    if (!row.id) continue;
    LocalFolder folder{*row.id, row.displayName, row.rootPath.value_or(""), false, false, std::nullopt};
    const auto bytes = row.rootFolderID ? base64::decode(*row.rootFolderID) : std::nullopt;
    if (bytes) {
      folder.bookmark = *bytes;
      resolveBookmark(folder);
    } else {
      // Without a bookmark nothing can locate the folder, so the read below finds no URL and
      // starts no sync.
      folder.missing = true;
    }
    localFolders_.push_back(std::move(folder));
    changed = true;
  }
  if (changed) notify(Property::localFolders);
  // The ids are copied first because readLocalFolder replaces entries and notifies, and the loop
  // should not depend on the list meanwhile.
  std::vector<std::int64_t> ids;
  for (const auto& folder : localFolders_) ids.push_back(folder.id);
  for (auto id : ids) readLocalFolder(id);
  if (!localFolders_.empty()) startLocalFolderWatch();
}

void Library::startLocalFolderWatch() {
  if (localWatchTask_.isActive()) return;
  localWatchTask_ = scheduler_.schedule(kCheckInterval, [this] {
    checkLocalFolders();
    // The schedule is renewed by hand after each check; without the cancel, the early return for
    // an active task could keep it from being set again.
    localWatchTask_.cancel();
    startLocalFolderWatch();
  });
}

void Library::checkLocalFolders() {
  const auto now = scheduler_.now();
  std::vector<std::int64_t> due;
  for (const auto& folder : localFolders_) {
    const auto lastRead = localFolderLastRead_.find(folder.id);
    const auto threshold = folder.isNetwork ? Scheduler::Duration(kNetworkRereadAfter)
                                            : Scheduler::Duration(kLocalRereadAfter);
    // A folder with no recorded read is due at once. After a read at second 0, a local folder is
    // due at the check at 300, while a network one is passed over until 1800.
    if (lastRead == localFolderLastRead_.end() || now - lastRead->second >= threshold) due.push_back(folder.id);
  }
  for (auto id : due) readLocalFolder(id);
}

}  // namespace pelvaro
