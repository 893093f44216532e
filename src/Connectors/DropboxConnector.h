#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Connectors/AccessTokens.h"
#include "Connectors/CloudSupport.h"
#include "Connectors/DropboxEndpoints.h"
#include "Connectors/GoogleTakeout.h"
#include "Connectors/SourceConnector.h"
#include "Connectors/StrictJson.h"
#include "Platform/Concurrency.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/LocalTime.h"

namespace pelvaro {

// One Dropbox folder (or the whole Dropbox) as a photo source, over the Dropbox
// HTTP API v2: RPC requests on the API host (JSON body and answer), content
// requests on the content host (arguments in "Dropbox-API-Arg", metadata of a
// download in "Dropbox-API-Result") and the long poll on the notification host.
// Remote ids are Dropbox file ids; the cursor is the service's own text.
//
// Every answer is read strictly: one that lacks a required key or has a value
// of another type fails as a transport error ("Dropbox hat eine unlesbare
// Antwort gesendet."), the offending key only in the log. The service's refusals (409) are DropboxError
// with its error summary, which the operations look into; 401 is notAuthorized
// (after one retry with a fresh token), 429 is rateLimited and a server error
// (500–599) a transport error saying that Dropbox is not answering. RPC
// requests wait out up to three rate limits or server errors
// (CloudSupport::sendWithRetries); downloads, thumbnails and the long poll are
// single attempts. The bearer token goes only to the API and content hosts.
class DropboxConnector final : public SourceConnector {
 public:
  // One file, folder or deletion of a listing page.
  struct Entry {
    std::string tag;  // "file", "folder" or "deleted"
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> pathLower;
    std::optional<std::string> pathDisplay;
    std::optional<Date> clientModified;
    std::optional<std::string> rev;
    std::optional<std::string> contentHash;

    static Entry read(const JsonObject& json);
  };

  struct ListFolderResult {
    std::vector<Entry> entries;
    std::string cursor;
    bool hasMore = false;

    static ListFolderResult read(const JsonObject& json);
  };

  struct LongpollResult {
    bool changes = false;
    std::optional<double> backoff;  // seconds to wait before the next poll

    static LongpollResult read(const JsonObject& json);
  };

  // The answer of "files/get_metadata".
  struct Metadata {
    std::string tag;
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> pathDisplay;

    static Metadata read(const JsonObject& json);
  };

  // The "Dropbox-API-Result" header of a download.
  struct Result {
    std::optional<std::string> name;
    std::optional<std::int64_t> size;
    std::optional<Date> clientModified;

    static Result read(const JsonObject& json);
  };

  // A folder as the folder picker and the check of the chosen folder see it.
  struct Folder {
    std::string name;
    std::string path;  // the display path, beginning with "/"
    std::optional<std::string> folderID;

    friend bool operator==(const Folder&, const Folder&) = default;
  };

  // `rootPath` is normalised; the empty text stands for the whole Dropbox.
  // `timeZoneID` is the zone of dates without an offset (file names, Exif).
  DropboxConnector(std::shared_ptr<AccessTokens> tokens, std::string_view rootPath, std::shared_ptr<HttpClient> client,
                   DropboxEndpoints endpoints = DropboxEndpoints::production(),
                   std::string timeZoneID = currentTimeZoneID(), CloudSupport::Wait wait = waitFor,
                   CloudSupport::ListingLimits limits = {});

  // The lower-case extensions of the files that count as photos.
  static const std::set<std::string, std::less<>>& imageExtensions();
  // Spaces and tabs trimmed at both ends, trailing "/" removed, a leading "/"
  // added; "" and "/" give "" (the whole Dropbox).
  static std::string normalizedPath(std::string_view path);
  // The "Dropbox-API-Arg" text: compact JSON with sorted keys, everything
  // beyond ASCII written as \u escapes of its UTF-16 units.
  static std::string apiArgument(const nlohmann::json& arguments);
  // 200–299 pass; 401 notAuthorized; 409 DropboxError::api(""); 429
  // rateLimited with "Retry-After"; 500–599 transport "Dropbox antwortet gerade
  // nicht. …"; anything else transport "Dropbox antwortet mit HTTP …".
  static void checkResponse(const HttpResponse& response);
  // The transport error for an answer of another shape; logs where it differs.
  static ConnectorError unreadableAnswer(const JsonShapeError& error);
  // `read()`, with an answer of another shape as unreadableAnswer.
  template <class Read>
  static auto readAnswer(Read&& read) -> decltype(read()) {
    try {
      return read();
    } catch (const JsonShapeError& error) {
      throw unreadableAnswer(error);
    }
  }

  SourceKind kind() const override { return kind_; }
  const std::string& rootPath() const { return rootPath_; }

  // Without a cursor a full snapshot of the folder, recursively; with one what
  // changed since, all pages in one batch. A cursor the service calls "reset"
  // gives a full snapshot; a chosen folder that is gone, or deleted in a page,
  // fails with DropboxError::rootMoved.
  ChangeBatch changes(const std::optional<std::string>& cursor, std::stop_token stop) const override;
  // Hands the changes to `parts` as the pages arrive, full listing or not.
  ChangeBatch changesInParts(const std::optional<std::string>& cursor, std::stop_token stop,
                             const ListingParts& parts) const override;
  ChangeBatch fullListing(std::stop_token stop, const ListingParts& parts = {}) const;
  // A photo file becomes an upsert, a deleted entry with a path a deletion,
  // anything else nothing.
  std::optional<RemoteChange> change(const Entry& entry) const;
  // Waits at the service (up to 480 s) until something changes below the
  // cursor's folder. Carries no bearer token.
  LongpollResult longpoll(const std::string& cursor, std::stop_token stop) const;

  // The service's JPEG within 256×256 or 1024×768, unchanged. A refused request
  // is notFound (the summary says "not_found") or unsupportedFormat.
  std::vector<std::uint8_t> thumbnail(const std::string& remoteID, ThumbnailSize size,
                                      std::stop_token stop) const override;
  // Downloaded straight into a new staging folder under the file's name from
  // "Dropbox-API-Result" ("Dropbox-Foto" when there is none that is safe). Any
  // refusal is notFound.
  std::filesystem::path original(const std::string& remoteID, std::stop_token stop) const override;
  bool providesDetails() const override { return true; }
  // Pixel size, capture date and location from the first 64 KiB of the file
  // (256 KiB when those did not suffice); in a Takeout export a missing date or
  // location comes from the sidecar. Nothing for a file that is gone or holds
  // no image data of use; every other failure is thrown so that the photo is
  // asked again.
  std::optional<RemoteDetails> details(const std::string& remoteID, const std::optional<std::string>& path,
                                       std::stop_token stop) const override;

  using SourceConnector::originalHeader;
  // The first `maxBytes` of a file (by id or path) with its name, size and
  // modification date from "Dropbox-API-Result" (absent when unreadable).
  OriginalHeader originalHeader(const std::string& remoteID, std::size_t maxBytes, std::stop_token stop) const;
  // The first Takeout sidecar of the photo's path that can be read. A sidecar
  // that is missing or unreadable is skipped; failures of the service or the
  // network are thrown.
  std::optional<GoogleTakeout::Sidecar> sidecar(const std::string& path, std::stop_token stop) const;

  // The folder at a display path or folder id; nothing when it is gone or names
  // a file.
  std::optional<Folder> folder(const std::string& pathOrID, std::stop_token stop) const;
  // The folders directly inside `path`, by name as a file browser sorts them
  // (case ignored, digits by value).
  std::vector<Folder> subfolders(std::string_view path, std::stop_token stop) const;
  // The signed-in account's display name.
  std::string accountName(std::stop_token stop) const;

 private:
  // The "error_summary" of a refusal; "" when the body has none.
  static std::string errorSummary(std::string_view body);
  // A 409 as DropboxError::api with the summary, then checkResponse.
  static void checkAnswer(const HttpResponse& response);
  // Unicode lower case, as the service's "path_lower".
  static std::string lowercased(std::string_view text);

  JsonObject rpc(const std::string& endpoint, const std::optional<nlohmann::json>& arguments,
                 std::stop_token stop) const;
  ListFolderResult listFolder(const nlohmann::json& arguments, std::stop_token stop) const;
  ListFolderResult listFolderContinue(const std::string& cursor, std::stop_token stop) const;
  HttpRequest contentRequest(std::string_view path, const std::string& argument) const;
  std::vector<RemoteChange> changesOf(const std::vector<Entry>& entries) const;
  ChangeBatch incrementalListing(const std::string& cursor, std::stop_token stop, const ListingParts& parts) const;

  SourceKind kind_ = SourceKind::dropbox;
  std::shared_ptr<AccessTokens> tokens_;
  std::string rootPath_;
  std::shared_ptr<HttpClient> client_;
  DropboxEndpoints endpoints_;
  TrustedOrigins trusted_;
  std::string timeZoneID_;
  CloudSupport::Wait wait_;
  CloudSupport::ListingLimits limits_;
};

}  // namespace pelvaro
