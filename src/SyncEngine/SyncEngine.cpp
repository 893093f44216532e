#include "SyncEngine/SyncEngine.h"

#include <algorithm>
#include <string_view>
#include <thread>

#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PhotoSimilarity.h"
#include "PelvaroCore/TextPositions.h"
#include "Platform/Cancellation.h"
#include "Platform/Concurrency.h"
#include "Platform/FileOperations.h"
#include "Platform/FreedMemory.h"
#include "Platform/ImageServices.h"

namespace pelvaro {

namespace {

constexpr std::size_t kPriorityLimit = 500;
constexpr int kPriorityLookInterval = 10;  // details batches between looks at the priority list
// Duplicate detection reads the whole index. Inside the phases it runs on a
// time interval, and at most a tenth of the time, so that its cost is spread
// over a sync of any size instead of paid every few batches.
constexpr auto kDuplicateSpacing = std::chrono::seconds(30);
constexpr int kDuplicateIdleShare = 10;
// A long full snapshot is applied in parts so that the first screen is filled
// while the rest is applied: the first part holds this many thumbnail batches
// (more than a screenful), each next part twice the last up to the largest.
// Few large parts keep the commits few: each one writes every index page its
// rows touched.
constexpr std::size_t kFirstPartBatches = 20;
constexpr std::size_t kLargestPart = 16'000;

std::size_t nextPartSize(std::size_t size) { return std::max(size, std::min(2 * size, kLargestPart)); }

// The items of a full snapshot in the order the grid shows them before their
// details are read: newest first, undated last. Applied in that order, the
// first part holds the top of the grid, and the parts after it add photos
// below it instead of pushing it away; the date indexes also grow at one end
// instead of at random places. Of a remote id listed twice the last listing
// counts, as in a snapshot applied whole.
std::vector<const RemoteItem*> inGridOrder(const ChangeBatch& snapshot) {
  std::vector<const RemoteItem*> items;
  items.reserve(snapshot.changes.size());
  TextPositions seen(snapshot.changes.size());
  for (auto change = snapshot.changes.rbegin(); change != snapshot.changes.rend(); ++change) {
    const RemoteItem* item = change->upsertedItem();
    if (seen.add(item->remoteID, items.size())) items.push_back(item);
  }
  std::ranges::reverse(items);
  const auto newerFirst = [](const RemoteItem* a, const RemoteItem* b) {
    if (a->capturedAt.has_value() != b->capturedAt.has_value()) return a->capturedAt.has_value();
    return a->capturedAt > b->capturedAt;
  };
  // A folder lists no dates at all: its listing is in order as it stands.
  if (!std::ranges::is_sorted(items, newerFirst)) std::ranges::stable_sort(items, newerFirst);
  return items;
}

// Thrown through a connector's listing when the source was removed or
// re-rooted while the parts of its snapshot were applied.
struct SourceReRooted {};

std::vector<std::int64_t> idsWith(const std::map<std::int64_t, bool>& flags, bool value) {
  std::vector<std::int64_t> ids;
  for (const auto& [id, flag] : flags)
    if (flag == value) ids.push_back(id);
  return ids;
}

}  // namespace

// What one sync call accumulates over all its rounds.
struct SyncEngine::Call {
  std::int64_t sourceID;
  const SourceConnector& connector;
  const ProgressCallback& onProgress;
  std::stop_token stop;
  Report report;
  Progress progress;

  void notify() const {
    if (onProgress) onProgress(progress);
  }
};

SyncEngine::SyncEngine(const AssetIndex& index, ThumbnailCache cache, std::int64_t maxConcurrentRequests,
                       std::int64_t thumbnailBatchSize, HashStep hashMissing)
    : index_(std::make_unique<const AssetIndex>(index)),
      cache_(std::move(cache)),
      maxConcurrentRequests_(std::max<std::int64_t>(1, maxConcurrentRequests)),
      thumbnailBatchSize_(std::max<std::int64_t>(1, thumbnailBatchSize)),
      hashMissing_(std::move(hashMissing)) {}

SyncEngine::~SyncEngine() = default;

SyncEngine::HashStep SyncEngine::similarityHashStep() {
  // A regrouping reads the whole index: after a round that wrote nothing it
  // reads, the series are as the last one left them.
  auto memo = std::make_shared<PhotoSimilarity::RegroupMemo>();
  return [memo](const AssetIndex& index, const ThumbnailCache& thumbnails) {
    PhotoSimilarity::hashMissing(thumbnails, index.database(), memo.get());
  };
}

std::optional<SyncEngine::Report> SyncEngine::sync(std::int64_t sourceID, const SourceConnector& connector,
                                                   const ProgressCallback& onProgress, std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    if (running_.contains(sourceID)) {
      wantsAnotherRound_.insert(sourceID);
      return std::nullopt;
    }
    running_.insert(sourceID);
  }
  // A call that ends by an error leaves both sets; a normal end disarms this.
  struct Release {
    SyncEngine& engine;
    std::int64_t id;
    bool armed = true;
    ~Release() {
      if (armed) engine.finish(id);
    }
  } release{*this, sourceID};

  Call call{sourceID, connector, onProgress, std::move(stop), {}, {}};
  index_->retryFailed(sourceID);
  while (true) {
    {
      std::lock_guard lock(mutex_);
      wantsAnotherRound_.erase(sourceID);
    }
    call.progress.phase = Phase::listing;
    call.notify();
    if (listAll(call) == Listing::rootChanged) continue;
    detectDuplicates();
    // What the listing (held whole for a folder) and the search for copies
    // held is free now: it goes back before the thumbnails are made.
    giveBackFreedMemory();
    thumbnailPhase(call);
    if (hashMissing_) hashMissing_(*index_, cache_);
    if (connector.providesDetails() && !wantsAnotherRound(sourceID)) {
      detailsPhase(call);
      detectDuplicates();
      // The details moved photos to their capture dates and revealed copies;
      // series grouped before them would stand until the next sync.
      if (hashMissing_) hashMissing_(*index_, cache_);
    }
    if (wantsAnotherRound(sourceID)) continue;
    giveBackFreedMemory();
    call.progress.phase = Phase::idle;
    call.notify();
    // Leaving `running` and looking for a late request must be one step, or a
    // request arriving in between would be lost.
    std::lock_guard lock(mutex_);
    if (wantsAnotherRound_.contains(sourceID)) continue;
    running_.erase(sourceID);
    release.armed = false;
    return call.report;
  }
}

SyncEngine::Listing SyncEngine::listAll(Call& call) {
  // Pages are applied only while the source still has the root this round lists:
  // a page of an old listing must not store its cursor over a new root's.
  const auto source = index_->source(call.sourceID);
  if (!source) throw CancellationError();
  const SourceStore::SourceRoot root{source->rootPath, source->rootFolderID};
  std::optional<std::string> cursor = index_->syncCursor(call.sourceID);
  while (true) {
    throwIfCancelled(call.stop);
    PartsGiven parts;
    std::optional<ChangeBatch> listed;
    try {
      listed = call.connector.changesInParts(
          cursor, call.stop, [&](SourceConnector::ListingPart part) { applyPart(call, std::move(part), root, parts); });
    } catch (const SourceReRooted&) {
      return Listing::rootChanged;
    }
    const ChangeBatch& page = *listed;
    std::optional<SourceStore::ApplyResult> result;
    if (page.isFullSnapshot && (parts.given || isLongSnapshot(page)))
      result = applyInParts(call, page, root, std::move(parts));
    else if (!page.isFullSnapshot && parts.changesGiven)
      result = index_->finishChanges(page, call.sourceID, root, std::move(parts.heldDeletions));
    else
      result = index_->applyIfRootUnchanged(page, call.sourceID, root);
    if (!result) return Listing::rootChanged;
    cache_.remove(result->deletedAssetIDs);
    call.report.upserted += result->upserted;
    call.report.deleted += static_cast<std::int64_t>(result->deletedAssetIDs.size());
    if (page.isFullSnapshot) call.report.unreadFolders = page.unreadFolders;
    call.progress.discovered += static_cast<std::int64_t>(page.changes.size());
    call.notify();
    if (!page.hasMore) return Listing::done;
    cursor = page.cursor;
  }
}

bool SyncEngine::isLongSnapshot(const ChangeBatch& page) const {
  return page.isFullSnapshot && page.changes.size() > firstPartSize() &&
         std::ranges::all_of(page.changes, [](const RemoteChange& change) { return change.upsertedItem(); });
}

std::size_t SyncEngine::firstPartSize() const {
  return static_cast<std::size_t>(thumbnailBatchSize_) * kFirstPartBatches;
}

void SyncEngine::applyPart(Call& call, SourceConnector::ListingPart part, const SourceStore::SourceRoot& root,
                           PartsGiven& parts) {
  throwIfCancelled(call.stop);
  const auto count = static_cast<std::int64_t>(part.changes.size());
  const bool firstPart = !parts.given && !parts.changesGiven;
  if (part.ofSnapshot) {
    // A listing of changes that turned into a full one: the snapshot's end
    // deletes what it does not list, whatever the changes held.
    parts.changesGiven = false;
    parts.heldDeletions.clear();
    const ChangeBatch batch(std::move(part.changes), {}, false, true);
    const auto rows = index_->applySnapshotPart(inGridOrder(batch), call.sourceID, root);
    if (!rows) throw SourceReRooted();
    parts.rows.insert(parts.rows.end(), rows->begin(), rows->end());
    call.report.upserted += count;
    parts.given = true;
  } else {
    const auto upserts = index_->applyChangesPart(part.changes, call.sourceID, root, parts.heldDeletions);
    if (!upserts) throw SourceReRooted();
    call.report.upserted += *upserts;
    parts.changesGiven = true;
  }
  call.progress.discovered += count;
  call.notify();
  // The first screen is made while the rest of the listing arrives.
  if (const auto screen = screenWaiting(call.sourceID, firstPart); !screen.empty()) fetchScreen(call, screen);
}

std::optional<SourceStore::ApplyResult> SyncEngine::applyInParts(Call& call, const ChangeBatch& snapshot,
                                                                 const SourceStore::SourceRoot& root,
                                                                 PartsGiven parts) {
  const auto items = inGridOrder(snapshot);
  std::vector<std::int64_t> listedRows = std::move(parts.rows);
  listedRows.reserve(listedRows.size() + items.size());
  // A re-read finds most photos as they were: one pass finds those, instead of
  // one look-up per photo.
  auto unchanged = index_->unchangedRows(items, call.sourceID);
  std::size_t partSize = firstPartSize();
  for (std::size_t start = 0; start < items.size(); start += partSize, partSize = nextPartSize(partSize)) {
    throwIfCancelled(call.stop);
    const auto part = std::span(items).subspan(start, std::min(partSize, items.size() - start));
    const auto rows = index_->applySnapshotPart(part, call.sourceID, root, &unchanged, start);
    if (!rows) return std::nullopt;
    listedRows.insert(listedRows.end(), rows->begin(), rows->end());
    // The first screen is made while the rest of the listing is applied.
    if (const auto batch = screenWaiting(call.sourceID, start == 0 && !parts.given); !batch.empty())
      fetchScreen(call, batch);
  }
  throwIfCancelled(call.stop);
  auto deleted =
      index_->finishSnapshot(std::move(listedRows), snapshot.cursor, call.sourceID, root, snapshot.unreadFolders);
  if (!deleted) return std::nullopt;
  return SourceStore::ApplyResult{static_cast<std::int64_t>(snapshot.changes.size()), std::move(*deleted)};
}

std::vector<SourceStore::PendingAsset> SyncEngine::screenWaiting(std::int64_t sourceID, bool firstPart) const {
  const int batchSize = static_cast<int>(thumbnailBatchSize_);
  const auto onScreen = priority();
  if (!onScreen.empty()) return index_->pendingAssetsAmong(sourceID, onScreen, batchSize);
  // Before the screen has reported, the top of the queue is the top of the grid.
  return firstPart ? index_->pendingAssets(sourceID, batchSize) : std::vector<SourceStore::PendingAsset>{};
}

void SyncEngine::fetchScreen(Call& call, std::span<const SourceStore::PendingAsset> batch) {
  DetailsByID details;
  const auto thumbnails = fetchThumbnails(batch, call.connector, call.stop, &details);
  index_->applyDetails(details);
  recordThumbnails(call, thumbnails);
}

void SyncEngine::recordThumbnails(Call& call, const Thumbnails& thumbnails) {
  const auto stored = idsWith(thumbnails.outcomes, true);
  const auto failed = idsWith(thumbnails.outcomes, false);
  index_->setState(AnalysisState::thumbnailed, stored);
  index_->setState(AnalysisState::failed, failed);
  call.report.thumbnailed += static_cast<std::int64_t>(stored.size());
  call.report.failed += static_cast<std::int64_t>(failed.size());
  auto& progress = call.progress;
  progress.thumbnailsDone += static_cast<std::int64_t>(thumbnails.outcomes.size());
  progress.failed += static_cast<std::int64_t>(failed.size());
  progress.thumbnailsTotal = std::max(progress.thumbnailsTotal, progress.thumbnailsDone);
  call.notify();
  if (thumbnails.diskFull) std::rethrow_exception(thumbnails.diskFull);
}

void SyncEngine::thumbnailPhase(Call& call) {
  const auto id = call.sourceID;
  const int batchSize = static_cast<int>(thumbnailBatchSize_);
  auto& progress = call.progress;
  progress.phase = Phase::thumbnails;
  const auto assetCount = index_->assetCount(id);
  progress.thumbnailsTotal = assetCount;
  progress.thumbnailsDone = assetCount - index_->pendingCount(id);
  const bool providesDetails = call.connector.providesDetails();
  if (providesDetails) {
    progress.detailsTotal = assetCount;
    progress.detailsDone = assetCount - index_->countNeedingDetails(id);
  }
  call.notify();

  while (true) {
    throwIfCancelled(call.stop);
    const auto onScreen = priority();
    auto batch = index_->pendingAssetsAmong(id, onScreen, batchSize);
    if (static_cast<int>(batch.size()) < batchSize) {
      for (auto& candidate : index_->pendingAssets(id, batchSize)) {
        if (static_cast<int>(batch.size()) >= batchSize) break;
        const bool chosen =
            std::any_of(batch.begin(), batch.end(), [&](const auto& p) { return p.id == candidate.id; });
        if (!chosen) batch.push_back(std::move(candidate));
      }
    }
    if (batch.empty()) return;
    // Details of other photos are read beside the thumbnails once the screen
    // is known. Before that the queue runs in the grid's own order: dated in
    // the same batch, the photos at the top of the grid would move away before
    // they are drawn. The batch's own photos are left out: a connector that
    // reads a photo to make its thumbnail dates it from the same bytes.
    const auto detailsBatch = providesDetails && !onScreen.empty() ? detailsBesides(id, onScreen, batch, batchSize)
                                                                   : std::vector<SourceStore::PendingAsset>{};

    DetailsByID details;
    DetailsByID detailsOfThumbnails;
    Thumbnails thumbnails;
    runBeside([&] { details = fetchDetails(detailsBatch, call.connector, call.stop); },
              [&] { thumbnails = fetchThumbnails(batch, call.connector, call.stop, &detailsOfThumbnails); });
    details.merge(detailsOfThumbnails);

    index_->applyDetails(details);
    progress.detailsDone += static_cast<std::int64_t>(details.size());
    if (providesDetails) detectDuplicatesIfDue();
    recordThumbnails(call, thumbnails);

    if (thumbnails.outcomes.empty()) {
      throwIfCancelled(call.stop);
      return;
    }
  }
}

void SyncEngine::detailsPhase(Call& call) {
  const auto id = call.sourceID;
  const int batchSize = static_cast<int>(thumbnailBatchSize_);
  auto& progress = call.progress;
  progress.phase = Phase::details;
  const auto assetCount = index_->assetCount(id);
  progress.detailsTotal = assetCount;
  progress.detailsDone = assetCount - index_->countNeedingDetails(id);
  call.notify();

  for (int batchNumber = 0;;) {
    if (wantsAnotherRound(id)) return;
    throwIfCancelled(call.stop);
    if (batchNumber > 0 && batchNumber % kPriorityLookInterval == 0 &&
        !index_->pendingAssetsAmong(id, priority(), 1).empty())
      return;
    const auto batch = index_->assetsNeedingDetails(id, batchSize);
    if (batch.empty()) return;
    const auto details = fetchDetails(batch, call.connector, call.stop);
    index_->applyDetails(details);
    progress.detailsDone += static_cast<std::int64_t>(details.size());
    call.notify();
    ++batchNumber;
    if (details.empty()) {
      throwIfCancelled(call.stop);
      return;
    }
    detectDuplicatesIfDue();
  }
}

std::vector<SourceStore::PendingAsset> SyncEngine::detailsBesides(
    std::int64_t sourceID, std::span<const std::int64_t> onScreen,
    std::span<const SourceStore::PendingAsset> thumbnailBatch, int limit) const {
  // A photo is dated by its file until its details are read; dated then, the
  // photos on screen would move away from where the user looks as soon as
  // their thumbnails arrive, and the cells that take their place would wait for
  // theirs. They are dated in the details phase, when every photo has its
  // thumbnail, or once they leave the screen.
  std::set<std::int64_t> skipped(onScreen.begin(), onScreen.end());
  for (const auto& photo : thumbnailBatch) skipped.insert(photo.id);
  auto batch = index_->assetsNeedingDetails(sourceID, limit + static_cast<int>(skipped.size()));
  std::erase_if(batch, [&](const SourceStore::PendingAsset& photo) { return skipped.contains(photo.id); });
  if (batch.size() > static_cast<std::size_t>(limit)) batch.resize(static_cast<std::size_t>(limit));
  return batch;
}

void SyncEngine::detectDuplicates() {
  const auto started = std::chrono::steady_clock::now();
  index_->detectDuplicates();
  const auto took = std::chrono::steady_clock::now() - started;
  std::lock_guard lock(mutex_);
  duplicatesDue_ =
      started + std::max<std::chrono::steady_clock::duration>(kDuplicateSpacing, kDuplicateIdleShare * took);
}

void SyncEngine::detectDuplicatesIfDue() {
  {
    std::lock_guard lock(mutex_);
    if (std::chrono::steady_clock::now() < duplicatesDue_) return;
  }
  detectDuplicates();
}

SyncEngine::Thumbnails SyncEngine::fetchThumbnails(std::span<const SourceStore::PendingAsset> batch,
                                                   const SourceConnector& connector, std::stop_token stop,
                                                   DetailsByID* details) const {
  std::mutex mutex;
  Thumbnails result;
  runSlidingWindow(batch.size(), static_cast<std::size_t>(maxConcurrentRequests_), stop, [&](std::size_t i) {
    const auto& photo = batch[i];
    std::optional<bool> outcome;
    std::optional<std::optional<RemoteDetails>> read;
    try {
      auto fetched = connector.thumbnailWithDetails(photo.remoteID, ThumbnailSize::grid, stop);
      // One the grid would refuse to decode is not kept: it stays to be fetched again.
      outcome = ImageServices::passesDecodeLimits(fetched.jpeg);
      if (*outcome) {
        cache_.store(fetched.jpeg, photo.id);
        if (fetched.detailsRead) read = std::move(fetched.details);
      }
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
      if (files::isDiskFull(error)) {
        outcome.reset();
        std::lock_guard lock(mutex);
        if (!result.diskFull) result.diskFull = std::current_exception();
      } else {
        outcome = false;
      }
    } catch (...) {
      outcome = false;
    }
    std::lock_guard lock(mutex);
    if (outcome) result.outcomes[photo.id] = *outcome;
    if (read && details) (*details)[photo.id] = std::move(*read);
  });
  return result;
}

SyncEngine::DetailsByID SyncEngine::fetchDetails(std::span<const SourceStore::PendingAsset> batch,
                                                 const SourceConnector& connector, std::stop_token stop) const {
  std::mutex mutex;
  DetailsByID result;
  runSlidingWindow(batch.size(), static_cast<std::size_t>(maxConcurrentRequests_), stop, [&](std::size_t i) {
    const auto& photo = batch[i];
    try {
      auto details = connector.details(photo.remoteID, photo.path, stop);
      std::lock_guard lock(mutex);
      result[photo.id] = std::move(details);
    } catch (...) {
      // A failed request leaves the photo unchecked, to be asked again later.
    }
  });
  return result;
}

void SyncEngine::setPriority(std::span<const std::int64_t> ids) {
  const auto kept = ids.size() > kPriorityLimit ? ids.first(kPriorityLimit) : ids;
  std::lock_guard lock(mutex_);
  priority_.assign(kept.begin(), kept.end());
}

std::vector<std::int64_t> SyncEngine::priority() const {
  std::lock_guard lock(mutex_);
  return priority_;
}

bool SyncEngine::wantsAnotherRound(std::int64_t sourceID) const {
  std::lock_guard lock(mutex_);
  return wantsAnotherRound_.contains(sourceID);
}

void SyncEngine::finish(std::int64_t sourceID) {
  std::lock_guard lock(mutex_);
  running_.erase(sourceID);
  wantsAnotherRound_.erase(sourceID);
}

}  // namespace pelvaro
