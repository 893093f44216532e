/*
 * Connects the system photo library as one source and keeps it synced. The source's row id and the
 * system's authorization together give the access state, so the id has to be set before the access
 * is refreshed. A sync is started at launch, on refresh, after access was granted, and after
 * changes in the library have settled. Changes are awaited on a thread of their own, which only
 * posts to the main thread; state is changed there, and the posted tasks check `alive_` before
 * they touch this object.
 */
#include "Pelvaro/Model/PhotoLibrarySource.h"

#include <algorithm>

#include "Pelvaro/Model/ErrorMessages.h"
#include "PelvaroCore/SourceStore.h"

namespace pelvaro {

namespace {

constexpr auto kDebounce = std::chrono::seconds(2);
constexpr const char* kLibraryReadTitle = "Die Fotos-Mediathek ließ sich nicht lesen";

// Permission alone does not make a connection: authorized without a source row reads as not
// connected, with one as connected. Limited access counts like full access.
PhotoLibrarySource::Access accessFor(PhotoLibraryAuthorizationStatus status, bool hasSource) {
  using Access = PhotoLibrarySource::Access;
  switch (status) {
    case PhotoLibraryAuthorizationStatus::notDetermined:
      return Access::notConnected;
    case PhotoLibraryAuthorizationStatus::restricted:
      return Access::restricted;
    case PhotoLibraryAuthorizationStatus::denied:
      return Access::denied;
    case PhotoLibraryAuthorizationStatus::authorized:
    case PhotoLibraryAuthorizationStatus::limited:
      return hasSource ? Access::connected : Access::notConnected;
  }
  // A value of a newer platform: not granted.
  return Access::denied;
}

}  // namespace

PhotoLibrarySource::PhotoLibrarySource(FeatureContext context, const SourceStore* sources, SourceSyncs& syncs,
                                       std::shared_ptr<PhotoLibrary> library)
    : context_(std::move(context)),
      sources_(sources),
      syncs_(syncs),
      connector_(std::make_shared<PhotoKitConnector>(std::move(library))) {}

PhotoLibrarySource::~PhotoLibrarySource() {
  *alive_ = false;
  // Assigning an empty thread requests a stop and joins the old one. This must happen while
  // `watcher_` still exists, since the thread uses it through a plain pointer.
  watchTask_ = {};
}

// Asks the system at the time of the call, while `access_` holds what was last recorded. A denied
// access still counts as connectable.
bool PhotoLibrarySource::canConnect() const {
  return connector_->authorizationStatus() != PhotoLibraryAuthorizationStatus::restricted;
}

std::optional<std::string> PhotoLibrarySource::unavailableReason() const {
  // Before anything was recorded the access reads "not connected", also where
  // there is no library at all.
  if (access_ == Access::notConnected && !canConnect())
    return "Auf diesem System gibt es keine Fotos-Mediathek, die Pelvaro lesen kann.";
  switch (access_) {
    case Access::restricted:
      return "Auf diesem System gibt es keine Fotos-Mediathek, die Pelvaro lesen kann.";
    case Access::denied:
      return "Pelvaro darf die Fotos-Mediathek nicht lesen.";
    case Access::notConnected:
    case Access::connected:
      break;
  }
  return std::nullopt;
}

void PhotoLibrarySource::start(const std::vector<SourceAccount>& rows) {
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [](const SourceAccount& r) { return r.kind == SourceKind::photoKit && r.id; });
  assign(photoSourceID_, row == rows.end() ? std::nullopt : row->id, Property::photoSourceID);
  // Needs `photoSourceID_` from the line above; without a row the result is "not connected" and
  // nothing is watched or synced.
  refreshAccess(false);
  if (access_ != Access::connected) return;
  watch();
  runPhotoSync();
}

void PhotoLibrarySource::refresh() {
  // Access can be granted or withdrawn in the system's settings while the app runs, so it is read
  // again before a sync.
  refreshAccess(false);
  if (access_ == Access::connected) runPhotoSync();
}

std::shared_ptr<const SourceConnector> PhotoLibrarySource::connector(std::int64_t sourceID) const {
  // An empty id equals no number, so before the library is connected this answers null for any
  // source.
  if (photoSourceID_ != sourceID) return nullptr;
  return connector_;
}

// Without a row the system is asked only when `force` is set. With access denied and no row,
// `force` gives "denied", otherwise the state stays "not connected".
void PhotoLibrarySource::refreshAccess(bool force) {
  const auto access = !photoSourceID_ && !force
                          ? Access::notConnected
                          : accessFor(connector_->authorizationStatus(), photoSourceID_.has_value());
  assign(access_, access, Property::access);
}

void PhotoLibrarySource::connectPhotos() {
  // One question at a time; the answer comes back to the main thread.
  if (!sources_ || asking_) return;
  asking_ = true;
  // The request runs off the main thread because it returns only with the answer. Each
  // continuation clears `asking_`; a path that left it set would block all later attempts.
  accessRequests_.run([this, connector = connector_,
                       store = *sources_](std::stop_token) -> BackgroundTasks::Continuation {
    // A refusal creates no row, so an empty source stands for it.
    if (!connector->requestAccess()) return [this] { accessAnswered(std::nullopt); };
    try {
      return
          [this, source = store.findOrCreateSource(SourceKind::photoKit, "iCloud-Fotos")] { accessAnswered(source); };
    } catch (const std::exception& error) {
      return [this, message = failureMessage(error, "PhotoLibrary")] {
        asking_ = false;
        context_.showAlert("Die Fotos-Mediathek ließ sich nicht einbinden", message);
      };
    }
  });
}

void PhotoLibrarySource::accessAnswered(const std::optional<SourceAccount>& source) {
  asking_ = false;
  if (!source) {
    // There is no row yet, so only a forced read can show that access was denied.
    refreshAccess(true);
    return;
  }
  // The id comes first, or the refresh would report "not connected" despite the granted access.
  assign(photoSourceID_, source->id, Property::photoSourceID);
  refreshAccess(false);
  watch();
  runPhotoSync();
}

void PhotoLibrarySource::watch() {
  // Both `start` and a later connection come through here; a second call keeps the running watcher
  // and its thread.
  if (watcher_) return;
  watcher_ = std::make_unique<PhotoLibraryWatcher>(connector_->library());
  std::weak_ptr<bool> alive = alive_;
  watchTask_ =
      std::jthread([this, alive, watcher = watcher_.get(), &executor = context_.executor](std::stop_token stop) {
        // Waits for the next change and ends once a stop is requested.
        while (watcher->nextChange(stop)) {
          // Runs on the main thread, where this object may be gone by then: an expired token or a
          // false flag drops the change.
          executor.post([this, alive] {
            if (auto token = alive.lock(); token && *token) libraryChanged();
          });
        }
      });
}

// Changes at 0, 1 and 1.5 seconds lead to a single sync at 3.5 seconds.
void PhotoLibrarySource::libraryChanged() {
  // Each change replaces the pending re-read: a burst gives one sync, 2 s after its last change.
  debounce_ = context_.scheduler.schedule(kDebounce, [this] { runPhotoSync(); });
}

void PhotoLibrarySource::runPhotoSync() {
  // Without a row there is no source to sync, and the call does nothing.
  if (photoSourceID_) syncs_.runSync(*photoSourceID_, connector_, kLibraryReadTitle);
}

}  // namespace pelvaro
