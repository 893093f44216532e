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
#include "Pelvaro/Model/Library.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/LibraryBackup.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/Base64.h"
#include "Platform/FolderBookmark.h"
#include "SyncEngine/SyncEngine.h"

namespace {

// The model is made only to organize the prepared photos: nothing it posts or
// schedules needs to run.
struct IdleExecutor final : pelvaro::MainExecutor {
  void post(std::function<void()>) override {}
};
struct IdleScheduler final : pelvaro::Scheduler {
  Clock::time_point now() const override { return Clock::now(); }
  pelvaro::TimerHandle schedule(Duration, std::function<void()>) override { return {}; }
};

// A gallery of every prepared photo, made as the window makes one.
bool createGallery(const std::string& name) {
  using namespace pelvaro;
  IdleExecutor executor;
  IdleScheduler scheduler;
  MemorySettingsStore settings;
  Library library(Library::Environment::standard(executor, scheduler, settings, Configuration{}));
  const auto ids = library.index()->database().read(
      [](Connection& c) { return c.fetchAll<std::int64_t>("SELECT id FROM assets ORDER BY id"); });
  return library.organizing().createAlbum(name, AlbumKind::gallery, ids).has_value();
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
    if (command == "prepare" && (argc == 4 || argc == 5))
      return prepare(argv[2], std::stoi(argv[3]), argc == 5 ? argv[4] : "");
    if (command == "add" && argc == 3) return addAndSync(argv[2]);
    if (command == "add-bookmarked" && argc == 3) return addAndSync(argv[2], true);
    if (command == "stage-backup" && argc == 3) return stageBackup(argv[2]);
    if (command == "screenshot" && argc == 3) return screenshot(argc, argv, argv[2]);
    std::cerr << "usage: SmokeHelper prepare <folder> <count> [<subfolder>] | add[-bookmarked] <folder> | stage-backup "
                 "<file> | "
                 "screenshot <file.png>\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
}
