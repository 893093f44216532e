// Helper of the application's smoke tests: prepares an index that holds one local
// folder (of generated photos, or a given folder, optionally with its faces), and
// photographs the screen of the running X server, at once or once it has settled.
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stop_token>
#include <string>
#include <thread>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "Connectors/LocalFolderConnector.h"
#include "ImageFixtures.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/FaceCropCache.h"
#include "PelvaroCore/LibraryBackup.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/Base64.h"
#include "Platform/Faces/FaceDetectionBackend.h"
#include "Platform/FolderBookmark.h"
#include "Platform/ImageLibraries.h"
#include "SyncEngine/FaceScanner.h"
#include "SyncEngine/SyncEngine.h"

namespace {

// A gallery of every prepared photo.
bool createGallery(const std::string& name) {
  using namespace pelvaro;
  try {
    AssetIndex index(PelvaroDatabase::open());
    const auto ids = index.database().read(
        [](Connection& c) { return c.fetchAll<std::int64_t>("SELECT id FROM assets ORDER BY id"); });
    index.addToAlbum(ids, index.createAlbum(AlbumKind::gallery, name));
    return true;
  } catch (const std::exception& error) {
    std::cerr << "the gallery was not made: " << error.what() << '\n';
    return false;
  }
}

// Adds `folder` as a local folder and reads it with thumbnails; prints how many
// photos the timeline then lists. With its bookmark the application can reach
// the folder's originals, as for a folder the user added.
int addAndSync(const std::filesystem::path& folder, bool bookmarked = false) {
  using namespace pelvaro;
  AssetIndex index(PelvaroDatabase::open());
  const auto thumbnails = ThumbnailCache::openThumbnails();
  std::optional<std::string> bookmark;
  if (bookmarked) bookmark = base64::encode(FolderBookmark::create(folder).data());
  const auto source = index.addSource(SourceKind::localFolder, folder.filename().string(), folder.string(), bookmark);
  SyncEngine engine(index, thumbnails, 2, 16);
  if (!engine.sync(*source.id, LocalFolderConnector(folder), {}, std::stop_token())) {
    std::cerr << "the sync failed\n";
    return 1;
  }
  std::cout << index.database().read([](Connection& db) {
    return AssetIndex::timeline(db, TimelineFilter::all(), true).size();
  }) << '\n';
  return 0;
}

// Hides every photo of the index but the one at `path` in its source, so that
// the timeline lists that photo alone, and records `folder` as a folder the
// user chose, so that the application reads its originals.
int keepOnly(const std::filesystem::path& folder, const std::string& path) {
  using namespace pelvaro;
  AssetIndex index(PelvaroDatabase::open());
  const auto source = index.database().read(
      [](Connection& c) { return c.fetchAll<std::int64_t>("SELECT id FROM sources ORDER BY id"); });
  if (source.size() != 1) return 1;
  index.setRootFolderID(source[0], base64::encode(FolderBookmark::create(folder).data()));
  const auto hidden = index.database().write([&](Connection& c) {
    c.execute("UPDATE assets SET hidden = (path <> ?)", {path});
    return c.fetchAll<std::int64_t>("SELECT id FROM assets WHERE NOT hidden");
  });
  if (hidden.size() != 1) {
    std::cerr << "no photo at " << path << '\n';
    return 1;
  }
  return 0;
}

// Writes a backup of the prepared index and stages it, as confirming a restore
// does, so that the next start swaps it in.
int stageBackup(const std::filesystem::path& file) {
  using namespace pelvaro;
  {
    const auto database = PelvaroDatabase::open();
    LibraryBackup::create(*database, ThumbnailCache::openThumbnails().directory(), "smoke", file);
  }
  LibraryBackup::stage(LibraryBackup::prepare(file), PelvaroDatabase::supportDirectory());
  return 0;
}

// The photos go into `subfolder` of the folder when one is named; without one
// they also make the gallery "Sommerreise".
int prepare(const std::filesystem::path& folder, int count, const std::string& subfolder) {
  std::filesystem::create_directories(folder / subfolder);
  for (int i = 0; i < count; ++i) {
    const auto day = "2024:06:" + std::to_string(10 + i) + " 12:00:00";
    pelvaro::testing::writeFile(folder / subfolder / ("Foto " + std::to_string(i + 1) + ".jpg"),
                                pelvaro::testing::makeJPEG(640 + 40 * i, 480, {{"Exif.Photo.DateTimeOriginal", day}}));
  }
  if (const int status = addAndSync(folder); status != 0) return status;
  // The suggestions run wants its folder unclaimed by any album.
  if (subfolder.empty() && !createGallery("Sommerreise")) {
    std::cerr << "the gallery could not be made\n";
    return 1;
  }
  return 0;
}

// Adds `folder` as `add` does, then finds the faces of its photos with the real
// detector and stores them with their crops. No embedding model can be had here,
// so the groups recognition would form are made by hand: the faces of the photos
// named "curie…" become the person "Marie Curie", the others fall into groups of
// 3 (the three photos of Grace Hopper come first by name), 7, 5 and 4 faces in
// the order found, and the rest stay single faces. Only the portraits and the
// group photo are shown to the detector: the other fixtures have no face it
// finds, and under the sanitizers it takes seconds a photo. They are stored as
// scanned without faces, as a scan would leave them.
int addWithFaces(const std::filesystem::path& folder) {
  using namespace pelvaro;
  if (const int status = addAndSync(folder); status != 0) return status;
  AssetIndex index(PelvaroDatabase::open());
  const auto crops = FaceCropCache::open(ThumbnailCache::openThumbnails());
  if (!crops) {
    std::cerr << "no folder for face crops\n";
    return 1;
  }
  FaceScanner scanner(index, *crops, nullptr, 1);
  // The faces of the group photo are smaller than the scanner keeps (a
  // twenty-fifth of the photo): they are found by the detector looking closer
  // and stored with square crops.
  const DlibFaceDetectionBackend closer(2);
  std::vector<std::pair<std::int64_t, std::string>> photos;
  index.database().read([&](Connection& c) {
    c.forEachRow("SELECT id, path FROM assets ORDER BY path", {},
                 [&](const Row& row) { photos.emplace_back(row.get<std::int64_t>(0), row.get<std::string>(1)); });
  });
  std::vector<std::int64_t> curie;
  std::vector<std::int64_t> others;
  for (const auto& [id, path] : photos) {
    if (path.rfind("curie", 0) != 0 && path.rfind("hopper", 0) != 0 && path.rfind("solvay", 0) != 0) {
      index.saveFaces(id, {});
      continue;
    }
    const auto image = FaceScanner::image(folder / path, 0, FaceScanner::scanPixelSize);
    if (!image) continue;
    std::vector<std::int64_t> faces;
    if (path.rfind("solvay", 0) == 0) {
      std::vector<FaceBox> boxes;
      std::vector<Rect> found;
      for (const auto& face : closer.detectLandmarks(*image)) {
        const auto& box = face.boundingBox;
        boxes.push_back({box.x, box.y, box.width, box.height, 0.6, std::nullopt});
        found.push_back(box);
      }
      faces = index.saveFaces(id, boxes);
      for (std::size_t i = 0; i < faces.size(); ++i)
        if (const auto crop = FaceScanner::squareCrop(*image, found[i])) crops->store(*crop, faces[i]);
    } else {
      faces = scanner.scanFaces(*image, id);
    }
    auto& into = path.rfind("curie", 0) == 0 ? curie : others;
    into.insert(into.end(), faces.begin(), faces.end());
  }
  if (!curie.empty()) index.nameFaces(curie, "Marie Curie");
  index.database().write([&](Connection& c) {
    std::size_t next = 0;
    std::int64_t cluster = 1;
    for (const std::size_t size : {3, 7, 5, 4}) {
      for (std::size_t i = 0; i < size && next < others.size(); ++i, ++next)
        c.execute("UPDATE faces SET clusterID = ?, quality = max(quality, 0.5) WHERE id = ?", {cluster, others[next]});
      ++cluster;
    }
    for (; next < others.size(); ++next)
      c.execute("UPDATE faces SET quality = max(quality, 0.5) WHERE id = ?", {others[next]});
  });
  std::cerr << curie.size() << " faces of Marie Curie, " << others.size() << " others\n";
  return 0;
}

// A 27-megapixel HEIF photo at `file`. Its colours change only from left to
// right, so that it is made in seconds; decoding it for the viewer still takes
// a second or more. Written beside and then moved in place, so that a run cut
// short leaves no half photo for the next one to copy.
int makeLargeHeif(const std::filesystem::path& file) {
  using vips::VImage;
  constexpr int kWidth = 6000, kHeight = 4500;
  pelvaro::imagelibraries::prepare();
  std::filesystem::create_directories(file.parent_path());
  const VImage x = VImage::xyz(kWidth, kHeight).extract_band(0) * (255.0 / kWidth);
  const VImage rgb = x.bandjoin(255 - x).bandjoin(x * 0.5 + 64).cast(VIPS_FORMAT_UCHAR);
  auto part = file;
  part += ".part.heic";
  rgb.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .heifsave(part.c_str(), VImage::option()->set("Q", 40)->set("bitdepth", 8));
  std::filesystem::rename(part, file);
  return 0;
}

// With `settled`, once two grabs a tenth of a second apart are alike (for at
// most five seconds): a window that has just been told of new content paints
// it a moment later.
int screenshot(int argc, char* argv[], const std::string& file, bool settled) {
  QGuiApplication application(argc, argv);
  auto* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::cerr << "no screen\n";
    return 1;
  }
  QImage shot = screen->grabWindow(0).toImage();
  for (int i = 0; settled && i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QImage next = screen->grabWindow(0).toImage();
    if (next == shot) break;
    shot = std::move(next);
  }
  if (!shot.save(QString::fromStdString(file))) {
    std::cerr << "screenshot failed\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    const std::string command = argc > 2 ? argv[1] : "";
    if (command == "prepare" && (argc == 4 || argc == 5))
      return prepare(argv[2], std::stoi(argv[3]), argc == 5 ? argv[4] : "");
    if (command == "add" && argc == 3) return addAndSync(argv[2]);
    if (command == "faces" && argc == 3) return addWithFaces(argv[2]);
    if (command == "add-bookmarked" && argc == 3) return addAndSync(argv[2], true);
    if (command == "stage-backup" && argc == 3) return stageBackup(argv[2]);
    if (command == "large-heif" && argc == 3) return makeLargeHeif(argv[2]);
    if (command == "keep-only" && argc == 4) return keepOnly(argv[2], argv[3]);
    if (command == "screenshot" && argc == 3) return screenshot(argc, argv, argv[2], false);
    if (command == "settled-screenshot" && argc == 3) return screenshot(argc, argv, argv[2], true);
    std::cerr << "usage: SmokeHelper prepare <folder> <count> [<subfolder>] | add[-bookmarked] <folder> | "
                 "faces <folder> | large-heif <file.heic> | stage-backup <file> | keep-only <folder> <file> | "
                 "[settled-]screenshot <file.png>\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
}
