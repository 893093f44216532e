#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Connectors/SourceConnector.h"
#include "PelvaroCore/SourceStore.h"
#include "PelvaroCore/ThumbnailCache.h"

namespace pelvaro {

class AssetIndex;

// Brings photo sources into the index: lists changes since the stored cursor,
// applies them, fetches grid thumbnails of pending photos and, where the
// connector provides them, photo details, and reports progress. One engine
// serves the syncs of all sources at once, one call per source; each call runs
// on its caller's thread and blocks until it is done. Connector requests run on
// worker threads in windows of `maxConcurrentRequests`.
class SyncEngine {
 public:
  enum class Phase { idle, listing, thumbnails, details };

  struct Progress {
    Phase phase = Phase::idle;
    std::int64_t discovered = 0;  // changes reported by the connector, upserts and deletions alike
    std::int64_t thumbnailsDone = 0;
    std::int64_t thumbnailsTotal = 0;
    std::int64_t failed = 0;
    std::int64_t detailsDone = 0;
    std::int64_t detailsTotal = 0;
    friend bool operator==(const Progress&, const Progress&) = default;
  };

  struct Report {
    std::int64_t upserted = 0;
    std::int64_t deleted = 0;
    std::int64_t thumbnailed = 0;
    std::int64_t failed = 0;
    // The folders the last full listing could not read (ChangeBatch).
    std::vector<std::string> unreadFolders;
    friend bool operator==(const Report&, const Report&) = default;
  };

  using ProgressCallback = std::function<void(const Progress&)>;
  // Computes the missing similarity hashes after the thumbnail phase.
  using HashStep = std::function<void(const AssetIndex&, const ThumbnailCache&)>;
  // The application's hash step: difference hashes of the new grid thumbnails,
  // then the similar-photo series regrouped unless nothing they are made of
  // was written since the step's last regrouping.
  static HashStep similarityHashStep();

  // Counts below 1 become 1.
  SyncEngine(const AssetIndex& index, ThumbnailCache cache, std::int64_t maxConcurrentRequests,
             std::int64_t thumbnailBatchSize, HashStep hashMissing = {});
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // One sync of a source. Returns nothing at once when a sync of the source is
  // running already; that sync then runs exactly one more round. Throws what
  // the index or the listing throw, and CancellationError when `stop` is
  // requested. The callback runs on the calling thread and must only hand on.
  std::optional<Report> sync(std::int64_t sourceID, const SourceConnector& connector,
                             const ProgressCallback& onProgress, std::stop_token stop);

  // The photos whose thumbnails come first (the cells on screen), in order; only
  // the first 500 are kept. An empty list clears it.
  void setPriority(std::span<const std::int64_t> ids);

  std::vector<std::int64_t> priority() const;
  std::int64_t maxConcurrentRequests() const { return maxConcurrentRequests_; }
  std::int64_t thumbnailBatchSize() const { return thumbnailBatchSize_; }

  using DetailsByID = std::map<std::int64_t, std::optional<RemoteDetails>>;
  // What became of a batch of thumbnails: asset id → stored (true) or failed
  // (false). A cancelled request has no entry, nor has a photo whose thumbnail
  // found the disk full: that is no fault of the photo, which stays pending,
  // and `diskFull` is the failure, which ends the sync once the batch is
  // recorded.
  struct Thumbnails {
    std::map<std::int64_t, bool> outcomes;
    std::exception_ptr diskFull;
  };
  // The two windowed fetchers; neither throws. `details`, when given, receives
  // the details of the stored thumbnails that came with them. Details: asset
  // id → what the connector found; a failed or cancelled request has no entry.
  Thumbnails fetchThumbnails(std::span<const SourceStore::PendingAsset> batch, const SourceConnector& connector,
                             std::stop_token stop, DetailsByID* details = nullptr) const;
  DetailsByID fetchDetails(std::span<const SourceStore::PendingAsset> batch, const SourceConnector& connector,
                           std::stop_token stop) const;

 private:
  struct Call;
  enum class Listing { done, rootChanged };

  // What a connector handed over of one listing before its end: parts of a
  // full snapshot, or parts of a listing of changes, whose deletions wait.
  struct PartsGiven {
    bool given = false;
    std::vector<std::int64_t> rows;  // of the snapshot's photos listed so far
    bool changesGiven = false;
    SourceStore::HeldDeletions heldDeletions;
  };

  Listing listAll(Call& call);
  // A full snapshot longer than the first part is applied in parts, with the
  // thumbnails of the screen made between them; nothing when the source was
  // re-rooted meanwhile. So is one whose connector handed parts over before
  // its end: each part as it comes (applyPart), the rest with the end. A
  // listing of changes handed over in parts ends with finishChanges.
  bool isLongSnapshot(const ChangeBatch& page) const;
  std::size_t firstPartSize() const;
  void applyPart(Call& call, SourceConnector::ListingPart part, const SourceStore::SourceRoot& root, PartsGiven& parts);
  std::optional<SourceStore::ApplyResult> applyInParts(Call& call, const ChangeBatch& snapshot,
                                                       const SourceStore::SourceRoot& root, PartsGiven parts);
  // The photos on screen still waiting for thumbnails, or before the screen is
  // known the top of the queue after the first part.
  std::vector<SourceStore::PendingAsset> screenWaiting(std::int64_t sourceID, bool firstPart) const;
  // Stores the states of fetched thumbnails and counts them; then throws the
  // batch's full disk, if it found one.
  void recordThumbnails(Call& call, const Thumbnails& thumbnails);
  // Thumbnails (and the details they bring) of photos on screen between the
  // parts of a long snapshot.
  void fetchScreen(Call& call, std::span<const SourceStore::PendingAsset> batch);
  void thumbnailPhase(Call& call);
  void detailsPhase(Call& call);
  std::vector<SourceStore::PendingAsset> detailsBesides(std::int64_t sourceID, std::span<const std::int64_t> onScreen,
                                                        std::span<const SourceStore::PendingAsset> thumbnailBatch,
                                                        int limit) const;
  // Runs duplicate detection over the whole index; the IfDue form only once
  // its interval since the last run has passed.
  void detectDuplicates();
  void detectDuplicatesIfDue();
  bool wantsAnotherRound(std::int64_t sourceID) const;
  void finish(std::int64_t sourceID);

  // Its sources and duplicates, and the whole of it for the hash step.
  std::unique_ptr<const AssetIndex> index_;
  ThumbnailCache cache_;
  std::int64_t maxConcurrentRequests_;
  std::int64_t thumbnailBatchSize_;
  HashStep hashMissing_;

  // Guards the four fields below; the index and the cache guard themselves.
  mutable std::mutex mutex_;
  std::set<std::int64_t> running_;
  std::vector<std::int64_t> priority_;
  std::set<std::int64_t> wantsAnotherRound_;
  std::chrono::steady_clock::time_point duplicatesDue_{};
};

}  // namespace pelvaro
