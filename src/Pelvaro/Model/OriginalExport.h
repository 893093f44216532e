#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Connectors/SourceConnector.h"
#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/DesktopServices.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"
#include "Pelvaro/Model/SidebarModel.h"
#include "Pelvaro/Model/TimelineModel.h"

namespace pelvaro {

class AlbumStore;
class TimelineQueries;

enum class OriginalExportProperty { activity };

// Copies the originals of photos into a new folder the user places: all photos
// of a person or of a gallery (numbered in the gallery's order), or given
// photos (named by capture date). One export runs at a time, off the main
// thread; `activity` tells its progress, and it can be cancelled between two
// photos. The index is only read, off the main thread like the copying; a
// failed read is told in an alert. Photos whose original cannot be fetched are
// told in one alert at the end; a folder or copy failure ends the run. A source
// whose service refuses the sign-in is asked no further, and the alert asks to
// sign in again.
class OriginalExport final : public Observable<OriginalExportProperty> {
 public:
  struct Dependencies {
    SidebarModel& sidebar;
    TimelineModel& timeline;
    std::function<std::shared_ptr<const SourceConnector>(std::int64_t sourceID)> connector;
    // Nothing: no folder can be chosen, so nothing is exported.
    DesktopServices* desktop = nullptr;
    // Count texts ("1.234 Fotos") are grouped as this locale writes numbers.
    std::string localeID;
    // The zone of the capture dates in file names.
    std::string timeZoneID;
    // Today, for the default folder name.
    std::function<Date()> now;
    // Whether a backup is written or checked, or waits for its restore to be
    // confirmed (which restarts the application): no export starts meanwhile.
    std::function<bool()> backupBusy = nullptr;
    // On the main thread at the end: the service of a source of this kind
    // refused its sign-in during the export.
    std::function<void(SourceKind)> signInRefused = nullptr;
  };

  // The index's stores the photos are read from; none when the index could not
  // be opened.
  struct Stores {
    const TimelineQueries* timeline = nullptr;  // a person's photos, the selection's
    const AlbumStore* albums = nullptr;         // a gallery's, in its order
  };

  OriginalExport(FeatureContext context, Stores stores, Dependencies dependencies);

  // Each reads its photos off the main thread, then asks for the folder; nothing
  // happens while an export runs or when there is nothing to export.
  void exportPerson(std::int64_t personID);
  void exportGallery(std::int64_t albumID);
  void exportFiltered(const std::vector<std::int64_t>& assetIDs);
  // Ends the running export after the photo being copied; what is copied stays.
  void cancel();

  // The running export's text: "Export wird vorbereitet …", then
  // "Export: <p> von <n> …". Nothing when none runs.
  const std::optional<std::string>& activity() const { return activity_; }
  // Reads and the export's run that have not answered yet.
  std::size_t runningTasks() const { return tasks_.running(); }

  // The names of the copies. `given` holds the names given so far in the run,
  // compared without regard to case; a clash gets "-2", "-3", … before the
  // extension. Names never exceed 255 bytes.
  static std::string numberedExportName(std::int64_t position, std::int64_t total, const std::string& sourceName,
                                        const std::vector<std::string>& given);
  static std::string datedExportName(std::optional<Date> capturedAt, const std::string& sourceName,
                                     const std::vector<std::string>& given, const std::string& timeZoneID);
  // The export folder inside `parent`: the name made safe ("/" and ":" become
  // "-"), numbered " 2", " 3", … while something of that name exists.
  static std::filesystem::path exportFolder(const std::filesystem::path& parent, const std::string& name);

 private:
  // Runs `read` on the index off the main thread and hands a non-empty answer
  // to `then` on it; a failed read becomes the alert.
  void readPhotos(std::function<std::vector<Asset>()> read, std::function<void(std::vector<Asset>)> then);
  void start(const std::string& folderName, const std::string& title, const std::string& message,
             std::vector<Asset> photos, bool numbered);
  void setActivity(std::optional<std::string> activity);

  FeatureContext context_;
  Stores stores_;
  Dependencies dependencies_;
  std::optional<std::string> activity_;
  std::optional<std::stop_source> running_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  BackgroundTasks tasks_;
};

}  // namespace pelvaro
