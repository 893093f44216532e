#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Connectors/AccessTokens.h"
#include "Connectors/CloudDriveConnector.h"
#include "Connectors/CloudSupport.h"
#include "Connectors/StrictJson.h"
#include "Platform/Concurrency.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Http/Url.h"
#include "Platform/LocalTime.h"

namespace pelvaro {

// Where the Google Drive connector sends its requests. The bearer token goes to
// the API's origin and to the thumbnail origins only; a thumbnail link anywhere
// else counts as missing, so the photo's thumbnail is made from its original.
struct GoogleDriveEndpoints {
  std::string apiBase;                        // the Drive API v3, ending in "/"
  std::vector<std::string> thumbnailOrigins;  // "https://host" of the service's thumbnail links

  static GoogleDriveEndpoints production();
};

// One chosen Google Drive folder as a photo source, read only. The cursor is
// "gd1:" and a page token of the Drive change feed; without one the whole drive
// is listed (a full snapshot). Folder paths come from walking the parents of
// each file up to the chosen folder. Thumbnails come from the links the service
// renders, which the listing keeps in the account's LinkCache.
class GoogleDriveConnector final : public CloudDriveConnector {
 public:
  // Thumbnail links by file id, one object per Google account shared by every
  // connector of that account. A link is used for an hour after it was stored.
  // Only the links of the latest stores are kept, at least `capacity` / 2 and
  // at most `capacity`: a drive of 200,000 photos would otherwise hold some
  // 60 MB of links, most of them stale before their thumbnails are made. A
  // photo without a kept link asks the service for a fresh one. Safe from any
  // thread.
  class LinkCache {
   public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::size_t kCapacity = 20000;

    explicit LinkCache(
        Clock now = [] { return std::chrono::steady_clock::now(); }, std::size_t capacity = kCapacity);

    // With a link, stores it for the id; without one, forgets the id.
    void store(const std::optional<std::string>& link, const std::string& fileID);
    // The stored link while it is fresh and kept.
    std::optional<std::string> link(const std::string& fileID) const;

   private:
    struct Entry {
      std::string url;
      std::chrono::steady_clock::time_point at;
    };
    const Clock now_;
    const std::size_t generationSize_;
    mutable std::mutex mutex_;  // guards links_ and older_
    // The latest stores; once they fill a generation they become the older
    // ones, and the older ones before them are dropped.
    std::map<std::string, Entry> links_;
    std::map<std::string, Entry> older_;
  };

  // The service's answers, read with exactly these keys and types.
  struct File {
    struct Media {
      struct Location {
        std::optional<double> latitude;
        std::optional<double> longitude;
      };
      std::optional<std::int64_t> width;
      std::optional<std::int64_t> height;
      std::optional<std::int64_t> rotation;  // quarter turns
      std::optional<std::string> time;       // Exif form
      std::optional<Location> location;
    };
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> mimeType;
    std::optional<std::vector<std::string>> parents;
    std::optional<bool> trashed;
    std::optional<std::string> md5Checksum;
    std::optional<std::string> version;
    std::optional<std::string> createdTime;
    std::optional<std::string> modifiedTime;
    std::optional<Media> imageMediaMetadata;
    std::optional<std::string> thumbnailLink;

    static File decode(const JsonObject& json);
  };
  struct Change {
    std::string fileId;
    std::optional<bool> removed;
    std::optional<File> file;
    static Change decode(const JsonObject& json);
  };
  struct ChangeList {
    std::vector<Change> changes;
    std::optional<std::string> nextPageToken;
    std::optional<std::string> newStartPageToken;
    static ChangeList decode(const JsonObject& json);
  };
  struct FileList {
    std::vector<File> files;
    std::optional<std::string> nextPageToken;
    static FileList decode(const JsonObject& json);
  };
  struct Start {
    std::string startPageToken;
    static Start decode(const JsonObject& json);
  };
  // What the ranged header read needs to know of a file.
  struct Info {
    std::optional<std::string> name;
    std::optional<std::string> size;  // decimal, sent as text
    std::optional<std::string> modifiedTime;
    static Info decode(const JsonObject& json);
  };
  struct About {
    std::optional<std::string> displayName;  // of the required "user"
    static About decode(const JsonObject& json);
  };

  // The parent walk of one listing: folder id → first parent (none: leads
  // nowhere further) and folder id → name.
  struct FolderMap {
    std::string rootID;
    std::map<std::string, std::optional<std::string>> parents;
    std::map<std::string, std::string> names;

    explicit FolderMap(std::string root) : rootID(root), parents{{std::move(root), std::nullopt}} {}
  };

  using Query = std::map<std::string, std::string>;  // sorted by name, as sent
  // How a rate-limit wait is spent: true when the time passed, false when stopped.
  using Wait = CloudSupport::Wait;

  static constexpr const char* folderType = "application/vnd.google-apps.folder";
  static constexpr const char* fileFields =
      "id,name,mimeType,parents,trashed,md5Checksum,version,createdTime,modifiedTime,"
      "imageMediaMetadata(width,height,rotation,time,location),thumbnailLink";

  // `rootID` is the chosen folder's id, or "root" for the top of the user's
  // drive. `timeZoneID` is the zone of dates without an offset.
  GoogleDriveConnector(std::string rootID, std::shared_ptr<HttpClient> session, std::shared_ptr<LinkCache> links,
                       std::shared_ptr<AccessTokens> accessToken, GoogleDriveEndpoints endpoints,
                       std::string timeZoneID = currentTimeZoneID(), Wait wait = waitFor,
                       CloudSupport::ListingLimits limits = {});

  // The change feed since the cursor's page token; a full listing without a
  // cursor of ours, when the token is refused (404, 400) and when any folder
  // changed. Fails with notFound (the root id) when the chosen folder is gone.
  ChangeBatch changes(const std::optional<std::string>& cursor, std::stop_token stop) const override;
  // Hands the changes to `parts` as the pages arrive, full listing or not.
  ChangeBatch changesInParts(const std::optional<std::string>& cursor, std::stop_token stop,
                             const ListingParts& parts) const override;
  // Every photo below the chosen folder; the cursor holds the feed's token taken
  // before listing, so what changes meanwhile comes again. The folders are
  // listed first, then the files page by page.
  ChangeBatch fullListing(std::stop_token stop, const ListingParts& parts = {}) const;
  // The chosen folder's real id ("root" resolved); notFound when it is no
  // longer a folder outside the trash.
  std::string resolvedRootID(std::stop_token stop) const;
  // Whether the folder lies at or below the root; fetches the folders the map
  // does not know yet, at most 64 per call.
  bool isBelowRoot(const std::string& folderID, FolderMap& folders, std::stop_token stop) const;
  // By the name's extension first, else by an image MIME type other than SVG.
  static bool isPhoto(const File& file);
  RemoteItem item(const File& file, const std::string& folderPath) const;

  // The service's rendering of the photo, re-encoded to fit the size; the
  // original when there is no usable link. unsupportedFormat when the image
  // fails with a fresh link too; rateLimited (without a time) on an answer 429.
  std::vector<std::uint8_t> thumbnail(const std::string& remoteID, ThumbnailSize size,
                                      std::stop_token stop) const override;
  // The original staged under the file's name ("Google-Drive-Foto" without one).
  std::filesystem::path original(const std::string& remoteID, std::stop_token stop) const override;
  OriginalHeader rangedHeader(const std::string& remoteID, std::stop_token stop) const override;

  // "root" is named "Meine Ablage"; a user without a name is "Google Drive".
  std::optional<CloudSupport::Folder> folder(const std::string& id, std::stop_token stop) const override;
  std::vector<CloudSupport::Folder> subfolders(const std::string& id, std::stop_token stop) const override;
  std::string accountName(std::stop_token stop) const override;

  // The request layer. `get` sends a GET with the bearer token, waits out up to
  // three rate limits or server errors (CloudSupport::sendWithRetries) and
  // decodes the answer; an answer that does not decode is a transport error.
  template <class Model>
  Model get(const std::string& path, const Query& query, std::stop_token stop) const {
    return decode<Model>(getBody(path, query, stop));
  }
  // Nothing when the service answers 404.
  template <class Model = File>
  std::optional<Model> file(const std::string& id, const std::string& fields, std::stop_token stop) const {
    auto body = fileBody(id, fields, stop);
    if (!body) return std::nullopt;
    return decode<Model>(*body);
  }
  // Every page of a search; `guard` (else one of its own) ends a search that
  // never ends.
  std::vector<File> listFiles(const std::string& query, const std::string& fields, std::stop_token stop,
                              CloudSupport::ListingGuard* guard = nullptr) const;
  // The same, handing each page's files to `page` as it arrives.
  void listFilePages(const std::string& query, const std::string& fields, std::stop_token stop,
                     const std::function<void(std::vector<File>)>& page,
                     CloudSupport::ListingGuard* guard = nullptr) const;
  // Fails with the ConnectorError of a status other than 2xx; `hasBody` is
  // false for downloads, whose body is not at hand. A server error (500–599)
  // is a transport error saying that Google Drive is not answering.
  static void checkResponse(const HttpResponse& response, bool hasBody);
  // The link asking the service for `size` pixels ("=s256").
  static std::string sizedThumbnailLink(const std::string& link, std::int64_t size);
  // "\" and "'" escaped for a search expression.
  static std::string escapedForQuery(const std::string& text);

 private:
  template <class Model>
  static Model decode(const std::string& body) {
    try {
      return Model::decode(JsonObject::parse(body));
    } catch (const JsonShapeError& error) {
      throw unreadableAnswer(error);
    }
  }
  static ConnectorError unreadableAnswer(const JsonShapeError& error);

  std::string getBody(const std::string& path, const Query& query, std::stop_token stop) const;
  std::optional<std::string> fileBody(const std::string& id, const std::string& fields, std::stop_token stop) const;
  HttpRequest mediaRequest(const std::string& id) const;
  HttpDownload download(HttpRequest request, std::stop_token stop) const;
  std::optional<std::string> usableLink(const std::optional<std::string>& link) const;
  std::optional<std::string> freshLink(const std::string& remoteID, std::stop_token stop) const;
  std::vector<std::uint8_t> thumbnailFromOriginal(const std::string& remoteID, int pixels, std::stop_token stop) const;

  std::shared_ptr<HttpClient> session_;
  std::shared_ptr<LinkCache> links_;
  std::shared_ptr<AccessTokens> accessToken_;
  GoogleDriveEndpoints endpoints_;
  TrustedOrigins apiOrigins_;
  TrustedOrigins thumbnailOrigins_;
  std::string timeZoneID_;
  Wait wait_;
  CloudSupport::ListingLimits limits_;
};

}  // namespace pelvaro
