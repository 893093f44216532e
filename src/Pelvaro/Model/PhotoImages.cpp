/*
 * Loads pictures, file details and index rows on background tasks and hands them back on the main
 * thread. A request by id first reads the photo's row, then asks `connector` for the source's
 * connector, then fetches and decodes in a second task. The background part works on copies of
 * what it needs; the caches are touched only in the continuation, on the main thread, so they need
 * no lock. Turning photos writes the index first, then drops stale pictures and runs face
 * detection over the first photos, one after another.
 */
#include "Pelvaro/Model/PhotoImages.h"

#include <algorithm>

#include "Connectors/OriginalStaging.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "PelvaroCore/AlbumStore.h"
#include "PelvaroCore/FaceStore.h"
#include "PelvaroCore/PhotoRotation.h"
#include "PelvaroCore/SourceStore.h"
#include "PelvaroCore/TimelineQueries.h"
#include "Platform/ImageServices.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

constexpr int kQuickViewerSize = 1600;
constexpr int kFullViewerSize = 3600;
constexpr int kPresentationSize = 4096;

// Null stands for a picture that could not be decoded, turned or that came out malformed, so
// callers test one thing only. The result is shared and const: a cache and several views can hold
// the same pixels without copying them.
PhotoImages::Image upright(const std::optional<Bitmap>& bitmap, std::int64_t rotation) {
  if (!bitmap) return nullptr;
  auto turned = PhotoRotation::rotateImage(rgbaImage(*bitmap), static_cast<int>(rotation));
  if (!turned || !turned->isWellFormed()) return nullptr;
  return std::make_shared<const RgbaImage>(std::move(*turned));
}

// The original, decoded; a copy fetched for it is removed at once, so that
// viewing a long series of cloud photos does not fill the disk.
PhotoImages::Image decodeOriginal(const SourceConnector& connector, const Asset& asset, int maxPixelSize,
                                  std::stop_token stop) {
  // A failed fetch throws out of here; the callers catch it in their task and check whether it was
  // a refused sign-in.
  const auto file = connector.original(asset.remoteID, stop);
  // Decoded from the image itself: the Exif thumbnail most camera JPEGs carry
  // is far smaller than either size asked here (RAW files still give their preview).
  auto bitmap = ImageServices::thumbnail(file, maxPixelSize, ThumbnailOrigin::decodeImage);
  OriginalStaging::removeStagedOriginal(file);
  return upright(bitmap, asset.rotation);
}

// Serves both the quick viewer picture and face detection. The stored turn is already applied, so
// boxes found on this picture refer to the photo as it is shown, not as it was shot.
PhotoImages::Image decodeAnalysisThumbnail(const SourceConnector& connector, const Asset& asset, std::stop_token stop) {
  const auto bytes = connector.thumbnail(asset.remoteID, ThumbnailSize::analysis, stop);
  return upright(ImageServices::thumbnail(bytes, kQuickViewerSize, ThumbnailOrigin::decodeImage), asset.rotation);
}

}  // namespace

PhotoImages::PhotoImages(FeatureContext context, Stores stores, Dependencies dependencies)
    : context_(std::move(context)),
      stores_(stores),
      dependencies_(std::move(dependencies)),
      tasks_(context_.executor, context_.background) {}

// The turn is part of the key, so a photo turned from 0 to 90 asks for "42-90-true" and cannot be
// answered with the picture kept as "42-0-true".
std::string PhotoImages::viewerKey(std::int64_t assetID, int rotation, bool full) {
  return std::to_string(assetID) + "-" + std::to_string(rotation) + "-" + (full ? "true" : "false");
}

// The store is copied into the task, which then no longer depends on the pointer. `done` is called
// exactly once on either path: directly, before this returns, when there is no store, otherwise
// from the continuation. Callers must therefore be ready for an answer during their own call.
template <class T, class Store, class Read>
void PhotoImages::readIndex(const char* what, const Store* store, Read read, Completion<T> done) {
  if (!store) return done(T{});
  tasks_.run([store = *store, what, read = std::move(read), done = std::move(done)](std::stop_token) {
    // Stays the empty value when `read` throws, which is how a failed read and a missing row come
    // to look alike to the caller.
    T answer{};
    try {
      answer = read(store);
    } catch (const std::exception& error) {
      log::warning("PhotoImages", std::string(what) + " not read: " + error.what());
    }
    return [answer = std::move(answer), done] { done(answer); };
  });
}

// The photo's row is read off the main thread like the picture itself.
void PhotoImages::withAsset(std::int64_t assetID, Completion<std::optional<Asset>> then) {
  // The row is read anew for each request, so a turn or a scan stamp written just before is seen
  // by what follows.
  readIndex<std::optional<Asset>>(
      "photo", stores_.sources, [assetID](const SourceStore& sources) { return sources.asset(assetID); },
      std::move(then));
}

void PhotoImages::storeViewerImage(const std::string& key, Image image) {
  // Two requests for the same picture can both miss the cache and both decode it; the later one
  // replaces the earlier entry here instead of adding a second under the same key.
  std::erase_if(viewerCache_, [&](const auto& entry) { return entry.first == key; });
  viewerCache_.emplace_front(key, std::move(image));
  // One entry goes in per call, so dropping one is enough: the 17th picture pushes out the one
  // stored longest ago. A cache hit does not move an entry forward.
  if (viewerCache_.size() > kViewerCacheLimit) viewerCache_.pop_back();
}

void PhotoImages::tellRefusal(bool refused, SourceKind kind) const {
  if (refused && dependencies_.signInRefused) dependencies_.signInRefused(kind);
}

void PhotoImages::viewerImage(std::int64_t assetID, bool full, Completion<Image> done) {
  // Even a cached picture needs this read, because the key contains the turn and only the row
  // knows it.
  withAsset(assetID, [this, full, done = std::move(done)](std::optional<Asset> asset) {
    if (!asset) return done(nullptr);
    viewerImage(*asset, full, done);
  });
}

void PhotoImages::viewerImage(const Asset& asset, bool full, Completion<Image> done) {
  // The row must carry an id; this overload is reached only with rows that `withAsset` found.
  const auto assetID = *asset.id;
  const auto key = viewerKey(assetID, static_cast<int>(asset.rotation), full);
  if (auto cached =
          std::find_if(viewerCache_.begin(), viewerCache_.end(), [&](const auto& entry) { return entry.first == key; });
      cached != viewerCache_.end())
    return done(cached->second);
  // Looked up after the cache, so a kept picture still shows when its source has no connector any
  // more. The lookup happens on the main thread and the task shares ownership, which keeps the
  // connector alive until the fetch is over.
  auto connector = dependencies_.connector(asset.sourceID);
  if (!connector) return done(nullptr);
  // `this` is captured for the continuation alone; the code that runs in the background uses only
  // the copied values.
  tasks_.run([this, connector, asset, assetID, full, key, done = std::move(done)](std::stop_token stop) {
    Image image;
    bool refused = false;
    try {
      // Told at both ends, so that a quit can be timed against a decode under way.
      if (full) log::info("PhotoImages", "Original wird dekodiert: " + std::to_string(assetID));
      image = full ? decodeOriginal(*connector, asset, kFullViewerSize, stop)
                   : decodeAnalysisThumbnail(*connector, asset, stop);
      if (full) log::info("PhotoImages", "Original dekodiert: " + std::to_string(assetID));
    } catch (const std::exception& error) {
      // Answered with nothing; the next request tries again.
      log::warning("PhotoImages", std::string("viewer picture not decoded: ") + error.what());
      // The exception can be examined only inside the handler, so it is reduced to a flag here and
      // told later on the main thread.
      refused = isNotAuthorized(std::current_exception());
    }
    // The picture is stored before `done` runs, so a request made from within `done` already finds
    // it. A null picture is passed on but not stored.
    return [this, image, key, done, refused, kind = connector->kind()] {
      tellRefusal(refused, kind);
      if (image) storeViewerImage(key, image);
      done(image);
    };
  });
}

// Unlike the viewer's, this cache is keyed by the id alone. A turn does not change the key, which
// is why `turned` has to remove the entries itself.
void PhotoImages::presentationImage(const Asset& asset, Completion<Image> done) {
  if (!asset.id) return done(nullptr);
  const auto id = *asset.id;
  if (auto cached = presentationCache_.peek(id)) return done(cached);
  auto connector = dependencies_.connector(asset.sourceID);
  if (!connector) return done(nullptr);
  tasks_.run([this, connector, asset, id, done = std::move(done)](std::stop_token stop) {
    Image image;
    bool refused = false;
    try {
      image = decodeOriginal(*connector, asset, kPresentationSize, stop);
    } catch (const std::exception& error) {
      log::warning("PhotoImages", std::string("presentation picture not decoded: ") + error.what());
      refused = isNotAuthorized(std::current_exception());
    }
    return [this, id, image, done, refused, kind = connector->kind()] {
      tellRefusal(refused, kind);
      if (image) presentationCache_.insert(id, image);
      done(image);
    };
  });
}

// Replaced by an empty cache with the same limit. A picture still held elsewhere lives on until
// its last holder lets go.
void PhotoImages::forgetPresentationImages() { presentationCache_ = ThumbnailLoader::Memory(kPresentationCacheLimit); }

void PhotoImages::detectFaces(std::int64_t assetID, Completion<Image> done) {
  withAsset(assetID, [this, done = std::move(done)](std::optional<Asset> asset) {
    if (!asset) return done(nullptr);
    detectFaces(*asset, done);
  });
}

void PhotoImages::detectFaces(const Asset& asset, Completion<Image> done) {
  auto connector = dependencies_.connector(asset.sourceID);
  if (!connector) return done(nullptr);
  // A photo that already has a scan stamp takes the short way below: its picture is fetched and
  // returned, and no detection runs.
  const bool unscanned = !asset.facesScannedAt.has_value();
  // Whether recognition runs is decided now: it may stop while the picture is fetched.
  FaceScan scan = unscanned && dependencies_.faceScan ? dependencies_.faceScan() : nullptr;
  // The return type is spelled out because the branches return different lambdas. The face store
  // is copied when there is one, and `detect` is copied too, so the background part does not reach
  // into the members.
  tasks_.run([this, connector, asset, unscanned, scan = std::move(scan), detect = dependencies_.detectFaces,
              faces = stores_.faces ? std::optional<FaceStore>(*stores_.faces) : std::nullopt,
              done = std::move(done)](std::stop_token stop) -> std::function<void()> {
    Image image;
    try {
      image = decodeAnalysisThumbnail(*connector, asset, stop);
    } catch (const std::exception& error) {
      log::warning("PhotoImages", std::string("analysis picture not decoded: ") + error.what());
    }
    // Without a picture nothing is saved, so the photo stays unscanned and a later call tries
    // again.
    if (!image) return [done] { done(nullptr); };
    if (!unscanned) return [image, done] { done(image); };
    // The scan stores its own result, so plain detection is skipped even when it fails. The change
    // is told in both cases and the picture is still delivered.
    if (scan) {
      try {
        scan(*image, *asset.id);
      } catch (const std::exception& error) {
        log::warning("PhotoImages", std::string("faces not scanned: ") + error.what());
      }
      return [this, image, done] {
        dependencies_.changed();
        done(image);
      };
    }
    // With neither a scan nor a detector the picture is returned and no scan is recorded.
    if (!detect) return [image, done] { done(image); };
    std::vector<FaceBox> boxes;
    try {
      boxes = detect(*image);
    } catch (const std::exception&) {
      // No faces found is still a scan.
    }
    std::optional<std::string> failure;
    try {
      // An empty list is saved as well, also after a failed detection. Without a face store the
      // boxes are dropped.
      if (faces) faces->saveFaces(*asset.id, boxes);
    } catch (const std::exception& error) {
      failure = failureMessage(error, "PhotoImages");
    }
    // A failed save raises an alert, unlike the failed reads, but the picture itself is good and
    // is answered all the same.
    return [this, failure, image, done] {
      if (failure) context_.showAlert("Die Gesichter ließen sich nicht speichern", *failure);
      dependencies_.changed();
      done(image);
    };
  });
}

// The detector is built once and kept in the returned function, so a call pays only for the
// detection.
PhotoImages::FaceDetection PhotoImages::plainDetection(const FaceDetectionBackend* backend) {
  return [detector = FaceDetector(0.04, 0.3f, backend)](const RgbaImage& image) {
    std::vector<FaceBox> boxes;
    for (const auto& face : detector.detect(image)) {
      const auto& box = face.boundingBox;
      boxes.push_back(FaceBox{box.minX(), box.minY(), box.width, box.height, face.quality, std::nullopt});
    }
    return boxes;
  };
}

void PhotoImages::fileInfo(std::int64_t assetID, Completion<std::optional<PhotoFileInfo>> done) {
  // Keyed by id and kept as long as this object lives. A hit skips both the row and the connector.
  if (auto cached = fileInfoCache_.find(assetID); cached != fileInfoCache_.end()) return done(cached->second);
  withAsset(assetID, [this, assetID, done = std::move(done)](std::optional<Asset> asset) {
    if (!asset) return done(std::nullopt);
    auto connector = dependencies_.connector(asset->sourceID);
    if (!connector) return done(std::nullopt);
    readFileInfo(connector, assetID, asset->remoteID, done);
  });
}

void PhotoImages::readFileInfo(std::shared_ptr<const SourceConnector> connector, std::int64_t assetID,
                               const std::string& remoteID, Completion<std::optional<PhotoFileInfo>> done) {
  tasks_.run([this, connector, assetID, remoteID, done = std::move(done)](std::stop_token stop) {
    std::optional<PhotoFileInfo> info;
    bool refused = false;
    try {
      // Only the head of the original is fetched, so no full download is needed for the sidebar.
      const auto header = connector->originalHeader(remoteID, stop);
      info = PhotoFileInfo{ImageMetadata::read(header.data), header.filename, header.fileSize, header.modifiedAt};
    } catch (const std::exception& error) {
      log::warning("PhotoImages", std::string("file details not read: ") + error.what());
      refused = isNotAuthorized(std::current_exception());
    }
    return [this, assetID, info, done, refused, kind = connector->kind()] {
      tellRefusal(refused, kind);
      if (info) fileInfoCache_.insert_or_assign(assetID, *info);
      done(info);
    };
  });
}

// Runs in two steps: the index answers first, then the photo library may add to it. Only a missing
// index answer ends in nothing; a failure in the second step still returns the first.
void PhotoImages::details(std::int64_t assetID, Completion<std::optional<PhotoDetails>> done) {
  readIndex<std::optional<AssetDetails>>(
      "photo details", stores_.timeline,
      [assetID](const TimelineQueries& timeline) { return timeline.details(assetID); },
      [this, done = std::move(done)](std::optional<AssetDetails> details) {
        if (!details) return done(std::nullopt);
        withPhotoLibraryDetails(PhotoDetails{std::move(*details), std::nullopt}, done);
      });
}

// The connector stays null for other kinds of source, for a source without a connector and for one
// of another type. In these cases the details go back unchanged, without a task.
void PhotoImages::withPhotoLibraryDetails(PhotoDetails photo, Completion<std::optional<PhotoDetails>> done) {
  const auto connector =
      photo.details.sourceKind == SourceKind::photoKit
          ? std::dynamic_pointer_cast<const PhotoKitConnector>(dependencies_.connector(photo.details.asset.sourceID))
          : nullptr;
  if (!connector) return done(std::move(photo));
  tasks_.run([connector, photo = std::move(photo), done = std::move(done)](std::stop_token) mutable {
    try {
      photo.photoLibrary = connector->assetDetails(photo.details.asset.remoteID);
    } catch (const std::exception& error) {
      log::warning("PhotoImages", std::string("photo library details not read: ") + error.what());
    }
    return [photo = std::move(photo), done] { done(photo); };
  });
}

void PhotoImages::runInBackground(std::function<void()> job) {
  // The empty continuation means that nothing follows on the main thread.
  tasks_.run([job = std::move(job)](std::stop_token) {
    job();
    return BackgroundTasks::Continuation{};
  });
}

void PhotoImages::galleryPhotos(std::int64_t albumID, Completion<std::vector<Asset>> done) {
  readIndex<std::vector<Asset>>(
      "gallery", stores_.albums, [albumID](const AlbumStore& albums) { return albums.albumAssets(albumID); },
      std::move(done));
}

void PhotoImages::rotate(const std::vector<std::int64_t>& assetIDs, int degrees) {
  if (assetIDs.empty()) return;
  // Without an index there is nothing to write, and the follow-up runs at once, before this
  // returns.
  if (!stores_.sources) return turned(assetIDs, std::nullopt);
  tasks_.run([this, store = *stores_.sources, assetIDs, degrees](std::stop_token) {
    std::optional<std::string> failure;
    try {
      store.rotate(assetIDs, degrees);
    } catch (const std::exception& error) {
      failure = failureMessage(error, "PhotoImages");
    }
    return [this, assetIDs, failure] { turned(assetIDs, failure); };
  });
}

// The steps after the alert run whether or not the write succeeded. Viewer pictures are cleared as
// a whole since their keys are strings of id, turn and size; presentation pictures are removed one
// by one. Of 100 turned photos the first 40 go on to detection, of 3 all 3.
void PhotoImages::turned(const std::vector<std::int64_t>& assetIDs, const std::optional<std::string>& failure) {
  if (failure) context_.showAlert("Das Drehen ließ sich nicht speichern", *failure);
  for (const auto id : assetIDs) presentationCache_.remove(id);
  viewerCache_.clear();
  dependencies_.changed();
  std::vector<std::int64_t> first(assetIDs.begin(), assetIDs.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                           assetIDs.size(), kRedetectedAfterTurn)));
  detectFacesInOrder(std::move(first), 0);
}

// The next photo starts only when the last one has answered, so a large turn does not fetch many
// pictures side by side. With three ids the calls run with `next` 0, 1, 2 and 3, and the last one
// tells the change. The picture is ignored, so a failed photo does not stop the chain.
void PhotoImages::detectFacesInOrder(std::vector<std::int64_t> ids, std::size_t next) {
  if (next == ids.size()) {
    dependencies_.changed();
    return;
  }
  // Copied out before the call: `ids` is moved into the callback there, and the order in which the
  // arguments are evaluated is not fixed.
  const auto id = ids[next];
  detectFaces(id, [this, ids = std::move(ids), next](Image) mutable { detectFacesInOrder(std::move(ids), next + 1); });
}

}  // namespace pelvaro
