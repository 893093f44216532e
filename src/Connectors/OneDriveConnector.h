#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Connectors/AccessTokens.h"
#include "Connectors/CloudDriveConnector.h"
#include "Connectors/CloudSupport.h"
#include "Connectors/StrictJson.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/LocalTime.h"

namespace pelvaro {

// OneDrive no longer accepts the delta link we hold (410), or a link is not
// one we may follow (not a URL, or on another host than Microsoft Graph). A
// stored link that fails so is replaced by a full listing.
class OneDriveError : public std::runtime_error {
 public:
  enum class Kind { resyncRequired };

  static OneDriveError resyncRequired() { return OneDriveError(Kind::resyncRequired); }
  Kind kind() const { return kind_; }

 private:
  explicit OneDriveError(Kind kind) : std::runtime_error("OneDrive verlangt, die Fotos neu einzulesen."), kind_(kind) {}
  Kind kind_;
};

// One folder of the user's own OneDrive (or the whole drive, "root") as a photo
// source, read only, over Microsoft Graph v1.0. Listings follow the drive's
// delta query: a full listing ends with a delta link, and later listings read
// only what changed since; the cursor "od1:" + seconds + ":" + link keeps that
// link with the time of the last full listing, which is repeated once a day.
// Remote ids are Graph item ids; paths are the folder path below the chosen
// folder and the file name.
//
// Every request carries the account's bearer token, which goes only to the
// configured Graph origin (a redirect elsewhere drops it). Item, page and
// account requests wait and retry on a rate limit (429) or a server error
// (500–599) at most three times (CloudSupport::sendWithRetries); thumbnails,
// ranged reads and downloads are single attempts. A server error fails as a
// transport error saying that OneDrive is not answering.
class OneDriveConnector final : public CloudDriveConnector {
 public:
  static constexpr std::string_view kGraphOrigin = "https://graph.microsoft.com";
  // The fields of a full item that the connector reads.
  static constexpr std::string_view itemFields =
      "id,name,parentReference,file,folder,image,photo,location,deleted,root,cTag,eTag,fileSystemInfo,"
      "lastModifiedDateTime";

  // What a connector needs besides its folder; one per signed-in account.
  struct Service {
    std::shared_ptr<HttpClient> client;
    std::shared_ptr<AccessTokens> tokens;
    // Scheme, host and port of Microsoft Graph; tests point it at a local server.
    std::string graphOrigin = std::string(kGraphOrigin);
    // The zone of capture dates read from file names.
    std::string timeZoneID = currentTimeZoneID();
    std::function<Date()> now = [] { return pelvaro::now(); };
    // Waits before the next attempt after a rate limit; throws CancellationError
    // when stopped.
    std::function<void(std::chrono::milliseconds, std::stop_token)> wait = waitOrThrow;
    // When a listing that runs on and on is given up.
    CloudSupport::ListingLimits listingLimits = {};

    static void waitOrThrow(std::chrono::milliseconds duration, std::stop_token stop);
  };

  // The answers of Graph, with only the keys the connector reads.
  struct Item {
    struct Hashes {
      std::optional<std::string> sha1Hash;
      std::optional<std::string> quickXorHash;
    };
    struct File {
      std::optional<std::string> mimeType;
      std::optional<Hashes> hashes;
    };
    struct Image {
      std::optional<std::int64_t> width;
      std::optional<std::int64_t> height;
    };
    struct Location {
      std::optional<double> latitude;
      std::optional<double> longitude;
    };

    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> parentID;  // "parentReference"."id"
    std::optional<File> file;
    bool folder = false;  // the facets are present with any value but null
    std::optional<Image> image;
    std::optional<std::string> takenDateTime;  // "photo"."takenDateTime"
    std::optional<Location> location;
    bool deleted = false;
    bool root = false;
    std::optional<std::string> cTag;
    std::optional<std::string> eTag;
    std::optional<std::string> createdDateTime;  // "fileSystemInfo"."createdDateTime"
    std::optional<std::string> lastModifiedDateTime;

    static Item decode(const JsonObject& json);
  };

  // One page of a delta query or of a folder's children.
  struct DeltaPage {
    std::vector<Item> value;
    std::optional<std::string> nextLink;
    std::optional<std::string> deltaLink;

    static DeltaPage decode(const JsonObject& json);
  };

  // The facts of a file for its ranged header read.
  struct Info {
    std::optional<std::string> name;
    std::optional<std::int64_t> size;
    std::optional<std::string> lastModifiedDateTime;

    static Info decode(const JsonObject& json);
  };

  // "owner"."user"."displayName" of the drive.
  struct Drive {
    std::optional<std::string> displayName;

    static Drive decode(const JsonObject& json);
  };

  // Where the folders of one listing lie: folder id → parent id (none for a
  // top: the chosen folder, the drive root, or a folder that is gone) and name.
  struct FolderTree {
    std::string rootID;
    std::map<std::string, std::optional<std::string>> parents;
    std::map<std::string, std::string> names;

    // Records a folder item as it is now.
    void record(const Item& folder);
  };

  struct Cursor {
    Date fullListingAt;
    std::string deltaLink;
  };

  // `rootID` is the chosen folder's item id, or "root" for the whole drive.
  OneDriveConnector(std::string rootID, Service service);

  // Requests.

  // The item's URL: the drive root's for "root", else the item path with the id
  // percent-encoded as one path segment ("/", "." and ".." included).
  std::string itemURL(const std::string& id) const;
  // GET with the bearer token, checked, decoded, and retried after rate limits.
  // An answer that is not the expected JSON fails with transport.
  template <class Model>
  Model get(const std::string& url, std::stop_token stop) const;
  // The item, or nothing when it does not exist or is deleted.
  std::optional<Item> lookupItem(const std::string& id, std::stop_token stop) const;
  // One GET with the bearer token, unchecked (a 401 is retried once with a
  // fresh token). Fails with transport for a URL outside Graph.
  HttpResponse authorizedData(HttpRequest request, std::stop_token stop) const;
  // Fails unless the status is 2xx: 401 notAuthorized, 404 notFound (the last
  // path component of the answer's URL), 410 resyncRequired, 429 rateLimited,
  // 500–599 transport (OneDrive is not answering), anything else transport.
  static void checkResponse(const HttpResponse& response);

  // Listing.

  // Full listing without a usable cursor, one a day old, or when the service
  // refuses the stored link; otherwise the changes since the link. A listing of
  // a chosen folder that no longer exists fails with notFound (its id).
  ChangeBatch changes(const std::optional<std::string>& cursor, std::stop_token stop) const override;
  // Hands the changes to `parts` as the pages arrive, full listing or not.
  ChangeBatch changesInParts(const std::optional<std::string>& cursor, std::stop_token stop,
                             const ListingParts& parts) const override;
  static std::optional<Cursor> parseCursor(const std::optional<std::string>& cursor);
  static std::string makeCursor(Date date, const std::string& deltaLink);
  // Every page from `link` on, its items handed to `page` as it arrives; the
  // final delta link.
  std::string deltaPages(const std::string& link, std::stop_token stop,
                         const std::function<void(std::vector<Item>)>& page) const;
  // Every photo below the chosen folder. A photo is handed on as soon as the
  // folders above it are known (Graph lists a folder before what it holds);
  // one whose folders come later waits for the end.
  ChangeBatch fullResync(std::stop_token stop, const ListingParts& parts = {}) const;
  // The chosen folder's id, looked up: notFound (its id) when it is gone or no
  // folder; for "root" the drive root's real id when it can be had.
  std::string resolvedRootID(std::stop_token stop) const;
  // Whether the folder lies at or below the tree's root, looking up folders
  // the tree does not know (at most 64 per call).
  bool isBelowRoot(const std::string& folderID, FolderTree& tree, std::stop_token stop) const;
  static bool isPhoto(const Item& item);
  RemoteItem item(const Item& item, const std::string& folderPath) const;

  // Images and files.

  // The service's thumbnail at the size, else one made from the original.
  std::vector<std::uint8_t> thumbnail(const std::string& remoteID, ThumbnailSize size,
                                      std::stop_token stop) const override;
  // Downloaded and staged under the item's name ("OneDrive-Foto" without one).
  std::filesystem::path original(const std::string& remoteID, std::stop_token stop) const override;
  OriginalHeader rangedHeader(const std::string& remoteID, std::stop_token stop) const override;

  // Folder picker and account: the drive root is named "OneDrive", and so is
  // an owner without a display name.
  std::optional<CloudSupport::Folder> folder(const std::string& id, std::stop_token stop) const override;
  std::vector<CloudSupport::Folder> subfolders(const std::string& id, std::stop_token stop) const override;
  std::string accountName(std::stop_token stop) const override;

 private:
  std::string driveURL(std::string_view path) const;
  // A link from an answer, when the token may go there.
  bool isGraphURL(const std::string& link) const;
  // The changes of one page of the delta feed, its folders recorded in `tree`.
  void addChanges(const std::vector<Item>& items, FolderTree& tree, std::vector<RemoteChange>& changes,
                  std::stop_token stop) const;
  std::filesystem::path download(const std::string& url, std::stop_token stop) const;

  Service service_;
  TrustedOrigins graph_;
};

}  // namespace pelvaro
