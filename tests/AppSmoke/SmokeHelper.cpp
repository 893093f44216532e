// Helper of the application's smoke tests: prepares an index that holds one local
// folder (of generated photos, or a given folder), and photographs the screen of
// the running X server.
#include <exception>
#include <filesystem>
#include <iostream>
#include <stop_token>
#include <string>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "Connectors/LocalFolderConnector.h"
#include "ImageFixtures.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "SyncEngine/SyncEngine.h"

namespace {

// Adds `folder` as a local folder and reads it with thumbnails; prints how many
// photos the timeline then lists.
int addAndSync(const std::filesystem::path& folder) {
  using namespace pelvaro;
  AssetIndex index(PelvaroDatabase::open());
  const auto thumbnails = ThumbnailCache::openThumbnails();
  const auto source =
      index.addSource(SourceKind::localFolder, folder.filename().string(), folder.string(), std::nullopt);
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

int prepare(const std::filesystem::path& folder, int count) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const auto day = "2024:06:" + std::to_string(10 + i) + " 12:00:00";
    pelvaro::testing::writeFile(folder / ("Foto " + std::to_string(i + 1) + ".jpg"),
                                pelvaro::testing::makeJPEG(640 + 40 * i, 480, {{"Exif.Photo.DateTimeOriginal", day}}));
  }
  return addAndSync(folder);
}

int screenshot(int argc, char* argv[], const std::string& file) {
  QGuiApplication application(argc, argv);
  auto* screen = QGuiApplication::primaryScreen();
  if (!screen || !screen->grabWindow(0).save(QString::fromStdString(file))) {
    std::cerr << "screenshot failed\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    const std::string command = argc > 2 ? argv[1] : "";
    if (command == "prepare" && argc == 4) return prepare(argv[2], std::stoi(argv[3]));
    if (command == "add" && argc == 3) return addAndSync(argv[2]);
    if (command == "screenshot" && argc == 3) return screenshot(argc, argv, argv[2]);
    std::cerr << "usage: SmokeHelper prepare <folder> <count> | add <folder> | screenshot <file.png>\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
}
