#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <vector>

#include "Connectors/SourceConnector.h"
#include "FaceKit/FaceDetector.h"
#include "FaceKit/FaceEmbedder.h"
#include "FaceKit/FaceRecognizer.h"
#include "PelvaroCore/FaceCropCache.h"
#include "PelvaroCore/FaceStore.h"
#include "Platform/RgbaImage.h"

namespace pelvaro {

// Finds the faces on the thumbnailed photos of the index, stores them with an
// embedding and a crop each, and keeps the recognition results (suggested
// persons, groups of unknown faces) up to date.
//
// The scanner does one thing at a time: recognition passes and the faces of one
// image (detection, alignment, embedding, storing) never overlap, whoever asks
// for them. A run fetches and decodes photos on `concurrency` worker threads
// outside that order, so while a run waits for photos, recognize() and
// scanFaces() from elsewhere get their turn between two images. All calls block
// until done; none may come from the main thread.
class FaceScanner {
 public:
  struct Progress {
    std::int64_t done = 0;   // photos scanned
    std::int64_t total = 0;  // photos to scan in all, never below done
    bool isRunning = false;  // false only in the last report of a run
    friend bool operator==(const Progress&, const Progress&) = default;
  };

  // Called on the thread of run(); it must only hand the value on.
  using ProgressCallback = std::function<void(const Progress&)>;
  // The connector of a source, or nothing when the source cannot be reached now.
  // Called on the run's worker threads, up to `concurrency` at once; `stop` is
  // the run's.
  using ConnectorProvider =
      std::function<std::shared_ptr<const SourceConnector>(std::int64_t sourceID, std::stop_token stop)>;

  // The largest side photos are decoded to for scanning.
  static constexpr int scanPixelSize = 1600;
  // Recognition passes during a run: a full one after this many photos scanned
  // since the last full pass, a light one (suggestions only) after this many
  // since the last pass of either kind.
  static constexpr std::int64_t fullPassInterval = 300;
  static constexpr std::int64_t lightPassInterval = 100;
  // A run gives up once more photos than this failed and a whole batch failed.
  static constexpr std::size_t failureLimit = 500;
  // Fewer unknown faces than this form no group.
  static constexpr int minimumGroupSize = 3;

  // `embedder` may be null: faces are then stored without embeddings and take no
  // part in recognition. `concurrency` below 2 becomes 1; the application passes
  // 2. `backend` replaces the process-wide dlib detector (tests).
  FaceScanner(FaceStore faces, FaceCropCache crops, std::shared_ptr<const FaceEmbedder> embedder,
              std::int64_t concurrency, const FaceDetectionBackend* backend = nullptr);

  FaceScanner(const FaceScanner&) = delete;
  FaceScanner& operator=(const FaceScanner&) = delete;

  // Scans every photo that waits for it (thumbnailed, not hidden, no copy, not
  // scanned), newest first, in batches of 4 × concurrency, with a full
  // recognition pass before the first batch and at the end, and the passes
  // between batches described above. A photo that cannot be fetched, decoded or
  // scanned stays unscanned for the next run. Reports (done, total, running) at
  // the start, after every batch and once more with running false at the end.
  // Throws the errors of the index and CancellationError when `stop` is
  // requested (checked after every batch; photos not yet started are skipped);
  // before throwing it reports the counts reached with running false, unless the
  // very first read of the counts failed.
  void run(const ConnectorProvider& connector, const ProgressCallback& onProgress, std::stop_token stop);

  // Detects the faces on the image, aligns and embeds each, stores them as the
  // photo's faces (replacing what an earlier scan found, keeping faces the user
  // named or rejected, stamping the photo as scanned) and writes their crops.
  // Returns the stored face ids in the detector's order. Throws the errors of
  // detection and of storing; a face without alignment, embedding or crop is
  // stored all the same.
  std::vector<std::int64_t> scanFaces(const RgbaImage& image, std::int64_t assetID);

  // One recognition pass over all stored faces: suggestions of named persons for
  // unknown faces and, when `full`, the groups of unknown faces. Throws the
  // errors of the index; nothing is saved when reading fails.
  void recognize(bool full);

  // The picture of encoded image data (any format the image services read) or of
  // a file, decoded with its larger side at most `maxPixelSize` (JPEG at the
  // smallest DCT scale that covers it, never at full size), upright by its Exif
  // orientation and turned by `rotation` (the photo's quarter turn in degrees).
  // Nothing when it cannot be decoded. Safe on any thread.
  static std::optional<RgbaImage> image(std::span<const std::uint8_t> data, int rotation, int maxPixelSize);
  static std::optional<RgbaImage> image(const std::filesystem::path& file, int rotation, int maxPixelSize);

  // The square cut around a face's box used as its crop when no aligned crop can
  // be made: 1.3 times the box's larger side in pixels, centred on the box,
  // clipped to the image and widened to whole pixels. Nothing when nothing is
  // left of it.
  static std::optional<RgbaImage> squareCrop(const RgbaImage& image, const Rect& box);

 private:
  std::int64_t scanBatch(std::span<const FaceScanItem> batch, std::set<std::int64_t>& failed,
                         const ConnectorProvider& connector, std::stop_token stop);
  bool scanOne(const FaceScanItem& item, const ConnectorProvider& connector, std::stop_token stop);
  std::vector<std::int64_t> scanFacesLocked(const RgbaImage& image, std::int64_t assetID);
  void recognizeLocked(bool full);

  const FaceStore faces_;
  const FaceCropCache crops_;
  const std::shared_ptr<const FaceEmbedder> embedder_;
  const FaceDetector detector_;
  const FaceRecognizer recognizer_;
  const std::int64_t concurrency_;

  // Held by every recognition pass and every scanFaces(): one at a time.
  std::mutex serial_;
};

}  // namespace pelvaro
