/*
 * Builds Microsoft Graph requests for one drive, sends them with the account's token, and turns
 * the answers into typed models or errors. get() is the main path: authorizedData() sends,
 * checkResponse() maps the status to an exception, sendWithRetries() decides on another attempt,
 * and decoded() reads the body through the model's decode(). lookupItem() builds on get(), while
 * download() goes its own way to a file but shares the status check. FolderTree is separate from
 * the requests and only remembers where folders lie.
 */
#include "Connectors/OneDriveConnector.h"

#include "Connectors/OriginalStaging.h"
#include "Platform/Cancellation.h"
#include "Platform/Concurrency.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOneDriveNotAnswering = "OneDrive antwortet gerade nicht.";

// Path characters that may stand unencoded in a segment; "/" is not among them,
// so an id is always exactly one segment.
constexpr std::string_view kSegmentCharacters = "!$&'()*+,;=:@";

template <class Model>
Model decoded(const std::string& body) {
  // Only the path of the mismatch is logged, not the body. The JsonShapeError becomes a transport
  // error, so callers of get() need not know about JSON.
  try {
    return Model::decode(JsonObject::parse(body));
  } catch (const JsonShapeError& error) {
    log::warning("OneDrive", "unexpected answer at " + error.path());
    throw ConnectorError::transport("OneDrive lieferte eine Antwort, die sich nicht lesen ließ.");
  }
}

}  // namespace

void OneDriveConnector::Service::waitOrThrow(std::chrono::milliseconds duration, std::stop_token stop) {
  if (!waitFor(stop, duration)) throw CancellationError();
}

OneDriveConnector::Item OneDriveConnector::Item::decode(const JsonObject& json) {
  Item item;
  // The id is the one field read as required; the others may be missing and then stay empty or
  // false.
  item.id = json.string("id");
  item.name = json.optionalString("name");
  if (const auto reference = json.optionalObject("parentReference")) item.parentID = reference->optionalString("id");
  if (const auto file = json.optionalObject("file")) {
    // The file facet is kept even without a MIME type or hashes, so `file` being set already tells
    // that the item is a file.
    item.file = File{file->optionalString("mimeType"), std::nullopt};
    if (const auto hashes = file->optionalObject("hashes"))
      item.file->hashes = Hashes{hashes->optionalString("sha1Hash"), hashes->optionalString("quickXorHash")};
  }
  item.folder = json.has("folder");
  if (const auto image = json.optionalObject("image"))
    item.image = Image{image->optionalInteger("width"), image->optionalInteger("height")};
  if (const auto photo = json.optionalObject("photo")) item.takenDateTime = photo->optionalString("takenDateTime");
  if (const auto location = json.optionalObject("location"))
    item.location = Location{location->optionalNumber("latitude"), location->optionalNumber("longitude")};
  item.deleted = json.has("deleted");
  item.root = json.has("root");
  item.cTag = json.optionalString("cTag");
  item.eTag = json.optionalString("eTag");
  if (const auto info = json.optionalObject("fileSystemInfo"))
    item.createdDateTime = info->optionalString("createdDateTime");
  item.lastModifiedDateTime = json.optionalString("lastModifiedDateTime");
  return item;
}

OneDriveConnector::DeltaPage OneDriveConnector::DeltaPage::decode(const JsonObject& json) {
  DeltaPage page;
  // Items keep the order of the answer, and one that cannot be decoded fails the whole page.
  for (const auto& value : json.objects("value")) page.value.push_back(Item::decode(value));
  page.nextLink = json.optionalString("@odata.nextLink");
  page.deltaLink = json.optionalString("@odata.deltaLink");
  return page;
}

OneDriveConnector::Info OneDriveConnector::Info::decode(const JsonObject& json) {
  return {json.optionalString("name"), json.optionalInteger("size"), json.optionalString("lastModifiedDateTime")};
}

OneDriveConnector::Drive OneDriveConnector::Drive::decode(const JsonObject& json) {
  Drive drive;
  if (const auto owner = json.optionalObject("owner"))
    if (const auto user = owner->optionalObject("user")) drive.displayName = user->optionalString("displayName");
  return drive;
}

void OneDriveConnector::FolderTree::record(const Item& folder) {
  // Assignment replaces an earlier entry, so a moved folder gets its new parent. The drive root is
  // stored without a parent even if the answer names one, which ends a walk upwards there.
  parents[folder.id] = folder.root ? std::nullopt : folder.parentID;
  if (folder.name)
    names[folder.id] = *folder.name;
  else
    names.erase(folder.id);
}

OneDriveConnector::OneDriveConnector(std::string rootID, Service service)
    : CloudDriveConnector(SourceKind::oneDrive, std::move(rootID)),
      service_(std::move(service)),
      graph_(std::vector{service_.graphOrigin}) {}

std::string OneDriveConnector::driveURL(std::string_view path) const {
  return service_.graphOrigin + "/v1.0/me/drive" + std::string(path);
}

bool OneDriveConnector::isGraphURL(const std::string& link) const { return graph_.contains(link); }

std::string OneDriveConnector::itemURL(const std::string& id) const {
  if (id == "root") return driveURL("/root");
  // An id such as "a/b" becomes "a%2Fb", while the "!" in "A1!23" stays as it is.
  std::string segment = percentEncode(id, kSegmentCharacters);
  // A bare "." or ".." would be resolved away by the client and name another item.
  if (id == "." || id == "..") segment = id == "." ? "%2E" : "%2E%2E";
  return driveURL("/items/" + segment);
}

HttpResponse OneDriveConnector::authorizedData(HttpRequest request, std::stop_token stop) const {
  return sendAuthorized(*service_.client, *service_.tokens, graph_, std::move(request), stop);
}

void OneDriveConnector::checkResponse(const HttpResponse& response) {
  const int status = response.status;
  // Redirect statuses that get this far are not successes either; they end in the default branch
  // with their number in the message.
  if (status >= 200 && status <= 299) return;
  switch (status) {
    case 401:
      throw ConnectorError::notAuthorized();
    case 404:
      throw ConnectorError::notFound(lastPathComponent(response.url));
    case 410:
      // Not a ConnectorError, so handlers for that type let it pass and a listing can tell an
      // outdated link from other failures.
      throw OneDriveError::resyncRequired();
    case 429:
      throw ConnectorError::rateLimited(retryAfterSeconds(response));
    default:
      if (CloudSupport::isServerError(status)) throw ConnectorError::transport(kOneDriveNotAnswering);
      throw ConnectorError::transport("OneDrive antwortet mit HTTP " + std::to_string(status));
  }
}

template <class Model>
Model OneDriveConnector::get(const std::string& url, std::stop_token stop) const {
  const auto wait = [this](std::stop_token waitStop, std::chrono::steady_clock::duration duration) {
    // The retry helper counts in steady-clock ticks, the service in milliseconds, hence the
    // rounding to the nearest one. A stop leaves as the exception thrown by the wait, so reaching
    // the next line means the time has passed.
    service_.wait(std::chrono::round<std::chrono::milliseconds>(duration), waitStop);
    return true;
  };
  const HttpResponse response =
      CloudSupport::sendWithRetries([&] { return authorizedData({.url = url}, stop); }, checkResponse, wait, stop);
  return decoded<Model>(response.body);
}

// The template's body is visible only here, so other translation units link against these
// instantiations. A new model type needs a line of its own, or its use elsewhere fails to link.
template OneDriveConnector::Item OneDriveConnector::get(const std::string&, std::stop_token) const;
template OneDriveConnector::DeltaPage OneDriveConnector::get(const std::string&, std::stop_token) const;
template OneDriveConnector::Info OneDriveConnector::get(const std::string&, std::stop_token) const;
template OneDriveConnector::Drive OneDriveConnector::get(const std::string&, std::stop_token) const;

std::optional<OneDriveConnector::Item> OneDriveConnector::lookupItem(const std::string& id,
                                                                     std::stop_token stop) const {
  try {
    auto item = get<Item>(itemURL(id) + "?$select=" + std::string(itemFields), stop);
    // A deleted item can still be answered with success, so it is treated like the 404 below.
    // Other errors, such as a rate limit that outlasted the retries, go on to the caller and are
    // not mistaken for a missing item.
    if (item.deleted) return std::nullopt;
    return item;
  } catch (const ConnectorError& error) {
    if (error.kind() == ConnectorError::Kind::notFound) return std::nullopt;
    throw;
  }
}

fs::path OneDriveConnector::download(const std::string& url, std::stop_token stop) const {
  const HttpDownload result =
      downloadAuthorized(*service_.client, *service_.tokens, graph_, {.url = url, .limits = HttpLimits::fileDownload()},
                         OriginalStaging::originalsDirectory(), stop);
  try {
    // The body is already on disk when the status is checked, so an error answer leaves a file
    // too.
    checkResponse(result.response);
  } catch (...) {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, so the caller still gets
    // the original error.
    fs::remove(result.file, ignored);
    throw;
  }
  // From here on the caller has to move or delete the file.
  return result.file;
}

}  // namespace pelvaro
