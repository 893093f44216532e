#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Connectors/SourceConnector.h"
#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/FolderChooser.h"
#include "Pelvaro/Model/LocalFolder.h"
#include "Pelvaro/Model/Observable.h"
#include "Pelvaro/Model/Source.h"
#include "Pelvaro/Model/SourceRemoval.h"
#include "Pelvaro/Model/SourceSyncs.h"
#include "Platform/FolderBookmark.h"
#include "Platform/MountInfo.h"

namespace pelvaro {

class SourceStore;

enum class LocalFolderProperty { folders };

// The local and network folders connected as sources: adding, finding them
// again at launch through their bookmarks, reading them at every check (network
// shares less often) and removing them.
class LocalFolders final : public Observable<LocalFolderProperty>, public Source {
 public:
  struct Dependencies {
    SourceSyncs& syncs;
    SourceRemoval& removal;
    // Asks the user for folders to add; without one, adding through the
    // chooser does nothing.
    FolderChooser* folderChooser = nullptr;
    // Whether a folder lies on a network share (read less often).
    std::function<bool(const std::filesystem::path&)> isNetworkVolume;
    // The mounted volumes now: a folder whose volume is no longer mounted is missing.
    std::function<std::vector<MountEntry>()> mounts;
    // Why the index could not be opened, told when the user tries to add a folder.
    std::string indexError;
  };

  // The folders' rows, roots and bookmarks are kept in `sources`; none when
  // the index could not be opened.
  LocalFolders(FeatureContext context, const SourceStore* sources, Dependencies dependencies);

  const std::vector<LocalFolder>& folders() const { return folders_; }

  bool serves(SourceKind kind) const override { return kind == SourceKind::localFolder; }
  // Takes the folder rows of the index at launch, finds each folder, reads
  // those that are there and watches them.
  void start(const std::vector<SourceAccount>& rows) override;
  bool isConnected() const override { return !folders_.empty(); }
  // Lets the user choose folders and adds each of them; without an index it
  // says why nothing can be added instead.
  void addLocalFolders();
  // Adds the folder as a source and reads it once its row is stored (off the
  // main thread); a folder that is a source already is read again instead.
  void addLocalFolder(const std::filesystem::path& folder);
  // Finds the folder (resolving its bookmark when it has no location yet),
  // marks whether it is there (on the volume it was found on) and, when it is,
  // syncs it.
  void readLocalFolder(std::int64_t sourceID);
  // Reads every folder.
  void refresh() override;
  // Reads each folder again once its time has come: network shares less often.
  void watch();
  void setLocalFolderMissing(std::int64_t sourceID, bool missing);
  // A failed sync marks the folder unreachable and, unless the folder is
  // simply gone or the network is away, is told once in an alert headed
  // `title`, again only after a sync of it succeeded. A sync that could not
  // read some subfolders says which, once for the same subfolders. Nothing is
  // left to say.
  bool syncEnded(std::int64_t sourceID, SourceKind kind, const std::string& title, std::exception_ptr error) override;
  // Stops its sync and removes the source with its photos and thumbnails (see
  // SourceRemoval); nothing in the folder itself is touched. The folder leaves
  // the list at once; when the index refuses to mark it, an alert says so and
  // the folder is back as a source.
  void disconnect(std::int64_t sourceID);
  // Writes of folder rows not answered yet (a folder being added).
  std::size_t pendingWrites() const { return writes_.running(); }
  // The connector of a folder found in this run; nothing for another one.
  std::shared_ptr<const SourceConnector> connector(std::int64_t sourceID) const override;

 private:
  LocalFolder* folder(std::int64_t sourceID);
  void resolveBookmark(LocalFolder& folder);
  // Stores a record for a folder that had none, then reads it; an alert when
  // it cannot be made.
  void confirmFolder(std::int64_t sourceID, const std::filesystem::path& location);
  void check();

  FeatureContext context_;
  const SourceStore* sources_;
  Dependencies dependencies_;
  std::vector<LocalFolder> folders_;
  // Where each folder was found in this run.
  std::map<std::int64_t, std::filesystem::path> locations_;
  // The bookmark of each folder with a location, checked at every read: an
  // unmounted share leaves an empty folder at the path.
  std::map<std::int64_t, FolderBookmark> bookmarks_;
  // Folders whose failed sync has been told; told again only after a success.
  std::set<std::int64_t> failures_;
  // The unread subfolders last told per folder.
  std::map<std::int64_t, std::vector<std::string>> unreadTold_;
  std::map<std::int64_t, Scheduler::Clock::time_point> lastRead_;
  TimerHandle watchTask_;
  // The folders being added, by path, until their rows are stored.
  std::set<std::string> adding_;
  // The folders whose new root is being stored; read once it is.
  std::set<std::int64_t> renewing_;
  // The writes of the folders' rows, one at a time in the order asked; last,
  // so that the running one ends before the rest goes.
  BackgroundTasks writes_{context_.executor, nullptr, 1};
};

}  // namespace pelvaro
