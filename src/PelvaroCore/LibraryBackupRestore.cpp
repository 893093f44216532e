#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/LibraryBackup.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/FileOperations.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/UntrustedDatabase.h"

namespace pelvaro::LibraryBackup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStaged = "Wiederherstellung";
constexpr const char* kAside = "Vorher";
constexpr std::array<const char*, 3> kDatabaseFiles{"Index.sqlite", "Index.sqlite-wal", "Index.sqlite-shm"};
constexpr std::uintmax_t kMaxManifestBytes = 16 << 20;

bool anythingAt(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::optional<Manifest> readManifest(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file, error)) || fs::file_size(file, error) > kMaxManifestBytes)
    return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return Manifest::fromJSON(text);
}

// Checks the unpacked database as outside input and brings it to the current
// schema. Its local folders keep their path but lose the stored permission: a
// backup can name any folder, and none is read before the user confirms it.
void checkAndMigrate(const fs::path& file) {
  const auto database = openUntrustedDatabase(file);
  checkUntrustedDatabase(*database, PelvaroDatabase::migrator());
  PelvaroDatabase::migrator().migrate(*database);
  database->write([](Connection& c) {
    c.execute("UPDATE sources SET rootFolderID = NULL WHERE kind = ?",
              {std::string(storedText(SourceKind::localFolder))});
  });
}

// Deletes the "Import-" folders of earlier imports, all but `keep`.
void discardOtherImports(const fs::path& keep) {
  std::error_code error;
  for (fs::directory_iterator it(keep.parent_path(), error), end; !error && it != end; it.increment(error)) {
    if (it->path() != keep && it->path().filename().string().starts_with("Import-")) removeQuietly(it->path());
  }
}

// Opens the restored index, migrates it and puts photos without thumbnail file
// back to "pending". The pool is closed when this returns or throws, so that a
// rollback never moves files under an open connection.
void openRestoredIndex(const fs::path& databaseFile, const fs::path& thumbnailFolder) {
  const AssetIndex index(PelvaroDatabase::openAt(databaseFile));
  index.resetMissingThumbnails(ThumbnailCache(thumbnailFolder));
}

Manifest substituteManifest() {
  Manifest manifest;
  manifest.createdAt = now();
  return manifest;
}

}  // namespace

Prepared prepare(const fs::path& file) {
  const fs::path folder = paths::privateTemporaryDirectory() / ("Import-" + paths::randomUUID());
  if (::mkdir(folder.c_str(), 0700) != 0)
    throw fs::filesystem_error("mkdir", folder, std::error_code(errno, std::generic_category()));
  try {
    extract(file, folder);
    const auto manifest = readManifest(folder / "Manifest.json");
    if (!manifest) throw BackupError::notABackup();
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(folder / "Index.sqlite", error))) throw BackupError::notABackup();
    if (manifest->format > currentFormat) throw BackupError::tooNew(manifest->format);
    checkAndMigrate(folder / "Index.sqlite");
    const auto thumbnails = fs::symlink_status(folder / "Thumbnails", error);
    if (!fs::exists(thumbnails)) {
      if (::mkdir((folder / "Thumbnails").c_str(), 0700) != 0)
        throw fs::filesystem_error("mkdir", folder / "Thumbnails", std::error_code(errno, std::generic_category()));
    } else if (!fs::is_directory(thumbnails)) {
      throw BackupError::notABackup();
    }
    discardOtherImports(folder);
    return {*manifest, folder};
  } catch (...) {
    removeQuietly(folder);
    throw;
  }
}

void Prepared::discard() const { removeQuietly(directory); }

void stage(const Prepared& prepared, const fs::path& supportFolder) {
  removeQuietly(supportFolder / kStaged);
  files::moveItem(prepared.directory, supportFolder / kStaged);
}

bool hasPendingRestore(const fs::path& supportFolder) { return anythingAt(supportFolder / kStaged); }

RestoreOutcome applyPendingRestore(const fs::path& supportFolder, const fs::path& thumbnailFolder,
                                   const InstanceLock& /*heldLock*/) {
  const fs::path staged = supportFolder / kStaged;
  const fs::path aside = supportFolder / kAside;
  if (!anythingAt(staged)) return RestoreOutcome::nothingPending();
  const auto manifest = readManifest(staged / "Manifest.json");

  bool everythingAside = false;
  std::optional<std::string> failure;
  try {
    removeQuietly(aside);
    fs::create_directories(aside);
    for (const char* name : kDatabaseFiles)
      if (anythingAt(supportFolder / name)) files::moveItem(supportFolder / name, aside / name);
    if (anythingAt(thumbnailFolder)) files::moveItem(thumbnailFolder, aside / "Thumbnails");
    everythingAside = true;

    if (anythingAt(staged / "Index.sqlite")) files::moveItem(staged / "Index.sqlite", supportFolder / "Index.sqlite");
    fs::create_directories(thumbnailFolder.parent_path());
    files::moveItem(staged / "Thumbnails", thumbnailFolder);
    openRestoredIndex(supportFolder / "Index.sqlite", thumbnailFolder);
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "Unbekannter Fehler.";
  }

  if (failure) {
    log::warning("Backup", "restore rolled back: " + *failure);
    if (everythingAside) {
      for (const char* name : kDatabaseFiles) removeQuietly(supportFolder / name);
      removeQuietly(thumbnailFolder);
    }
    // The previous files are the user's only copy: "Vorher" is kept when one cannot be moved back.
    bool allBack = true;
    const auto moveBack = [&](const fs::path& from, const fs::path& to) {
      if (!anythingAt(from)) return;
      try {
        files::moveItem(from, to);
      } catch (const std::exception& error) {
        allBack = false;
        log::warning("Backup", std::string("previous file not moved back: ") + error.what());
      }
    };
    for (const char* name : kDatabaseFiles) moveBack(aside / name, supportFolder / name);
    moveBack(aside / "Thumbnails", thumbnailFolder);
    if (allBack) removeQuietly(aside);
    removeQuietly(staged);
    return RestoreOutcome::failed(*failure);
  }
  removeQuietly(aside);
  removeQuietly(staged);
  return RestoreOutcome::restored(manifest ? *manifest : substituteManifest());
}

}  // namespace pelvaro::LibraryBackup
