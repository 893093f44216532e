#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "Connectors/SourceConnector.h"
#include "Platform/LocalTime.h"

namespace pelvaro {

// One folder tree on this machine or on a mounted share, read only. Every
// listing is a full snapshot of the photo files below the folder (hidden
// entries and symbolic links below it skipped; the folder itself may be a link);
// remote ids are paths relative to the folder; a photo's revision is its size
// and modification second.
class LocalFolderConnector final : public SourceConnector {
 public:
  // `timeZoneID` is the zone of capture dates that carry no offset.
  explicit LocalFolderConnector(const std::filesystem::path& root, std::string timeZoneID = currentTimeZoneID());

  static const std::set<std::string, std::less<>>& photoExtensions();
  static const std::set<std::string, std::less<>>& rawExtensions();

  SourceKind kind() const override { return kind_; }
  const std::filesystem::path& root() const { return root_; }

  // Fails with notFound (folder's path) when the folder is gone and with
  // notAuthorized when it cannot be read or entered. A subfolder that cannot
  // be read, or holds an entry that cannot be looked at, is skipped and named
  // in the batch's unreadFolders, so that the index keeps what lies below it.
  // The cursor is "local:" and the time.
  ChangeBatch changes(const std::optional<std::string>& cursor, std::stop_token stop) const override;
  std::vector<std::uint8_t> thumbnail(const std::string& remoteID, ThumbnailSize size,
                                      std::stop_token stop) const override;
  // The details as details() reads them, from the first bytes the thumbnail
  // was made from.
  DetailedThumbnail thumbnailWithDetails(const std::string& remoteID, ThumbnailSize size,
                                         std::stop_token stop) const override;
  // The file itself, never a copy.
  std::filesystem::path original(const std::string& remoteID, std::stop_token stop) const override;
  bool providesDetails() const override { return true; }
  // Capture date (in the connector's time zone when the file gives no offset;
  // without one, the file's own date, which the listing does not give),
  // location and pixel size from the file's header; only the file's date when
  // the file is no image. A read failure is thrown so that the photo is asked
  // again later.
  std::optional<RemoteDetails> details(const std::string& remoteID, const std::optional<std::string>& path,
                                       std::stop_token stop) const override;

  // The file's first bytes with its name, size and modification date.
  OriginalHeader header(const std::string& remoteID) const;

  // The file of a remote id; notFound unless it lies inside the folder, also
  // after resolving symbolic links.
  std::filesystem::path filePath(const std::string& remoteID) const;

 private:
  SourceKind kind_ = SourceKind::localFolder;
  std::filesystem::path root_;
  std::string prefix_;  // root_ and "/"
  std::string timeZoneID_;

  // The thumbnail's JPEG; `head`, when given, receives the file's first bytes.
  std::vector<std::uint8_t> makeThumbnail(const std::string& remoteID, ThumbnailSize size, std::stop_token stop,
                                          std::vector<std::uint8_t>* head) const;
  // The details from the file's first bytes; without a capture date there, the
  // file's own date (`fileDate`).
  std::optional<RemoteDetails> detailsFrom(std::span<const std::uint8_t> head, std::optional<Date> fileDate) const;
  // The earlier of the file's modification and creation time.
  std::optional<Date> fileDate(const std::string& remoteID) const;

  // The folder with its links resolved, kept while it names the same folder.
  std::optional<std::filesystem::path> resolvedRoot() const;
  mutable std::mutex rootMutex_;  // guards resolvedRoot_
  mutable std::optional<std::filesystem::path> resolvedRoot_;
};

}  // namespace pelvaro
