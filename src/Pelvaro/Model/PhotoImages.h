#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Connectors/PhotoKitConnector.h"
#include "Connectors/SourceConnector.h"
#include "FaceKit/FaceDetector.h"
#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/ThumbnailLoader.h"
#include "PelvaroCore/ImageMetadata.h"
#include "PelvaroCore/OrganizingRecords.h"
#include "Platform/RgbaImage.h"

namespace pelvaro {

class AlbumStore;
class FaceStore;
class SourceStore;
class TimelineQueries;

// The file details of an original, from its first bytes.
struct PhotoFileInfo {
  std::optional<ImageMetadata> metadata;
  std::optional<std::string> filename;
  std::optional<std::int64_t> fileSize;
  std::optional<Date> modifiedAt;
  friend bool operator==(const PhotoFileInfo&, const PhotoFileInfo&) = default;
};

// What the system photo library tells of a photo of its own.
using PhotoLibraryDetails = PhotoKitConnector::Details;

// One photo as the information sidebar shows it: its row, albums, faces and
// copies, and for a photo of the system photo library what that library adds.
struct PhotoDetails {
  AssetDetails details;
  std::optional<PhotoLibraryDetails> photoLibrary;
};

// What the viewer, the presentation and the information sidebar read from a
// photo's original or the index, too slow for the main thread: pictures
// (turned upright and by the photo's stored turn), file details, a photo's
// details, a gallery's photos; and the one write among them, turning photos.
// Reads, fetches and decodes run off the main thread; answers arrive on it, at
// once when there is nothing to wait for (no index, a cached answer). Every
// failure answers nothing (or an empty list) without an alert, and only
// successes are kept; a sign-in the service refused for a picture or the file
// details is told to `signInRefused`.
class PhotoImages {
 public:
  using Image = std::shared_ptr<const RgbaImage>;
  template <class T>
  using Completion = std::function<void(T)>;

  static constexpr std::size_t kViewerCacheLimit = 16;
  // Pictures of up to 4096 pixels take up to 64 MB each: a long slideshow keeps
  // only the last ones.
  static constexpr std::size_t kPresentationCacheLimit = 24;
  static constexpr std::size_t kRedetectedAfterTurn = 40;

  // Detects, embeds and stores the faces of a photo and stamps it as scanned.
  // Called off the main thread; a failure is ignored.
  using FaceScan = std::function<void(const RgbaImage&, std::int64_t assetID)>;
  // Plain detection: boxes in unit coordinates, origin lower left, without
  // embeddings. Called off the main thread; a failure counts as no faces.
  using FaceDetection = std::function<std::vector<FaceBox>(const RgbaImage&)>;

  struct Dependencies {
    std::function<std::shared_ptr<const SourceConnector>(std::int64_t sourceID)> connector;
    // Counts one change of what views read from the index.
    std::function<void()> changed;
    // Asked on the main thread for each photo to scan: the face scanner's scan
    // while recognition runs, else nothing (the faces are then plainly detected).
    std::function<FaceScan()> faceScan;
    FaceDetection detectFaces;
    // On the main thread: the service of a source of this kind refused its
    // sign-in while a picture or the file details were fetched.
    std::function<void(SourceKind)> signInRefused = {};
  };

  // The face kit's detection with the scan's thresholds (a box side of at least
  // 4 % of the picture, quality 0.3), for `Dependencies::detectFaces`. `backend`
  // replaces the process-wide dlib detector (tests).
  static FaceDetection plainDetection(const FaceDetectionBackend* backend = nullptr);

  // The index's stores it reads and writes; none when the index could not be
  // opened.
  struct Stores {
    const SourceStore* sources = nullptr;       // a photo's row; turns
    const TimelineQueries* timeline = nullptr;  // a photo's details
    const AlbumStore* albums = nullptr;         // a gallery's photos
    const FaceStore* faces = nullptr;           // plainly detected faces
  };

  PhotoImages(FeatureContext context, Stores stores, Dependencies dependencies);

  // From the 1024-pixel thumbnail at most 1600 pixels, or (full) from the
  // original at most 3600.
  void viewerImage(std::int64_t assetID, bool full, Completion<Image> done);
  // From the original, at most 4096 pixels.
  void presentationImage(const Asset& asset, Completion<Image> done);
  // The presentation window closed.
  void forgetPresentationImages();
  // The analysis picture of the photo; a photo whose faces were never scanned is
  // scanned (or its faces plainly detected and stored) on the way.
  void detectFaces(std::int64_t assetID, Completion<Image> done);
  void fileInfo(std::int64_t assetID, Completion<std::optional<PhotoFileInfo>> done);
  // Nothing for a photo that is gone or could not be read.
  void details(std::int64_t assetID, Completion<std::optional<PhotoDetails>> done);
  // A gallery's photos in gallery order; empty when they could not be read.
  void galleryPhotos(std::int64_t albumID, Completion<std::vector<Asset>> done);
  // Runs `job` on the shared background threads (the views' own work on a
  // picture, such as a reduction). It hands back its result itself and must
  // not use its owner, which may be gone by then; once these images are gone,
  // a job not yet begun is dropped.
  void runInBackground(std::function<void()> job);
  // A quarter turn (the views pass 90 or -90) of each photo, written off the
  // main thread; once it is stored, the pictures are dropped from the caches,
  // the views told, and the first 40 have their faces found again.
  void rotate(const std::vector<std::int64_t>& assetIDs, int degrees);

  std::size_t viewerCacheSize() const { return viewerCache_.size(); }
  std::size_t presentationCacheSize() const { return presentationCache_.size(); }
  // Work off the main thread that has not answered yet.
  std::size_t runningTasks() const { return tasks_.running(); }

  // The viewer cache's key: id, turn and size ("42-90-true").
  static std::string viewerKey(std::int64_t assetID, int rotation, bool full);

 private:
  // Runs `read` on `store` off the main thread and hands its answer to `done`
  // on it; without the store (no index), or when the read fails (logged as
  // "`what` not read"), an empty answer.
  template <class T, class Store, class Read>
  void readIndex(const char* what, const Store* store, Read read, Completion<T> done);
  // Reads the photo's row off the main thread and hands it to `then` on it.
  void withAsset(std::int64_t assetID, Completion<std::optional<Asset>> then);
  void viewerImage(const Asset& asset, bool full, Completion<Image> done);
  void detectFaces(const Asset& asset, Completion<Image> done);
  // Adds what the system photo library tells of a photo of its own.
  void withPhotoLibraryDetails(PhotoDetails photo, Completion<std::optional<PhotoDetails>> done);
  void readFileInfo(std::shared_ptr<const SourceConnector> connector, std::int64_t assetID, const std::string& remoteID,
                    Completion<std::optional<PhotoFileInfo>> done);
  void storeViewerImage(const std::string& key, Image image);
  // Tells a refused sign-in on the main thread; nothing for any other failure.
  void tellRefusal(bool refused, SourceKind kind) const;
  void detectFacesInOrder(std::vector<std::int64_t> ids, std::size_t next);
  // On the main thread once a turn of these photos was written (or failed).
  void turned(const std::vector<std::int64_t>& assetIDs, const std::optional<std::string>& failure);

  FeatureContext context_;
  Stores stores_;
  Dependencies dependencies_;
  std::list<std::pair<std::string, Image>> viewerCache_;  // most recently stored first
  ThumbnailLoader::Memory presentationCache_{kPresentationCacheLimit};
  std::map<std::int64_t, PhotoFileInfo> fileInfoCache_;
  // Last: joined before the caches go.
  BackgroundTasks tasks_;
};

}  // namespace pelvaro
