#include "SyncEngine/FaceScanner.h"

#include <algorithm>
#include <utility>

#include "PelvaroCore/FaceStore.h"
#include "Platform/Cancellation.h"
#include "Platform/Concurrency.h"

namespace pelvaro {

namespace {

FaceRecognizer scannerRecognizer() {
  FaceRecognizer recognizer;
  recognizer.suggestion = 0.42f;
  recognizer.margin = 0.05f;
  recognizer.grouping = 0.45f;
  recognizer.minimumQuality = 0.4;
  recognizer.samplesPerPerson = 300;
  return recognizer;
}

}  // namespace

FaceScanner::FaceScanner(FaceStore faces, FaceCropCache crops, std::shared_ptr<const FaceEmbedder> embedder,
                         std::int64_t concurrency, const FaceDetectionBackend* backend)
    : faces_(std::move(faces)),
      crops_(std::move(crops)),
      embedder_(std::move(embedder)),
      detector_(0.04, 0.3f, backend),
      recognizer_(scannerRecognizer()),
      concurrency_(std::max<std::int64_t>(concurrency, 1)) {}

void FaceScanner::run(const ConnectorProvider& connector, const ProgressCallback& onProgress, std::stop_token stop) {
  const FaceScanCounts counts = faces_.faceScanCounts();
  Progress progress{counts.done, counts.total, true};
  const auto report = [&](bool running) {
    progress.isRunning = running;
    if (onProgress) onProgress(progress);
  };
  report(true);
  try {
    recognize(true);
    throwIfCancelled(stop);
    const auto batchSize = static_cast<int>(std::min<std::int64_t>(concurrency_, 1 << 16) * 4);
    std::set<std::int64_t> failed;
    std::int64_t sinceFullPass = 0;
    std::int64_t sinceLightPass = 0;
    for (;;) {
      const std::vector<FaceScanItem> batch = faces_.pendingFaceScans(batchSize, failed);
      if (batch.empty()) break;
      const std::int64_t ok = scanBatch(batch, failed, connector, stop);
      progress.done += ok;
      progress.total = std::max(progress.total, progress.done);
      report(true);
      sinceFullPass += ok;
      sinceLightPass += ok;
      if (sinceFullPass >= fullPassInterval) {
        recognize(true);
        sinceFullPass = 0;
        sinceLightPass = 0;
      } else if (sinceLightPass >= lightPassInterval) {
        recognize(false);
        sinceLightPass = 0;
      }
      // A source that cannot be reached fails each of its photos once per run:
      // the run gives up only when failures pile up and nothing succeeds any more.
      if (ok == 0 && failed.size() > failureLimit) break;
      throwIfCancelled(stop);
    }
    recognize(true);
  } catch (...) {
    report(false);
    throw;
  }
  report(false);
}

// Scans the batch in a sliding window, adds the photos that failed to `failed`
// and returns how many were scanned. Throws CancellationError, before counting
// anything, when the run was stopped meanwhile.
std::int64_t FaceScanner::scanBatch(std::span<const FaceScanItem> batch, std::set<std::int64_t>& failed,
                                    const ConnectorProvider& connector, std::stop_token stop) {
  // Photos the window never started count as failed.
  std::vector<char> scanned(batch.size(), 0);
  runSlidingWindow(batch.size(), static_cast<std::size_t>(concurrency_), stop,
                   [&](std::size_t i) { scanned[i] = scanOne(batch[i], connector, stop); });
  throwIfCancelled(stop);
  std::int64_t ok = 0;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (scanned[i])
      ++ok;
    else
      failed.insert(batch[i].id);
  }
  return ok;
}

// One photo of a batch, on a worker thread: fetched and decoded outside the
// scanner's order, scanned in it. Every failure is this photo's alone.
bool FaceScanner::scanOne(const FaceScanItem& item, const ConnectorProvider& connector, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  try {
    const std::shared_ptr<const SourceConnector> source = connector(item.sourceID, stop);
    if (!source) return false;
    const Blob data = source->thumbnail(item.remoteID, ThumbnailSize::analysis, stop);
    const std::optional<RgbaImage> picture = image(data, item.rotation, scanPixelSize);
    if (!picture) return false;
    scanFaces(*picture, item.id);
    return true;
  } catch (...) {
    return false;
  }
}

void FaceScanner::recognize(bool full) {
  const std::lock_guard lock(serial_);
  recognizeLocked(full);
}

void FaceScanner::recognizeLocked(bool full) {
  const FaceSamples input = faces_.faceSamples();
  const FaceRecognizer::Result result = recognizer_.recognize(input.samples, input.rejected, minimumGroupSize, full);
  if (full)
    faces_.saveRecognition(result.suggestions, result.groups);
  else
    faces_.saveSuggestions(result.suggestions);
}

}  // namespace pelvaro
