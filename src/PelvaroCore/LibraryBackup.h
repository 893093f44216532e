#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "PelvaroCore/Records.h"
#include "Platform/Database.h"
#include "Platform/Date.h"
#include "Platform/InstanceLock.h"

namespace pelvaro {

// Backup and restore of the index. A backup file is a tar archive compressed
// with zstd holding "Index.sqlite" (a copy of the index), "Manifest.json" and the
// folder "Thumbnails" (a copy of the thumbnail cache, layout unchanged). Face
// crops, the face model, settings and keychain entries are not part of it.
//
// A restore goes in three stages: `prepare` unpacks and checks a file in a fresh
// "Import-…" folder of the private temporary folder; `stage` moves that folder
// to "Wiederherstellung" in the support folder; at the next start, before the
// index is opened, `applyPendingRestore` swaps it in, with the previous files
// kept in "Vorher" until the restored index has opened.
namespace LibraryBackup {

inline constexpr std::string_view fileExtension = "pelvarobackup";
inline constexpr std::int64_t currentFormat = 1;

// The content of "Manifest.json".
struct Manifest {
  struct Source {
    SourceKind kind = SourceKind::localFolder;
    std::string displayName;
    std::optional<std::string> rootPath;
    friend bool operator==(const Source&, const Source&) = default;
  };

  std::int64_t format = currentFormat;
  Date createdAt{};  // whole seconds
  std::string appVersion;
  std::int64_t assetCount = 0;
  std::int64_t thumbnailCount = 0;
  std::vector<Source> sources;
  // The size of "Index.sqlite" in bytes ("indexBytes"); backups written before
  // it was recorded have none. Unpacking stops beyond it.
  std::optional<std::int64_t> indexBytes;

  // Pretty-printed JSON with sorted keys; "createdAt" as "2024-03-04T12:00:00Z".
  std::string json() const;
  // Nothing unless every key but "rootPath" is there with the right type and
  // "createdAt" is an internet date-time without fractions; unknown keys are ignored.
  static std::optional<Manifest> fromJSON(std::string_view text);

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The failures of backup and restore that have texts of their own; file-system
// and database errors reach the caller unchanged.
class BackupError : public std::runtime_error {
 public:
  enum class Kind { tooNew, archive, notABackup, noSpace, damaged, refused };

  static BackupError tooNew(std::int64_t format);
  static BackupError archive(const std::string& text);
  static BackupError notABackup();
  static BackupError noSpace();         // to unpack a backup
  static BackupError noSpaceToWrite();  // to write one
  // The file is a backup, but cut short or damaged inside.
  static BackupError damaged();
  // The backup is whole as a file, but what it holds cannot replace the
  // library: no index of ours, a value Pelvaro does not know, or contents that
  // disagree with the manifest. `text` says which, in German.
  static BackupError refused(const std::string& text);

  Kind kind() const { return kind_; }
  std::int64_t format() const { return format_; }  // of tooNew

  friend bool operator==(const BackupError& a, const BackupError& b) {
    return a.kind_ == b.kind_ && a.format_ == b.format_ && std::string_view(a.what()) == b.what();
  }

 private:
  BackupError(Kind kind, std::int64_t format, const std::string& text)
      : std::runtime_error(text), kind_(kind), format_(format) {}
  Kind kind_;
  std::int64_t format_;
};

// How far `create` has come, in files: the database copy, each thumbnail copied
// and each file put into the archive. `total` may shrink when thumbnails vanish.
struct Progress {
  std::int64_t done = 0;
  std::int64_t total = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};

// Writes a backup of the live index and its thumbnail folder to `destination`
// (mode 0600), replacing a file there only at the very end: after any failure
// the destination is as it was and no work folder or ".teil" file stays behind.
// The index is read in one consistent state while writes go on; only the
// thumbnails of its photos go in, and those deleted during the copy are left
// out. The archive carries a checksum of its whole content. A stop request ends it with
// CancellationError.
Manifest create(Database& index, const std::filesystem::path& thumbnailFolder, const std::string& appVersion,
                const std::filesystem::path& destination, const std::function<void(Progress)>& progress = {},
                std::stop_token stop = {});

// Archives the contents of `folder` into `file`; fails with BackupError::archive.
void writeArchive(const std::filesystem::path& folder, const std::filesystem::path& file,
                  const std::function<void()>& onFile = {}, std::stop_token stop = {});

// Unpacks a backup file into the existing folder `folder`. Its manifest is
// read first, without writing anything (none, or one that does not decode:
// BackupError::notABackup). Refuses anything but plain files and folders below
// the three expected names, thumbnails larger than kMaxThumbnailFileBytes and
// archives beyond generous size and entry caps (BackupError::notABackup);
// stops with BackupError::refused as soon as the bytes written exceed what the
// manifest declares (the index's size when it names one, the number of
// thumbnails times kMaxThumbnailFileBytes) or announces more thumbnails than
// the unpacked index has photos; unpacks only the thumbnails named for those
// photos; reads a file that is cut short, damaged, holds another number of
// thumbnails than announced or fails its checksum as BackupError::damaged;
// and stops with BackupError::noSpace before
// the disk would have less than 512 MiB left. A stop request ends it with
// CancellationError. Leaves cleaning up after a failure to the caller.
void extract(const std::filesystem::path& archive, const std::filesystem::path& folder, std::stop_token stop = {});

// An unpacked, checked backup whose database is migrated to the current schema.
struct Prepared {
  Manifest manifest;
  std::filesystem::path directory;

  // Deletes the folder, ignoring errors.
  void discard() const;
  friend bool operator==(const Prepared&, const Prepared&) = default;
};

// Unpacks and checks a backup file. Its database is outside input: it must be
// an index of ours at a known migration step of at least the first one and
// pass checkUntrustedDatabase; it is then migrated, every value in it must be
// one Pelvaro reads (findUnreadableValue), and its photos and sources must be
// those the manifest announces, as must the number of thumbnails (else
// BackupError::refused or, for missing thumbnails, damaged). Each local folder whose
// stored folder (`rootFolderID`) does not resolve on this computer to the very
// same folder (path, device and inode) loses it (NULL), so that no other folder
// is read before the user chooses it again. On success an earlier prepared
// backup (any other "Import-" folder) is deleted; on failure nothing stays
// behind. A stop request ends it with CancellationError.
Prepared prepare(const std::filesystem::path& file, std::stop_token stop = {});

// Deletes what a process that ended early left of exports and imports, those
// items last changed before `before` (so that work begun since stays): the work
// folders and files of exports and the prepared imports in the private
// temporary folder, the hidden partial copy beside an export's destination on
// another file system, and a hidden partial staging in `supportFolder` (none
// when empty). Nothing else is touched. Run it off the main thread, and only
// while holding the instance lock.
void removeLeftovers(std::filesystem::file_time_type before, const std::filesystem::path& supportFolder = {});

// Makes the prepared backup the one applied at the next start, replacing one
// staged before: every file and folder of it reaches the disk before it takes
// the staged name. On failure the prepared folder stays where it was.
void stage(const Prepared& prepared, const std::filesystem::path& supportFolder);

// True while a backup is staged or a swap has not ended.
bool hasPendingRestore(const std::filesystem::path& supportFolder);

struct RestoreOutcome {
  enum class Kind { restored, failed, nothingPending };

  static RestoreOutcome restored(Manifest manifest) { return {Kind::restored, std::move(manifest), {}}; }
  static RestoreOutcome failed(std::string text, bool diskFull = false) {
    return {Kind::failed, {}, std::move(text), diskFull};
  }
  static RestoreOutcome nothingPending() { return {Kind::nothingPending, {}, {}}; }

  Kind kind = Kind::nothingPending;
  Manifest manifest;      // of restored
  std::string failure;    // of failed
  bool diskFull = false;  // of failed: the disk was too full for the swap
  friend bool operator==(const RestoreOutcome&, const RestoreOutcome&) = default;
};

// Swaps a staged backup in. Its index is first checked again as `prepare`
// checks it (against the staged manifest when that is readable): one that a
// power cut emptied or cut short, or that holds a value Pelvaro does not know,
// is discarded before anything moves. Then the old database files and thumbnail folder go to
// "Vorher", the staged ones take their place, the restored index is opened and
// migrated, and photos without a thumbnail file go back to "pending". A record
// written before the first move ("Wiederherstellung.json") says which state is
// whole, so that a start after the process ended at any step finishes the swap
// or puts the old files back, and never deletes the only copy. Any failure
// closes the restored index first and then puts the old files back; the failed
// outcome carries a German text saying what happened to the old state. Must run
// before the index is opened; `heldLock` shows that no other instance has the
// files open. `afterEachStep` runs after each file operation of the swap and
// after each file copied between file systems (tests end the process there).
// Never throws.
RestoreOutcome applyPendingRestore(const std::filesystem::path& supportFolder,
                                   const std::filesystem::path& thumbnailFolder, const InstanceLock& heldLock,
                                   const std::function<void()>& afterEachStep = {});

}  // namespace LibraryBackup

}  // namespace pelvaro
