#include "Pelvaro/Model/LocalFolders.h"

#include <algorithm>

#include "Connectors/ConnectorError.h"
#include "Connectors/LocalFolderConnector.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "PelvaroCore/SourceStore.h"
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
  if (error) absolute = folder;
  auto normal = absolute.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

std::string unreadableTitle(const std::filesystem::path& folder) {
  return "Der Ordner „" + folder.filename().string() + "“ ließ sich nicht lesen";
}

bool isFolderGone(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ConnectorError& connectorError) {
    return connectorError.kind() == ConnectorError::Kind::notFound;
  } catch (...) {
    return false;
  }
}

const UnreadFoldersNotice* unreadFoldersIn(const std::exception_ptr& error) {
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const UnreadFoldersNotice& notice) {
    return &notice;
  } catch (...) {
    return nullptr;
  }
}

// The title of a sync that read all but some of the folder: the photos it
// could read are in.
std::string partlyUnreadTitle(const std::filesystem::path& folder) {
  return "Der Ordner „" + folder.filename().string() + "“ ließ sich nicht ganz lesen";
}

// The empty name stands for the chosen folder itself (an entry in it that
// could not be looked at); the others are its subfolders.
std::string unreadFoldersMessage(const std::vector<std::string>& folders) {
  const bool itself = std::ranges::find(folders, std::string()) != folders.end();
  const auto subfolders = folders.size() - (itself ? 1 : 0);
  const auto named = std::ranges::find_if(folders, [](const std::string& folder) { return !folder.empty(); });
  if (itself) {
    std::string message = "Pelvaro konnte nicht den ganzen Ordner lesen";
    if (subfolders == 1) message += ", auch nicht den Unterordner „" + *named + "“";
    if (subfolders > 1)
      message += ", auch nicht " + std::to_string(subfolders) + " Unterordner, darunter „" + *named + "“";
    return message +
           ", und versucht es beim nächsten Einlesen erneut. Alle lesbaren Fotos sind eingelesen; was Pelvaro aus "
           "dem Rest schon kennt, bleibt, bis er wieder lesbar ist.";
  }
  if (subfolders == 1)
    return "Pelvaro kann den Unterordner „" + *named +
           "“ nicht lesen und hat ihn übersprungen. Alle anderen Fotos sind eingelesen; was Pelvaro aus diesem "
           "Unterordner schon kennt, bleibt, bis er wieder lesbar ist.";
  return "Pelvaro kann " + std::to_string(subfolders) + " Unterordner nicht lesen, darunter „" + *named +
         "“, und hat sie übersprungen. Alle anderen Fotos sind eingelesen; was Pelvaro aus diesen Unterordnern "
         "schon kennt, bleibt, bis sie wieder lesbar sind.";
}

}  // namespace

LocalFolders::LocalFolders(FeatureContext context, const SourceStore* sources, Dependencies dependencies)
    : context_(std::move(context)), sources_(sources), dependencies_(std::move(dependencies)) {}

LocalFolder* LocalFolders::folder(std::int64_t sourceID) {
  const auto found =
      std::find_if(folders_.begin(), folders_.end(), [&](const LocalFolder& f) { return f.id == sourceID; });
  return found == folders_.end() ? nullptr : &*found;
}

void LocalFolders::addLocalFolders() {
  if (!sources_) {
    context_.showAlert("Der Ordner ließ sich nicht einbinden",
                       std::string(kNoIndexMessage) + " " + dependencies_.indexError);
    return;
  }
  if (!dependencies_.folderChooser) return;
  const auto folders = dependencies_.folderChooser->chooseFolders(
      "Hinzufügen", "Wähle Ordner mit Fotos. Pelvaro liest sie samt Unterordnern und verändert darin nichts.");
  for (const auto& folder : folders) addLocalFolder(folder);
}

void LocalFolders::addLocalFolder(const std::filesystem::path& folder) {
  if (!sources_) return;
  const auto location = standardized(folder);
  const auto existing =
      std::find_if(folders_.begin(), folders_.end(), [&](const LocalFolder& f) { return f.path == location.string(); });
  if (existing != folders_.end()) {
    const auto id = existing->id;
    // A folder without a stored record (one that came with a restored backup)
    // is read only once the user has chosen it here and its record is stored.
    if (!locations_.contains(id) && !existing->bookmark) return confirmFolder(id, location);
    setLocalFolderMissing(id, false);
    readLocalFolder(id);
    return;
  }

  // One row per folder, also when it is chosen again before its row is stored.
  if (!adding_.insert(location.string()).second) return;
  struct Added {
    SourceAccount row;
    std::optional<FolderBookmark> bookmark;
  };
  runRequest<Added>(
      writes_,
      [store = *sources_, location, mounts = dependencies_.mounts()](std::stop_token) {
        auto bookmark = FolderBookmark::create(location, mounts);
        return Added{store.addSource(SourceKind::localFolder, location.filename().string(), location.string(),
                                     base64::encode(bookmark.data())),
                     bookmark};
      },
      [this, location](Added added, std::exception_ptr error) {
        adding_.erase(location.string());
        if (error) {
          context_.showAlert("Der Ordner ließ sich nicht einbinden", failureMessage(error, "LocalFolders"));
          return;
        }
        if (!added.row.id) return;
        const auto id = *added.row.id;
        locations_[id] = location;
        bookmarks_.insert_or_assign(id, *added.bookmark);
        // The rows read at the start may have brought it already.
        if (!this->folder(id)) {
          folders_.push_back(LocalFolder{id, location.filename().string(), location.string(), false,
                                         dependencies_.isNetworkVolume(location), std::nullopt});
          notify(Property::folders);
        }
        readLocalFolder(id);
        watch();
      });
}

void LocalFolders::confirmFolder(std::int64_t sourceID, const std::filesystem::path& location) {
  runRequest<std::vector<std::uint8_t>>(
      writes_,
      [store = *sources_, sourceID, location, mounts = dependencies_.mounts()](std::stop_token) {
        const auto bookmark = FolderBookmark::create(location, mounts);
        store.setRootFolderID(sourceID, base64::encode(bookmark.data()));
        return bookmark.data();
      },
      [this, sourceID](std::vector<std::uint8_t> bookmark, std::exception_ptr error) {
        if (error) {
          context_.showAlert("Der Ordner ließ sich nicht einbinden", failureMessage(error, "LocalFolders"));
          return;
        }
        auto* found = folder(sourceID);
        // Removed meanwhile.
        if (!found) return;
        found->bookmark = std::move(bookmark);
        setLocalFolderMissing(sourceID, false);
        readLocalFolder(sourceID);
      });
}

void LocalFolders::resolveBookmark(LocalFolder& folder) {
  if (!folder.bookmark) return;
  const auto mounts = dependencies_.mounts();
  const auto bookmark = FolderBookmark::fromData(*folder.bookmark);
  const auto resolution = bookmark ? bookmark->resolve(mounts) : std::nullopt;
  if (!resolution) {
    folder.missing = true;
    return;
  }
  const auto& location = resolution->folder;
  locations_[folder.id] = location;
  bookmarks_.insert_or_assign(folder.id, *bookmark);
  folder.path = location.string();
  folder.bookmark.reset();
  folder.missing = false;
  folder.isNetwork = dependencies_.isNetworkVolume(location);

  // Another folder now stands at the path: remember that one, and list it from
  // scratch (setting the root clears the cursor), so it is read once that is stored.
  if (resolution->stale && sources_) {
    renewing_.insert(folder.id);
    runRequest<std::optional<FolderBookmark>>(
        writes_,
        [store = *sources_, id = folder.id, location, mounts](std::stop_token) -> std::optional<FolderBookmark> {
          try {
            auto renewed = FolderBookmark::create(location, mounts);
            store.setSourceRoot(id, location.string(), base64::encode(renewed.data()));
            return renewed;
          } catch (const std::exception& error) {
            log::warning("LocalFolders", std::string("bookmark not renewed: ") + error.what());
            return std::nullopt;
          }
        },
        [this, id = folder.id](std::optional<FolderBookmark> renewed, std::exception_ptr) {
          renewing_.erase(id);
          if (!locations_.contains(id)) return;
          if (renewed) bookmarks_.insert_or_assign(id, *renewed);
          readLocalFolder(id);
        });
  }
}

void LocalFolders::readLocalFolder(std::int64_t sourceID) {
  if (!locations_.contains(sourceID)) {
    if (auto* found = folder(sourceID)) {
      auto copy = *found;
      resolveBookmark(copy);
      // resolveBookmark touches no list, so the entry is still where it was.
      if (copy != *found) {
        *found = std::move(copy);
        notify(Property::folders);
      }
    }
  }
  const auto found = locations_.find(sourceID);
  if (found == locations_.end() || renewing_.contains(sourceID)) return;
  const auto location = found->second;
  lastRead_[sourceID] = context_.scheduler.now();
  // More than "a folder is there": the empty mount folder of an unmounted share
  // is there too, and listing it would delete every photo of the source.
  const auto bookmark = bookmarks_.find(sourceID);
  std::error_code error;
  const bool exists = std::filesystem::exists(location, error) &&
                      (bookmark == bookmarks_.end() || !bookmark->second.isLeftBehind(dependencies_.mounts()));
  setLocalFolderMissing(sourceID, !exists);
  if (!exists) return;
  dependencies_.syncs.runSync(sourceID, std::make_shared<LocalFolderConnector>(location), unreadableTitle(location));
}

void LocalFolders::setLocalFolderMissing(std::int64_t sourceID, bool missing) {
  auto* found = folder(sourceID);
  if (!found) return;
  const bool chosen = !missing && found->needsChoosing;
  if (found->missing == missing && !chosen) return;
  found->missing = missing;
  if (!missing) found->needsChoosing = false;
  notify(Property::folders);
}

bool LocalFolders::syncEnded(std::int64_t sourceID, SourceKind, const std::string& title, std::exception_ptr error) {
  if (const auto* notice = unreadFoldersIn(error)) {
    failures_.erase(sourceID);
    // Said once, and again only when other folders cannot be read.
    if (auto& told = unreadTold_[sourceID]; told != notice->folders()) {
      told = notice->folders();
      const auto* found = folder(sourceID);
      context_.showAlert(found ? partlyUnreadTitle(found->path) : title, unreadFoldersMessage(told));
    }
    return true;
  }
  if (!error) {
    failures_.erase(sourceID);
    unreadTold_.erase(sourceID);
    return true;
  }
  setLocalFolderMissing(sourceID, true);
  // A folder that is gone says no more (shares come and go); any other failure
  // (a subfolder that may not be read, a full disk) would otherwise stop the
  // sync unseen.
  if (!isFolderGone(error) && !isOfflineError(error) && failures_.insert(sourceID).second)
    context_.showAlert(isDiskFull(error) ? kDiskFullTitle : title, syncFailureMessage(error, SourceKind::localFolder));
  return true;
}

void LocalFolders::disconnect(std::int64_t sourceID) {
  const auto found = std::ranges::find(folders_, sourceID, &LocalFolder::id);
  if (found == folders_.end()) {
    dependencies_.removal.remove(sourceID, [](std::exception_ptr) {});
    return;
  }
  // What the folder is put back with when the index refuses to mark it: a
  // folder whose row stays in the index would be back at the next launch.
  struct Kept {
    std::size_t place;
    LocalFolder folder;
    std::optional<std::filesystem::path> location;
    std::optional<FolderBookmark> bookmark;
  };
  Kept kept{static_cast<std::size_t>(found - folders_.begin()), *found, std::nullopt, std::nullopt};
  if (const auto location = locations_.find(sourceID); location != locations_.end()) kept.location = location->second;
  if (const auto bookmark = bookmarks_.find(sourceID); bookmark != bookmarks_.end()) kept.bookmark = bookmark->second;
  locations_.erase(sourceID);
  bookmarks_.erase(sourceID);
  failures_.erase(sourceID);
  unreadTold_.erase(sourceID);
  folders_.erase(found);
  notify(Property::folders);
  if (folders_.empty()) watchTask_.cancel();

  dependencies_.removal.remove(sourceID, [this, kept = std::move(kept)](std::exception_ptr error) {
    if (!error) return;
    context_.showAlert("Der Ordner ließ sich nicht entfernen", userMessage(error, SourceKind::localFolder));
    const auto id = kept.folder.id;
    if (kept.location) locations_.insert_or_assign(id, *kept.location);
    if (kept.bookmark) bookmarks_.insert_or_assign(id, *kept.bookmark);
    folders_.insert(folders_.begin() + static_cast<std::ptrdiff_t>(std::min(kept.place, folders_.size())), kept.folder);
    notify(Property::folders);
    watch();
  });
}

void LocalFolders::start(const std::vector<SourceAccount>& rows) {
  bool changed = false;
  for (const auto& row : rows) {
    // A folder added while the rows were read is known already.
    if (row.kind != SourceKind::localFolder || !row.id || folder(*row.id)) continue;
    LocalFolder folder{*row.id, row.displayName, row.rootPath.value_or(""), false, false, std::nullopt};
    const auto bytes = row.rootFolderID ? base64::decode(*row.rootFolderID) : std::nullopt;
    if (bytes) {
      folder.bookmark = *bytes;
      resolveBookmark(folder);
    } else {
      folder.missing = true;
      folder.needsChoosing = true;
    }
    folders_.push_back(std::move(folder));
    changed = true;
  }
  if (changed) notify(Property::folders);
  refresh();
  if (!folders_.empty()) watch();
}

void LocalFolders::refresh() {
  std::vector<std::int64_t> ids;
  for (const auto& folder : folders_) ids.push_back(folder.id);
  for (auto id : ids) readLocalFolder(id);
}

std::shared_ptr<const SourceConnector> LocalFolders::connector(std::int64_t sourceID) const {
  if (auto found = locations_.find(sourceID); found != locations_.end())
    return std::make_shared<LocalFolderConnector>(found->second);
  return nullptr;
}

void LocalFolders::watch() {
  if (watchTask_.isActive()) return;
  watchTask_ = context_.scheduler.schedule(kCheckInterval, [this] {
    check();
    watchTask_.cancel();
    watch();
  });
}

void LocalFolders::check() {
  const auto now = context_.scheduler.now();
  std::vector<std::int64_t> due;
  for (const auto& folder : folders_) {
    const auto lastRead = lastRead_.find(folder.id);
    const auto threshold =
        folder.isNetwork ? Scheduler::Duration(kNetworkRereadAfter) : Scheduler::Duration(kLocalRereadAfter);
    if (lastRead == lastRead_.end() || now - lastRead->second >= threshold) due.push_back(folder.id);
  }
  for (auto id : due) readLocalFolder(id);
}

}  // namespace pelvaro
