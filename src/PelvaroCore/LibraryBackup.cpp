#include "PelvaroCore/LibraryBackup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "PelvaroCore/ThumbnailCache.h"
#include "PelvaroCore/ThumbnailFileLimit.h"
#include "Platform/Archive.h"
#include "Platform/Cancellation.h"
#include "Platform/FileOperations.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/UntrustedDatabase.h"

namespace pelvaro::LibraryBackup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Far above any real index with its thumbnails, far below what fills a disk by surprise.
constexpr std::uint64_t kMaxUnpackedBytes = 64ull << 30;
constexpr std::uint64_t kMaxEntries = 4'000'000;
// What unpacking a backup leaves free on the disk at the least.
constexpr std::uint64_t kKeepFreeBytes = 512ull << 20;
constexpr std::uint64_t kMaxBackupManifestBytes = 16ull << 20;
// Entries of a backup besides its thumbnail files: the index, the manifest,
// "Thumbnails" and its two-digit folders, with room to spare.
constexpr std::uint64_t kMaxFolderEntries = 300;

std::string internetDate(Date date) {
  using namespace std::chrono;
  const auto day = floor<days>(date);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{floor<seconds>(date - day)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// "yyyy-MM-ddTHH:mm:ss" followed by "Z" or an offset "+HH:MM" / "-HH:MM".
std::optional<Date> parseInternetDate(std::string_view text) {
  if (text.size() < 20 || text[10] != 'T') return std::nullopt;
  const auto local = parseDatabaseDate(text.substr(0, 19));
  if (!local) return std::nullopt;
  const std::string_view zone = text.substr(19);
  if (zone == "Z") return local;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  int hours = 0, minutes = 0;
  for (std::size_t i : {1u, 2u, 4u, 5u})
    if (zone[i] < '0' || zone[i] > '9') return std::nullopt;
  hours = (zone[1] - '0') * 10 + (zone[2] - '0');
  minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  const auto offset = std::chrono::hours(hours) + std::chrono::minutes(minutes);
  return zone[0] == '+' ? *local - offset : *local + offset;
}

void makePrivateFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0)
    throw fs::filesystem_error("mkdir", folder, std::error_code(errno, std::generic_category()));
}

void writeTextFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw fs::filesystem_error("write", file, std::make_error_code(std::errc::io_error));
}

// Removes what a failed or finished backup leaves in the private temporary folder.
struct Leftovers {
  fs::path workFolder;
  fs::path archiveFile;
  fs::path destinationNote;
  ~Leftovers() {
    std::error_code ignored;
    if (!archiveFile.empty()) fs::remove(archiveFile, ignored);
    if (!workFolder.empty()) fs::remove_all(workFolder, ignored);
    if (!destinationNote.empty()) fs::remove(destinationNote, ignored);
  }
};

// While a finished backup moves to its destination, a note in the private
// temporary folder names that destination: a move to another file system
// copies to a hidden name beside it first, and a start after a kill finds that
// copy through the note.
constexpr std::string_view kDestinationNoteSuffix = ".ziel";
constexpr std::uintmax_t kMaxDestinationNoteBytes = 64 << 10;

// The asset id a file below "Thumbnails" is named for in the cache's layout
// ("d2/1234.jpg"), or nothing for any other name.
std::optional<std::int64_t> thumbnailID(const fs::path& relative) {
  const auto name = relative.filename().string();
  if (!name.ends_with(".jpg") || name.size() > 24) return std::nullopt;
  std::int64_t id = 0;
  const char* end = name.data() + name.size() - 4;
  const auto [next, error] = std::from_chars(name.data(), end, id);
  if (error != std::errc() || next != end || id <= 0 || ThumbnailCache::relativeFileOf(id) != relative)
    return std::nullopt;
  return id;
}

// The photos of an unpacked index, read before any thumbnail is unpacked. An
// index that cannot be read has none here; the checks after unpacking say
// what is wrong with it.
std::unordered_set<std::int64_t> photosOf(const fs::path& index) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(index, error))) throw BackupError::notABackup();
  std::unordered_set<std::int64_t> ids;
  try {
    openUntrustedDatabase(index)->read([&](Connection& c) {
      c.forEachRow("SELECT id FROM assets", {}, [&](const Row& row) { ids.insert(row.get<std::int64_t>(0)); });
    });
  } catch (const std::exception& failure) {
    log::warning("Backup", std::string("photos of the backup's index not read: ") + failure.what());
    ids.clear();
  }
  return ids;
}

// Deletes the files below `folder` that are no thumbnail of `photos`; the
// number of those that stay.
std::int64_t keepThumbnailsOf(const fs::path& folder, const std::unordered_set<std::int64_t>& photos) {
  std::vector<fs::path> strays;
  std::int64_t kept = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error)) continue;
    const auto id = thumbnailID(it->path().lexically_relative(folder));
    if (id && photos.contains(*id) && it->is_regular_file(error))
      ++kept;
    else
      strays.push_back(it->path());
  }
  if (error) throw fs::filesystem_error("read", folder, error);
  for (const auto& stray : strays) fs::remove(stray);
  return kept;
}

void removeUnfinishedExport(const fs::path& note) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(note, error)) || fs::file_size(note, error) > kMaxDestinationNoteBytes)
    return;
  std::ifstream in(note, std::ios::binary);
  const std::string destination{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!destination.empty() && fs::path(destination).is_absolute()) files::removeUnfinishedMoves(destination);
}

}  // namespace

// Manifest

std::string Manifest::json() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& source : sources) {
    nlohmann::json item{{"kind", std::string(storedText(source.kind))}, {"displayName", source.displayName}};
    if (source.rootPath) item["rootPath"] = *source.rootPath;
    list.push_back(std::move(item));
  }
  nlohmann::json object;  // keys come out sorted
  object["format"] = format;
  object["createdAt"] = internetDate(createdAt);
  object["appVersion"] = appVersion;
  object["assetCount"] = assetCount;
  object["thumbnailCount"] = thumbnailCount;
  if (indexBytes) object["indexBytes"] = *indexBytes;
  object["sources"] = std::move(list);
  return object.dump(2);
}

std::optional<Manifest> Manifest::fromJSON(std::string_view text) {
  const auto object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  const auto textOf = [](const nlohmann::json& in, const char* key) -> std::optional<std::string> {
    const auto it = in.find(key);
    if (it == in.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto format = integer("format");
  const auto assetCount = integer("assetCount");
  const auto thumbnailCount = integer("thumbnailCount");
  const auto appVersion = textOf(object, "appVersion");
  const auto createdText = textOf(object, "createdAt");
  const auto createdAt = createdText ? parseInternetDate(*createdText) : std::nullopt;
  const auto sources = object.find("sources");
  if (!format || !assetCount || !thumbnailCount || !appVersion || !createdAt || sources == object.end() ||
      !sources->is_array())
    return std::nullopt;
  Manifest manifest{*format, *createdAt, *appVersion, *assetCount, *thumbnailCount, {}, {}};
  if (object.contains("indexBytes")) {
    manifest.indexBytes = integer("indexBytes");
    if (!manifest.indexBytes || *manifest.indexBytes < 0) return std::nullopt;
  }
  for (const auto& item : *sources) {
    if (!item.is_object()) return std::nullopt;
    const auto kindText = textOf(item, "kind");
    const auto kind = kindText ? fromStoredText(*kindText, std::type_identity<SourceKind>{}) : std::nullopt;
    const auto displayName = textOf(item, "displayName");
    if (!kind || !displayName) return std::nullopt;
    std::optional<std::string> rootPath;
    if (const auto it = item.find("rootPath"); it != item.end()) {
      if (!it->is_string()) return std::nullopt;
      rootPath = it->get<std::string>();
    }
    manifest.sources.push_back({*kind, *displayName, std::move(rootPath)});
  }
  return manifest;
}

// BackupError

BackupError BackupError::tooNew(std::int64_t format) {
  return {Kind::tooNew, format,
          "Die Sicherung stammt aus einer neueren Pelvaro. Aktualisiere Pelvaro und versuche es erneut."};
}

BackupError BackupError::archive(const std::string& text) { return {Kind::archive, 0, text}; }

BackupError BackupError::notABackup() { return {Kind::notABackup, 0, "Die Datei ist keine Pelvaro-Sicherung."}; }

BackupError BackupError::damaged() { return {Kind::damaged, 0, "Die Sicherung ist unvollständig oder beschädigt."}; }

BackupError BackupError::refused(const std::string& text) { return {Kind::refused, 0, text}; }

BackupError BackupError::noSpace() {
  return {Kind::noSpace, 0,
          "Für das Entpacken der Sicherung ist nicht genug Speicherplatz frei. Schaffe Platz und versuche es erneut."};
}

BackupError BackupError::noSpaceToWrite() {
  return {Kind::noSpace, 0,
          "Auf dem Datenträger ist kein Platz mehr für die Sicherung. Schaffe Platz oder wähle einen anderen Ort und "
          "versuche es erneut."};
}

// Writing

void writeArchive(const fs::path& folder, const fs::path& file, const std::function<void()>& onFile,
                  std::stop_token stop) {
  using Kind = archive::ArchiveError::Kind;
  try {
    // The manifest first: a reader knows what to expect before it unpacks anything.
    archive::writeTarZstd(folder, file, onFile, stop, {"Manifest.json"});
  } catch (const archive::ArchiveError& error) {
    switch (error.kind()) {
      case Kind::createFailed:
        throw BackupError::archive("Die Sicherung ließ sich nicht anlegen.");
      case Kind::compressionFailed:
        throw BackupError::archive("Die Sicherung ließ sich nicht komprimieren.");
      case Kind::noSpace:
        log::warning("Backup", std::string("not archived: ") + error.what());
        throw BackupError::noSpaceToWrite();
      default:
        // The archive library's and the system's texts are English.
        log::warning("Backup", std::string("not archived: ") + error.what());
        throw BackupError::archive(
            "Die Sicherungsdatei ließ sich nicht vollständig schreiben. Prüfe, ob genug Speicherplatz frei ist, und "
            "versuche es erneut.");
    }
  }
}

Manifest create(Database& index, const fs::path& thumbnailFolder, const std::string& appVersion,
                const fs::path& destination, const std::function<void(Progress)>& progress, std::stop_token stop) {
  const fs::path temporary = paths::privateTemporaryDirectory();
  Leftovers leftovers;
  const fs::path work = temporary / ("Sicherung-" + paths::randomUUID());
  makePrivateFolder(work);
  leftovers.workFolder = work;

  Progress state;
  const auto report = [&] {
    if (progress) progress(state);
  };
  const auto step = [&] {
    ++state.done;
    report();
  };
  std::int64_t thumbnailsFound = 0;
  std::error_code countError;
  for (fs::recursive_directory_iterator it(thumbnailFolder, countError), end; !countError && it != end;
       it.increment(countError))
    if (it->is_regular_file(countError)) ++thumbnailsFound;
  // The copy and the archiving of each thumbnail, plus the database and the manifest.
  state.total = 2 * thumbnailsFound + 3;
  report();

  throwIfCancelled(stop);
  Manifest manifest;
  std::unordered_set<std::int64_t> photos;
  index.backup(work / "Index.sqlite");
  {
    DatabaseQueue copy(work / "Index.sqlite");
    copy.read([&](Connection& c) {
      c.forEachRow("SELECT id FROM assets", {}, [&](const Row& row) { photos.insert(row.get<std::int64_t>(0)); });
      manifest.assetCount = static_cast<std::int64_t>(photos.size());
      for (const auto& source : c.fetchAll<SourceAccount>("SELECT * FROM sources ORDER BY id"))
        manifest.sources.push_back({source.kind, source.displayName, source.rootPath});
    });
  }
  manifest.indexBytes = static_cast<std::int64_t>(fs::file_size(work / "Index.sqlite"));
  step();

  std::error_code existsError;
  if (fs::exists(fs::symlink_status(thumbnailFolder, existsError))) {
    files::CopyOptions options;
    options.skipVanished = true;
    options.onFile = step;
    options.stop = stop;
    files::copyFolder(thumbnailFolder, work / "Thumbnails", options);
    // Only the thumbnails of the copied index's photos: not those of photos a
    // sync added since the copy, nor the record of a clean end, which speaks
    // for this cache on this disk only.
    manifest.thumbnailCount = keepThumbnailsOf(work / "Thumbnails", photos);
  } else {
    makePrivateFolder(work / "Thumbnails");
  }
  state.total = state.done + manifest.thumbnailCount + 2;
  report();

  manifest.format = currentFormat;
  manifest.createdAt = std::chrono::floor<std::chrono::seconds>(now());
  manifest.appVersion = appVersion;
  writeTextFile(work / "Manifest.json", manifest.json());

  const fs::path archiveFile = temporary / ("Sicherung-" + paths::randomUUID() + ".teil");
  leftovers.archiveFile = archiveFile;
  writeArchive(work, archiveFile, step, stop);
  throwIfCancelled(stop);
  leftovers.destinationNote = temporary / ("Sicherung-" + paths::randomUUID() + std::string(kDestinationNoteSuffix));
  writeTextFile(leftovers.destinationNote, fs::absolute(destination).string());
  try {
    files::removeUnfinishedMoves(destination);
    files::moveItem(archiveFile, destination, files::Durability::flushed);
  } catch (const fs::filesystem_error& error) {
    // The user chose the destination; the temporary file means nothing to them.
    throw fs::filesystem_error(error.what(), destination, error.code());
  }
  return manifest;
}

void extract(const fs::path& archiveFile, const fs::path& folder, std::stop_token stop) {
  using Kind = archive::ArchiveError::Kind;
  try {
    // Every byte is checked against the checksum before any is trusted.
    archive::verifyZstdFrames(archiveFile, stop);
    // The manifest says how much the backup holds; nothing is written before
    // it is read, and unpacking stops where the backup holds more.
    const auto manifestText = archive::readTarZstdEntry(archiveFile, "Manifest.json", kMaxBackupManifestBytes);
    const auto manifest = manifestText ? Manifest::fromJSON(*manifestText) : std::nullopt;
    if (!manifest || manifest->assetCount < 0 || manifest->thumbnailCount < 0) throw BackupError::notABackup();
    throwIfCancelled(stop);
    const auto thumbnails = static_cast<std::uint64_t>(manifest->thumbnailCount);
    archive::ExtractionLimits limits{{"Index.sqlite", "Manifest.json", "Thumbnails"},
                                     kMaxUnpackedBytes,
                                     std::min(kMaxEntries, thumbnails + kMaxFolderEntries),
                                     {{"Thumbnails", kMaxThumbnailFileBytes}},
                                     kKeepFreeBytes};
    limits.framesVerified = true;
    limits.maxBytesBelow = {
        {"Manifest.json", manifestText->size()},
        {"Thumbnails", thumbnails > kMaxUnpackedBytes / kMaxThumbnailFileBytes ? kMaxUnpackedBytes
                                                                               : thumbnails * kMaxThumbnailFileBytes}};
    if (manifest->indexBytes) limits.maxBytesBelow["Index.sqlite"] = static_cast<std::uint64_t>(*manifest->indexBytes);
    // The index comes before the thumbnails in every backup; only those named
    // for its photos are unpacked, and it cannot have more than photos.
    std::optional<std::unordered_set<std::int64_t>> photos;
    std::int64_t thumbnailsFound = 0;
    limits.keepFile = [&](const std::vector<std::string>& components) {
      if (components.front() != "Thumbnails") return true;
      if (!photos) {
        photos = photosOf(folder / "Index.sqlite");
        if (manifest->thumbnailCount > static_cast<std::int64_t>(photos->size()))
          throw BackupError::refused(
              "Die Sicherung enthält mehr Vorschaubilder, als ihr Index Fotos hat. Pelvaro hat sie nicht entpackt; "
              "deine Bibliothek ist unverändert.");
      }
      ++thumbnailsFound;
      fs::path relative;
      for (std::size_t i = 1; i < components.size(); ++i) relative /= components[i];
      const auto id = thumbnailID(relative);
      return id && photos->contains(*id);
    };
    archive::extractTarZstd(archiveFile, folder, limits, stop);
    // Fewer thumbnails than announced: the file ends early, at a point where a
    // cut leaves no trace in the archive's own format.
    if (thumbnailsFound != manifest->thumbnailCount) throw BackupError::damaged();
  } catch (const archive::ArchiveError& error) {
    log::warning("Backup", std::string("not extracted: ") + error.what());
    switch (error.kind()) {
      case Kind::noSpace:
        throw BackupError::noSpace();
      case Kind::targetUnavailable:
      case Kind::extractFailed:
        throw BackupError::archive("Die Sicherung ließ sich nicht entpacken.");
      case Kind::damaged:
        throw BackupError::damaged();
      case Kind::beyondDeclared:
        throw BackupError::refused(
            "Die Sicherung enthält mehr Daten, als sie ankündigt. Pelvaro hat sie nicht entpackt; deine Bibliothek "
            "ist unverändert.");
      default:
        throw BackupError::notABackup();
    }
  }
}

void removeLeftovers(fs::file_time_type before, const fs::path& supportFolder) {
  const auto older = [&](const fs::path& item) {
    std::error_code error;
    const auto changed = fs::last_write_time(item, error);
    return !error && changed < before;
  };
  const fs::path temporary = paths::privateTemporaryDirectory();
  std::error_code error;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(temporary, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if ((name.starts_with("Sicherung-") || name.starts_with("Import-")) && older(it->path()))
      found.push_back(it->path());
  }
  for (const auto& item : found) {
    if (item.filename().string().ends_with(kDestinationNoteSuffix)) removeUnfinishedExport(item);
    std::error_code ignored;
    fs::remove_all(item, ignored);
  }
  // A staging copied to another file system that did not get its name; only
  // names of exactly that form, since the support folder may hold the user's own.
  if (!supportFolder.empty()) {
    const fs::path staged = supportFolder / "Wiederherstellung";
    std::vector<fs::path> copies;
    for (fs::directory_iterator it(supportFolder, error), end; !error && it != end; it.increment(error))
      if (files::isUnfinishedMoveName(it->path().filename().string(), staged) && older(it->path()))
        copies.push_back(it->path());
    for (const auto& copy : copies) {
      std::error_code ignored;
      fs::remove_all(copy, ignored);
    }
  }
}

}  // namespace pelvaro::LibraryBackup
