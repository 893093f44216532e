/*
 * Carries the requests to Google Drive: it builds the address, sends it with the access token,
 * turns bad statuses into ConnectorError and decodes JSON into the connector's types. getBody is
 * the path for metadata and wraps sending and checkResponse in retries. On top of it, fileBody
 * turns a missing file into an empty result, while listFiles gathers what listFilePages delivers
 * page by page. Replies hold only the fields a request named, so the decoders keep most values
 * optional. Search text goes out as given, so callers must pass ids through escapedForQuery first.
 */
#include <algorithm>
#include <iterator>
#include <optional>
#include <regex>

#include "Connectors/GoogleDriveConnector.h"
#include "Platform/Cancellation.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

constexpr const char* kDriveNotAnswering = "Google Drive antwortet gerade nicht.";

// Keeps a missing list apart from an empty one: without the key the result is nothing, not a list
// of length zero.
std::optional<std::vector<std::string>> optionalStrings(const JsonObject& json, std::string_view key) {
  if (!json.has(key)) return std::nullopt;
  return json.strings(key);
}

}  // namespace

GoogleDriveEndpoints GoogleDriveEndpoints::production() {
  return {
      "https://www.googleapis.com/drive/v3/",
      {"https://lh3.googleusercontent.com", "https://lh4.googleusercontent.com", "https://lh5.googleusercontent.com",
       "https://lh6.googleusercontent.com", "https://drive.google.com", "https://docs.google.com"}};
}

// Members are initialised in the order the class declares them, not the order written here.
// endpoints_ must be declared before apiOrigins_ and thumbnailOrigins_, because both read it.
GoogleDriveConnector::GoogleDriveConnector(std::string rootID, std::shared_ptr<HttpClient> session,
                                           std::shared_ptr<LinkCache> links, std::shared_ptr<AccessTokens> accessToken,
                                           GoogleDriveEndpoints endpoints, std::string timeZoneID, Wait wait,
                                           CloudSupport::ListingLimits limits)
    : CloudDriveConnector(SourceKind::googleDrive, std::move(rootID)),
      session_(std::move(session)),
      links_(std::move(links)),
      accessToken_(std::move(accessToken)),
      endpoints_(std::move(endpoints)),
      apiOrigins_(std::vector<std::string>{endpoints_.apiBase}),
      thumbnailOrigins_(endpoints_.thumbnailOrigins),
      timeZoneID_(std::move(timeZoneID)),
      wait_(std::move(wait)),
      limits_(std::move(limits)) {}

GoogleDriveConnector::File GoogleDriveConnector::File::decode(const JsonObject& json) {
  File file{.id = json.string("id"),
            .name = json.optionalString("name"),
            .mimeType = json.optionalString("mimeType"),
            .parents = optionalStrings(json, "parents"),
            .trashed = json.optionalBoolean("trashed"),
            .md5Checksum = json.optionalString("md5Checksum"),
            .version = json.optionalString("version"),
            .createdTime = json.optionalString("createdTime"),
            .modifiedTime = json.optionalString("modifiedTime"),
            .imageMediaMetadata = std::nullopt,
            .thumbnailLink = json.optionalString("thumbnailLink")};
  // Without this object imageMediaMetadata stays empty; with it the struct exists even if all its
  // own fields are absent. The location inside follows the same pattern, so a reader has to test
  // each level.
  if (const auto media = json.optionalObject("imageMediaMetadata")) {
    File::Media& m = file.imageMediaMetadata.emplace();
    m.width = media->optionalInteger("width");
    m.height = media->optionalInteger("height");
    m.rotation = media->optionalInteger("rotation");
    m.time = media->optionalString("time");
    if (const auto location = media->optionalObject("location"))
      m.location = File::Media::Location{location->optionalNumber("latitude"), location->optionalNumber("longitude")};
  }
  return file;
}

// A change may come without file data, for instance when the file was removed, so fileId is read
// from the change itself and file stays empty.
GoogleDriveConnector::Change GoogleDriveConnector::Change::decode(const JsonObject& json) {
  const auto file = json.optionalObject("file");
  return {json.string("fileId"), json.optionalBoolean("removed"),
          file ? std::optional(File::decode(*file)) : std::nullopt};
}

// Drive sends nextPageToken while more pages follow and newStartPageToken on the last one, so both
// are optional and a reader tells the end of the list by them.
GoogleDriveConnector::ChangeList GoogleDriveConnector::ChangeList::decode(const JsonObject& json) {
  ChangeList list;
  for (const auto& change : json.objects("changes")) list.changes.push_back(Change::decode(change));
  list.nextPageToken = json.optionalString("nextPageToken");
  list.newStartPageToken = json.optionalString("newStartPageToken");
  return list;
}

GoogleDriveConnector::FileList GoogleDriveConnector::FileList::decode(const JsonObject& json) {
  FileList list;
  for (const auto& file : json.objects("files")) list.files.push_back(File::decode(file));
  list.nextPageToken = json.optionalString("nextPageToken");
  return list;
}

GoogleDriveConnector::Start GoogleDriveConnector::Start::decode(const JsonObject& json) {
  return {json.string("startPageToken")};
}

// size stays text because Drive sends 64-bit numbers as JSON strings; rangedHeader converts it.
GoogleDriveConnector::Info GoogleDriveConnector::Info::decode(const JsonObject& json) {
  return {json.optionalString("name"), json.optionalString("size"), json.optionalString("modifiedTime")};
}

GoogleDriveConnector::About GoogleDriveConnector::About::decode(const JsonObject& json) {
  return {json.object("user").optionalString("displayName")};
}

// Returns the error instead of throwing it, so the caller has to throw. The path of the mismatch
// goes to the log only, and the message stays general.
ConnectorError GoogleDriveConnector::unreadableAnswer(const JsonShapeError& error) {
  log::warning("GoogleDrive", "unreadable answer: " + error.path());
  return ConnectorError::transport("Google Drive hat eine unlesbare Antwort gesendet.");
}

// path is appended as it is, so ids in it must already be percent-encoded, as fileBody does; the
// query values are left to queryString. The status check runs inside the retry helper, which
// therefore sees the ConnectorError of a failed attempt.
std::string GoogleDriveConnector::getBody(const std::string& path, const Query& query, std::stop_token stop) const {
  std::vector<QueryItem> items;
  for (const auto& [name, value] : query) items.push_back({name, value});
  const std::string url = endpoints_.apiBase + path + (items.empty() ? "" : "?" + queryString(items));
  // The token is asked for in every attempt, so one refreshed meanwhile is used.
  return CloudSupport::sendWithRetries(
             [&] { return sendAuthorized(*session_, *accessToken_, apiOrigins_, HttpRequest{.url = url}, stop); },
             [](const HttpResponse& response) { checkResponse(response, true); }, wait_, stop)
      .body;
}

std::optional<std::string> GoogleDriveConnector::fileBody(const std::string& id, const std::string& fields,
                                                          std::stop_token stop) const {
  try {
    return getBody("files/" + percentEncode(id), {{"fields", fields}}, stop);
  } catch (const ConnectorError& error) {
    // Only notFound becomes an empty result. Lost authorization, rate limits and transport errors
    // go on to the caller, which would otherwise take the file for deleted.
    if (error.kind() == ConnectorError::Kind::notFound) return std::nullopt;
    throw;
  }
}

std::vector<GoogleDriveConnector::File> GoogleDriveConnector::listFiles(const std::string& query,
                                                                        const std::string& fields, std::stop_token stop,
                                                                        CloudSupport::ListingGuard* guard) const {
  std::vector<File> files;
  listFilePages(
      query, fields, stop, [&](std::vector<File> page) { std::ranges::move(page, std::back_inserter(files)); }, guard);
  return files;
}

// Hands over each page as soon as it is decoded, before the guard sees the next token, so onPage
// may already have received files when a later page fails. Callers that need all or nothing must
// collect first, as listFiles does.
void GoogleDriveConnector::listFilePages(const std::string& query, const std::string& fields, std::stop_token stop,
                                         const std::function<void(std::vector<File>)>& onPage,
                                         CloudSupport::ListingGuard* guard) const {
  // Lives outside the loop because guard points into it and has to see the tokens of all pages. A
  // caller that passes its own guard can share one across several listings.
  std::optional<CloudSupport::ListingGuard> ownGuard;
  if (!guard) guard = &ownGuard.emplace("Google Drive", limits_);
  std::optional<std::string> pageToken;
  for (;;) {
    throwIfCancelled(stop);
    // nextPageToken must be among the fields, or the reply would omit it and the listing would end
    // after the first page. Fields "id,name" become "nextPageToken,files(id,name)". The pairs are
    // built anew each round, so pageToken is added to a query that has none yet.
    Query pairs{
        {"q", query}, {"pageSize", "1000"}, {"spaces", "drive"}, {"fields", "nextPageToken,files(" + fields + ")"}};
    if (pageToken) pairs.emplace("pageToken", *pageToken);
    FileList page = get<FileList>("files", pairs, stop);
    onPage(std::move(page.files));
    if (!page.nextPageToken) return;
    guard->next(*page.nextPageToken);
    pageToken = std::move(page.nextPageToken);
  }
}

void GoogleDriveConnector::checkResponse(const HttpResponse& response, bool hasBody) {
  const int status = response.status;
  if (status >= 200 && status <= 299) return;
  switch (status) {
    case 404:
      throw ConnectorError::notFound(response.url.empty() ? std::string() : lastPathComponent(response.url));
    case 401:
      throw ConnectorError::notAuthorized();
    // The first letter is left out of the search text because its case differs: it matches both
    // rateLimitExceeded and userRateLimitExceeded. Any other 403 is a refusal.
    case 403:
      // The service's reasons for a rate limit, per user or per project, end so.
      if (hasBody && response.body.find("ateLimitExceeded") != std::string::npos)
        throw ConnectorError::rateLimited(retryAfterSeconds(response));
      throw ConnectorError::transport("Google Drive verweigert den Zugriff (HTTP 403)");
    case 429:
      throw ConnectorError::rateLimited(retryAfterSeconds(response));
    default:
      if (CloudSupport::isServerError(status)) throw ConnectorError::transport(kDriveNotAnswering);
      throw ConnectorError::transport("Google Drive antwortet mit HTTP " + std::to_string(status));
  }
}

// Sets the size at the end of a thumbnail link. With size 400, "abc=s220-c" becomes "abc=s400",
// which also drops the crop option, and "abc" becomes "abc=s400". A link with some other "=" in it
// is returned unchanged, since an added suffix could spoil its parameters.
std::string GoogleDriveConnector::sizedThumbnailLink(const std::string& link, std::int64_t size) {
  static const std::regex sizeSuffix("=s[0-9]+(-[a-z0-9-]+)?$");
  std::smatch match;
  if (std::regex_search(link, match, sizeSuffix))
    return link.substr(0, static_cast<std::size_t>(match.position(0))) + "=s" + std::to_string(size);
  if (link.find('=') == std::string::npos) return link + "=s" + std::to_string(size);
  return link;
}

// Puts a backslash before each quote and backslash, so "a'b" becomes "a\'b". Otherwise a quote in
// the text would end the quoted value early, and a trailing backslash would swallow the closing
// quote.
std::string GoogleDriveConnector::escapedForQuery(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '\'') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace pelvaro
