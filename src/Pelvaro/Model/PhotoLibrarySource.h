#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Connectors/PhotoKitConnector.h"
#include "Connectors/PhotoLibraryWatcher.h"
#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"
#include "Pelvaro/Model/Source.h"
#include "Pelvaro/Model/SourceSyncs.h"

namespace pelvaro {

class SourceStore;

enum class PhotoLibraryProperty { access, photoSourceID };

// The system photo library as a source: the permission to read it, connecting
// it, and re-reading it 2 s after the last change it reports. Linux has no such
// library; its backend reports restricted access, and the views then say that
// there is none on this system.
class PhotoLibrarySource final : public Observable<PhotoLibraryProperty>, public Source {
 public:
  // In this order: not asked yet (or no source), refused, not possible, readable.
  enum class Access { notConnected, denied, restricted, connected };

  // The photo library's source row is made in `sources`; none when the index
  // could not be opened.
  PhotoLibrarySource(FeatureContext context, const SourceStore* sources, SourceSyncs& syncs,
                     std::shared_ptr<PhotoLibrary> library);
  // Stops and joins the access request and the watcher.
  ~PhotoLibrarySource();

  Access access() const { return access_; }
  const std::optional<std::int64_t>& photoSourceID() const { return photoSourceID_; }
  // Whether connecting can lead anywhere: not on a system without a photo library.
  bool canConnect() const;
  // Whether the views mention the library at all: where a backend exists, or
  // a source of it is recorded (from a backup, say).
  bool isOffered() const { return canConnect() || photoSourceID_.has_value(); }
  // Why the library is not read, for the views; nothing while it is or may be.
  std::optional<std::string> unavailableReason() const;

  bool serves(SourceKind kind) const override { return kind == SourceKind::photoKit; }
  // At launch: takes the first photo library row of the index, reads the
  // permission without asking and, when it is granted, watches and syncs the
  // library.
  void start(const std::vector<SourceAccount>& rows) override;
  bool isConnected() const override { return access_ == Access::connected; }
  // Reads the permission again and syncs the source when access is granted.
  void refresh() override;
  // Reads the permission; without a source and unless `force`, notConnected
  // without asking the system.
  void refreshAccess(bool force);
  // Asks for access (on a thread of its own: the system may show a prompt and
  // block), then records the source, watches and syncs it.
  void connectPhotos();
  // Watches the library for changes, once per run.
  void watch();
  std::shared_ptr<const SourceConnector> connector(std::int64_t sourceID) const override;
  // Failures are the library's to tell.
  bool syncEnded(std::int64_t, SourceKind, const std::string&, std::exception_ptr) override { return false; }

 private:
  // The source once access was granted and it is stored; nothing when refused.
  void accessAnswered(const std::optional<SourceAccount>& source);
  void libraryChanged();
  void runPhotoSync();

  FeatureContext context_;
  const SourceStore* sources_;
  SourceSyncs& syncs_;
  std::shared_ptr<const PhotoKitConnector> connector_;
  Access access_ = Access::notConnected;
  std::optional<std::int64_t> photoSourceID_;
  TimerHandle debounce_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The watcher outlives the thread that waits on it.
  std::unique_ptr<PhotoLibraryWatcher> watcher_;
  std::jthread watchTask_;
  // The question for access, on a thread of its own (it may wait for the user);
  // true until its answer is handed back.
  bool asking_ = false;
  BackgroundTasks accessRequests_{context_.executor, nullptr, 1};
};

}  // namespace pelvaro
