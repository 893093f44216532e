#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/IndexValues.h"
#include "PelvaroCore/LibraryBackup.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/PhotoSimilarity.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/Base64.h"
#include "Platform/Cancellation.h"
#include "Platform/FileOperations.h"
#include "Platform/FolderBookmark.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/UntrustedDatabase.h"

namespace pelvaro::LibraryBackup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStaged = "Wiederherstellung";
constexpr const char* kAside = "Vorher";
constexpr const char* kRecord = "Wiederherstellung.json";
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

// Whether the stored folder of a restored local folder names, on this
// computer, the very folder it was made for: same path, device and inode.
bool resolvesToTheSameFolder(const std::string& stored) {
  const auto bytes = base64::decode(stored);
  const auto bookmark = bytes ? FolderBookmark::fromData(*bytes) : std::nullopt;
  if (!bookmark) return false;
  const auto resolution = bookmark->resolve();
  return resolution && !resolution->stale && resolution->folder == bookmark->path();
}

// Refuses an index that holds no migration of ours: an empty file, or the
// database of another program.
void requireOwnIndex(Database& database) {
  std::vector<std::string> applied;
  try {
    applied = database.read([](Connection& c) { return DatabaseMigrator::appliedMigrations(c); });
  } catch (const DatabaseError&) {
    return;  // the untrusted check says what is wrong with it
  }
  if (applied.empty()) throw BackupError::refused("Die Sicherung enthält keinen Pelvaro-Index.");
}

std::string photosText(std::int64_t count) {
  return count == 1 ? std::string("1 Foto") : std::to_string(count) + " Fotos";
}

// Refuses the index unless Pelvaro can read every value in it and it holds
// what the manifest announces (the photos and sources the user confirms).
void checkContent(Database& database, const std::optional<Manifest>& manifest) {
  database.read([&](Connection& c) {
    if (const auto problem = findUnreadableValue(c)) {
      log::warning("Backup", "backup index holds an unreadable value in " + problem->table +
                                 (problem->column.empty() ? ": a reference to no row"
                                                          : "." + problem->column + " = " + problem->value));
      throw BackupError::refused("Die Sicherung enthält einen Wert, den Pelvaro nicht kennt. " +
                                 problem->description());
    }
    if (!manifest) return;
    const auto assets = c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets").value_or(0);
    if (assets != manifest->assetCount)
      throw BackupError::refused("Die Sicherung ist unvollständig oder beschädigt: Sie kündigt " +
                                 photosText(manifest->assetCount) + " an, ihr Index enthält " + photosText(assets) +
                                 ".");
    std::vector<Manifest::Source> sources;
    c.forEachRow("SELECT kind, displayName, rootPath FROM sources ORDER BY id", {}, [&](const Row& row) {
      sources.push_back({row.get<SourceKind>(0), row.get<std::string>(1), row.get<std::optional<std::string>>(2)});
    });
    if (sources != manifest->sources)
      throw BackupError::refused(
          "Die Sicherung ist unvollständig oder beschädigt: Ihr Index enthält andere Quellen, als sie ankündigt.");
  });
}

// The untrusted check of a backup's index; damage inside it is damage of the backup.
void checkBackupIndex(Database& database) {
  try {
    checkUntrustedDatabase(database, PelvaroDatabase::migrator());
  } catch (const DamagedDatabaseError&) {
    throw BackupError::damaged();
  }
}

// Checks the unpacked database as outside input and brings it to the current
// schema. A backup can name any folder: a local folder keeps its stored folder
// only when that is still the very same folder here; the others keep their
// path, and none of them is read before the user chooses it again.
void checkAndMigrate(const fs::path& file, const Manifest& manifest) {
  const auto database = openUntrustedDatabase(file);
  requireOwnIndex(*database);
  checkBackupIndex(*database);
  try {
    PelvaroDatabase::migrator().migrate(*database);
    database->write([](Connection& c) {
      std::vector<std::int64_t> unresolved;
      c.forEachRow("SELECT id, rootFolderID FROM sources WHERE kind = ? AND rootFolderID IS NOT NULL",
                   {std::string(storedText(SourceKind::localFolder))}, [&](const Row& row) {
                     const auto stored = row.get<std::optional<std::string>>(1);
                     if (!stored || !resolvesToTheSameFolder(*stored)) unresolved.push_back(row.get<std::int64_t>(0));
                   });
      for (const auto id : unresolved) c.execute("UPDATE sources SET rootFolderID = NULL WHERE id = ?", {id});
    });
  } catch (const UnknownMigrationError&) {
    throw;
  } catch (const BackupError&) {
    throw;
  } catch (const DatabaseError& error) {
    log::warning("Backup", std::string("backup index not migrated: ") + error.what());
    if (error.diskFull()) throw BackupError::noSpace();
    throw UntrustedDatabaseError("Die Datenbank der Sicherung ließ sich nicht auf den aktuellen Stand bringen.");
  } catch (const std::exception& error) {
    log::warning("Backup", std::string("backup index not migrated: ") + error.what());
    throw UntrustedDatabaseError("Die Datenbank der Sicherung ließ sich nicht auf den aktuellen Stand bringen.");
  }
  checkContent(*database, manifest);
}

// The same checks on a staged index at the start that applies it: the file may
// have been emptied or cut since it was checked (a power cut before the disk
// had it all). Its manifest may be unreadable; the index may not.
void checkStagedIndex(const fs::path& file, const std::optional<Manifest>& manifest) {
  std::error_code error;
  if (fs::file_size(file, error) == 0 || error)
    throw BackupError::refused("Die Sicherung enthält keinen Pelvaro-Index.");
  const auto database = openUntrustedDatabase(file);
  requireOwnIndex(*database);
  checkBackupIndex(*database);
  checkContent(*database, manifest);
}

// Deletes the "Import-" folders of earlier imports, all but `keep`.
void discardOtherImports(const fs::path& keep) {
  std::error_code error;
  for (fs::directory_iterator it(keep.parent_path(), error), end; !error && it != end; it.increment(error)) {
    if (it->path() != keep && it->path().filename().string().starts_with("Import-")) removeQuietly(it->path());
  }
}

// Opens the restored index, migrates it and puts photos without thumbnail file
// back to "pending". Its series of similar photos are made again, whatever the
// backup says of them. The pool is closed when this returns or throws, so that
// a rollback never moves files under an open connection.
void openRestoredIndex(const fs::path& databaseFile, const fs::path& thumbnailFolder) {
  const AssetIndex index(PelvaroDatabase::openAt(databaseFile));
  index.resetMissingThumbnails(ThumbnailCache(thumbnailFolder));
  PhotoSimilarity::requireRegroup(index.database());
}

Manifest substituteManifest() {
  Manifest manifest;
  manifest.createdAt = now();
  return manifest;
}

[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Makes the renames and creations in `folder` durable before the next step
// relies on them. A file system that cannot sync folders is not an error.
void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A fresh hidden name beside `item`, for copies in progress and items about to
// be deleted; the swap removes whatever it finds under such names.
fs::path hiddenBeside(const fs::path& item) {
  return item.parent_path() / ("." + item.filename().string() + "-" + paths::randomUUID());
}

// Removes the hidden names `hiddenBeside(item)` gives, and nothing that only
// looks like one.
void removeHiddenCopies(const fs::path& item) {
  std::error_code error;
  for (fs::directory_iterator it(item.parent_path(), error), end; !error && it != end; it.increment(error))
    if (files::isUnfinishedMoveName(it->path().filename().string(), item)) removeQuietly(it->path());
}

// The swap's durable record, "Wiederherstellung.json" in the support folder.
// It is written and synced before the first item moves and says which state is
// whole: while `restoredWhole` is false, the previous items (those named in
// `previous`, in "Vorher" or still in place) are; afterwards the restored ones
// are. A start that finds it finishes the swap or puts the previous state back.
struct SwapRecord {
  bool restoredWhole = false;
  std::vector<std::string> previous;
  // The backup's manifest, kept here once the restored state is whole: the
  // staging folder that holds it goes before the record.
  std::string manifest;

  std::string json() const {
    return nlohmann::json{{"restoredWhole", restoredWhole}, {"previous", previous}, {"manifest", manifest}}.dump();
  }
  static std::optional<SwapRecord> fromJSON(const std::string& text) {
    const auto object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object() || !object.contains("restoredWhole") || !object["restoredWhole"].is_boolean() ||
        !object.contains("previous") || !object["previous"].is_array())
      return std::nullopt;
    SwapRecord record{object["restoredWhole"].get<bool>(), {}, {}};
    if (object.contains("manifest") && object["manifest"].is_string())
      record.manifest = object["manifest"].get<std::string>();
    for (const auto& name : object["previous"]) {
      if (!name.is_string()) return std::nullopt;
      record.previous.push_back(name.get<std::string>());
    }
    return record;
  }
};

// Swaps a staged backup in so that at every instant one whole index with its
// thumbnails can be found, whenever the process ends. Items move by rename
// where they can; across file systems (the thumbnail cache on another disk)
// an item is copied to a hidden name beside its target, renamed into place,
// and only then is the original renamed to a hidden name and deleted. Each of
// these steps ends with `afterEachStep`.
class RestoreSwap {
 public:
  RestoreSwap(fs::path support, fs::path thumbnails, const std::function<void()>& afterEachStep)
      : support_(std::move(support)),
        thumbnails_(std::move(thumbnails)),
        staged_(support_ / kStaged),
        aside_(support_ / kAside),
        afterEachStep_(afterEachStep) {}

  RestoreOutcome run() {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(staged_ / "Index.sqlite", error)) ||
        !fs::is_directory(fs::symlink_status(staged_ / kThumbnails, error))) {
      log::warning("Backup", "staged backup incomplete, discarded");
      removeQuietly(staged_);
      return RestoreOutcome::failed(kIncompleteText);
    }
    try {
      checkStagedIndex(staged_ / "Index.sqlite", readManifest(staged_ / "Manifest.json"));
    } catch (const std::exception& failure) {
      log::warning("Backup", std::string("staged backup refused, discarded: ") + failure.what());
      removeQuietly(staged_);
      const bool told = dynamic_cast<const BackupError*>(&failure) ||
                        dynamic_cast<const UntrustedDatabaseError*>(&failure) ||
                        dynamic_cast<const UnknownMigrationError*>(&failure);
      return RestoreOutcome::failed(told ? std::string("Die Sicherung wurde nicht eingespielt. ") + failure.what() +
                                               " Der bisherige Stand ist unverändert."
                                         : std::string(kIncompleteText));
    }
    // "Vorher" is only ever made after the record and deleted before it: without
    // a record, whatever stands there is no one's copy.
    removeQuietly(aside_);
    SwapRecord record;
    for (const auto& name : itemNames())
      if (anythingAt(live(name))) record.previous.push_back(name);
    try {
      writeRecord(record);
    } catch (const std::exception& failure) {
      log::warning("Backup", std::string("restore not begun: ") + failure.what());
      removeQuietly(staged_);
      return RestoreOutcome::failed(kMoveFailedText);
    }
    record_ = record;

    const char* failureText = kMoveFailedText;
    try {
      if (::mkdir(aside_.c_str(), 0700) != 0) throwFileError("mkdir", aside_, errno);
      syncFolder(support_);
      step();
      for (const auto& name : record.previous) moveWhole(live(name), aside_ / name);
      fs::create_directories(thumbnails_.parent_path());
      for (const auto& name : itemNames())
        if (anythingAt(staged_ / name)) moveWhole(staged_ / name, live(name));
      failureText = kNotOpenedText;
      openRestoredIndex(support_ / "Index.sqlite", thumbnails_);
      step();
      failureText = kMoveFailedText;
      if (const auto manifest = readManifest(staged_ / "Manifest.json")) record_.manifest = manifest->json();
      record_.restoredWhole = true;
      writeRecord(record_);
    } catch (const std::exception& failure) {
      log::warning("Backup", std::string("restore rolled back: ") + failure.what());
      if (files::isDiskFull(failure)) {
        auto outcome = rollBack(kDiskFullText);
        outcome.diskFull = outcome.failure == kDiskFullText;
        return outcome;
      }
      return rollBack(failureText);
    }
    return finish();
  }

  // A start after the process ended during a swap.
  RestoreOutcome resume() {
    const auto record = readRecord();
    if (!record) {
      // Nothing is moved on a guess: either state may be the only whole one.
      log::warning("Backup", "restore record unreadable, nothing touched");
      return RestoreOutcome::failed(kRecordDamagedText);
    }
    record_ = *record;
    if (record_.restoredWhole) return finish();
    log::warning("Backup", "restore was interrupted, previous state put back");
    return rollBack(kInterruptedText);
  }

 private:
  static constexpr const char* kThumbnails = "Thumbnails";
  static constexpr const char* kIncompleteText =
      "Die Sicherung war unvollständig und wurde verworfen. Der bisherige Stand ist unverändert.";
  static constexpr const char* kMoveFailedText =
      "Die Dateien der Sicherung ließen sich nicht an ihren Platz bringen. Der bisherige Stand ist unverändert.";
  static constexpr const char* kNotOpenedText =
      "Die Datenbank der Sicherung ließ sich nicht öffnen. Der bisherige Stand ist unverändert.";
  static constexpr const char* kDiskFullText =
      "Auf dem Datenträger ist kein Platz mehr für die Sicherung. Schaffe Platz und spiele sie erneut ein. Der "
      "bisherige Stand ist unverändert.";
  static constexpr const char* kInterruptedText =
      "Pelvaro wurde beim Einspielen der Sicherung beendet. Der bisherige Stand ist wiederhergestellt.";
  static constexpr const char* kNotBackText =
      "Der bisherige Stand ließ sich noch nicht ganz zurückholen. Pelvaro versucht es beim nächsten Start erneut.";
  static constexpr const char* kRecordDamagedText =
      "Eine unterbrochene Wiederherstellung ließ sich nicht fortsetzen, weil ihr Protokoll unlesbar ist. Pelvaro hat "
      "nichts verändert; der bisherige Stand liegt gegebenenfalls im Ordner „Vorher“.";

  static std::vector<std::string> itemNames() {
    return {kDatabaseFiles[0], kDatabaseFiles[1], kDatabaseFiles[2], kThumbnails};
  }
  fs::path live(const std::string& name) const { return name == kThumbnails ? thumbnails_ : support_ / name; }
  fs::path recordFile() const { return support_ / kRecord; }

  void step() const {
    if (afterEachStep_) afterEachStep_();
  }

  void writeRecord(const SwapRecord& record) {
    const fs::path file = recordFile();
    const fs::path temporary = hiddenBeside(file);
    try {
      const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) throwFileError("create", temporary, errno);
      const std::string text = record.json();
      const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      const int error = errno;
      if (!written || ::fsync(fd) != 0) {
        ::close(fd);
        throwFileError("write", temporary, written ? errno : error);
      }
      if (::close(fd) != 0) throwFileError("close", temporary, errno);
      if (::rename(temporary.c_str(), file.c_str()) != 0) throwFileError("rename", file, errno);
    } catch (...) {
      removeQuietly(temporary);
      throw;
    }
    syncFolder(support_);
    step();
  }

  std::optional<SwapRecord> readRecord() const {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(recordFile(), error)) || fs::file_size(recordFile(), error) > 65536)
      return std::nullopt;
    std::ifstream in(recordFile(), std::ios::binary);
    return SwapRecord::fromJSON({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }

  // Moves `from` to the free place `to`; whole at one of them at every instant.
  void moveWhole(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
      syncFolder(to.parent_path());
      syncFolder(from.parent_path());
      step();
      return;
    }
    if (errno != EXDEV) throwFileError("rename", from, errno);
    const fs::path copy = hiddenBeside(to);
    try {
      if (fs::is_directory(fs::symlink_status(from))) {
        files::CopyOptions options;
        options.onFile = [this] { step(); };
        files::copyFolder(from, copy, options);
      } else {
        fs::copy_file(from, copy);
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
      }
      // The copy is whole on the disk before the original may go.
      files::syncTree(copy);
      if (::rename(copy.c_str(), to.c_str()) != 0) throwFileError("rename", copy, errno);
    } catch (...) {
      removeQuietly(copy);
      throw;
    }
    syncFolder(to.parent_path());
    step();
    removeWhole(from);
  }

  // Deletes `item` in one step as far as the swap can see: renamed to a hidden
  // name first, which a later start deletes in turn.
  void removeWhole(const fs::path& item) {
    if (!anythingAt(item)) return;
    const fs::path discarded = hiddenBeside(item);
    if (::rename(item.c_str(), discarded.c_str()) != 0) throwFileError("rename", item, errno);
    syncFolder(item.parent_path());
    step();
    fs::remove_all(discarded);
    step();
  }

  void removeHiddenItems() const {
    for (const auto& name : itemNames()) removeHiddenCopies(live(name));
    removeHiddenCopies(aside_);
    removeHiddenCopies(staged_);
    removeHiddenCopies(recordFile());
  }

  // Once one state is whole in place: what is left of the other and of the
  // staging goes, the record last. A failure only leaves leftovers, which the
  // next start clears.
  void removeLeftovers() {
    try {
      removeWhole(aside_);
      removeWhole(staged_);
      removeHiddenItems();
      fs::remove(recordFile());
      syncFolder(support_);
    } catch (const std::exception& failure) {
      log::warning("Backup", std::string("restore leftovers not removed: ") + failure.what());
    }
  }

  // Ends the swap with the restored state: what is left of the previous one
  // and of the staging goes, the record last.
  RestoreOutcome finish() {
    const auto manifest = Manifest::fromJSON(record_.manifest);
    removeLeftovers();
    return RestoreOutcome::restored(manifest ? *manifest : substituteManifest());
  }

  // Puts the previous state back: an item still in "Vorher" replaces what
  // stands in its place; an item that was not there before is removed. The
  // record stays until every previous item is back.
  RestoreOutcome rollBack(const char* failureText) {
    bool allBack = true;
    for (const auto& name : itemNames()) {
      const bool hadOne = std::find(record_.previous.begin(), record_.previous.end(), name) != record_.previous.end();
      // Not moved aside yet, or already back.
      if (hadOne && !anythingAt(aside_ / name)) continue;
      try {
        removeWhole(live(name));
        if (hadOne) moveWhole(aside_ / name, live(name));
      } catch (const std::exception& failure) {
        allBack = false;
        log::warning("Backup", std::string("previous item not moved back: ") + failure.what());
      }
    }
    if (!allBack) return RestoreOutcome::failed(kNotBackText);
    removeLeftovers();
    return RestoreOutcome::failed(failureText);
  }

  fs::path support_;
  fs::path thumbnails_;
  fs::path staged_;
  fs::path aside_;
  const std::function<void()>& afterEachStep_;
  SwapRecord record_;
};

}  // namespace

Prepared prepare(const fs::path& file, std::stop_token stop) {
  const fs::path folder = paths::privateTemporaryDirectory() / ("Import-" + paths::randomUUID());
  if (::mkdir(folder.c_str(), 0700) != 0)
    throw fs::filesystem_error("mkdir", folder, std::error_code(errno, std::generic_category()));
  try {
    extract(file, folder, stop);
    throwIfCancelled(stop);
    const auto manifest = readManifest(folder / "Manifest.json");
    if (!manifest) throw BackupError::notABackup();
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(folder / "Index.sqlite", error))) throw BackupError::notABackup();
    if (manifest->format > currentFormat) throw BackupError::tooNew(manifest->format);
    checkAndMigrate(folder / "Index.sqlite", *manifest);
    throwIfCancelled(stop);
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
  files::removeUnfinishedMoves(supportFolder / kStaged);
  // The name "Wiederherstellung" says that a whole backup waits: everything in
  // it reaches the disk before it gets that name.
  files::moveItem(prepared.directory, supportFolder / kStaged, files::Durability::flushed);
}

bool hasPendingRestore(const fs::path& supportFolder) {
  return anythingAt(supportFolder / kStaged) || anythingAt(supportFolder / kRecord);
}

RestoreOutcome applyPendingRestore(const fs::path& supportFolder, const fs::path& thumbnailFolder,
                                   const InstanceLock& /*heldLock*/, const std::function<void()>& afterEachStep) {
  const bool resuming = anythingAt(supportFolder / kRecord);
  if (!resuming && !anythingAt(supportFolder / kStaged)) return RestoreOutcome::nothingPending();
  RestoreSwap swap{supportFolder, thumbnailFolder, afterEachStep};
  auto outcome = resuming ? swap.resume() : swap.run();
  // Whichever thumbnails stand now, the record of the last clean end does not
  // speak for them: the next look at the cache reads every file.
  ThumbnailCache::takeCleanEndRecord(thumbnailFolder);
  return outcome;
}

}  // namespace pelvaro::LibraryBackup
