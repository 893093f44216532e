/*
 * Builds the requests to Dropbox's API and content hosts, turns status codes into errors and reads
 * JSON answers into the connector's structures. An RPC call runs through the retry helper with
 * checkAnswer as its status check and returns parsed JSON for the `read` functions. An answer of
 * the wrong shape leaves both steps as JsonShapeError, which callers turn into a transport error
 * by wrapping the work in readAnswer.
 */
#include "Connectors/DropboxConnector.h"

#include <cstdio>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Connectors/CloudSupport.h"
#include "Connectors/ConnectorError.h"
#include "Connectors/ServiceErrors.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

// A missing date is fine, but text that does not parse as a date counts as a wrong shape, reported
// under the key's full path.
std::optional<Date> dateOf(const JsonObject& json, std::string_view key) {
  const auto text = json.optionalString(key);
  if (!text) return std::nullopt;
  const auto date = CloudSupport::iso8601Date(text);
  if (!date) throw JsonShapeError(json.path() + "." + std::string(key));
  return date;
}

}  // namespace

// A body that is no JSON and one without the key both give "", so a refusal still becomes a
// DropboxError.
std::string DropboxConnector::errorSummary(std::string_view body) {
  try {
    return JsonObject::parse(body).string("error_summary");
  } catch (const JsonShapeError&) {
    return {};
  }
}

void DropboxConnector::checkAnswer(const HttpResponse& response) {
  // This has to come before checkResponse, which throws for 409 too but with an empty text;
  // callers search the summary for parts such as "not_found".
  if (response.status == 409) throw DropboxError::api(errorSummary(response.body));
  checkResponse(response);
}

std::string DropboxConnector::lowercased(std::string_view text) {
  std::string lower;
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "I" into a dotless "ı" and paths would no longer compare equal.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  return lower;
}

DropboxConnector::Entry DropboxConnector::Entry::read(const JsonObject& json) {
  return {json.string(".tag"),
          json.optionalString("id"),
          json.optionalString("name"),
          json.optionalString("path_lower"),
          json.optionalString("path_display"),
          dateOf(json, "client_modified"),
          json.optionalString("rev"),
          json.optionalString("content_hash")};
}

DropboxConnector::ListFolderResult DropboxConnector::ListFolderResult::read(const JsonObject& json) {
  ListFolderResult result{{}, json.string("cursor"), json.boolean("has_more")};
  // One entry of the wrong shape throws away the whole page with its cursor, so no caller can move
  // past entries that were not read.
  for (const auto& entry : json.objects("entries")) result.entries.push_back(Entry::read(entry));
  return result;
}

DropboxConnector::LongpollResult DropboxConnector::LongpollResult::read(const JsonObject& json) {
  return {json.boolean("changes"), json.optionalNumber("backoff")};
}

// Unlike in a listing entry, a missing name is an error here.
DropboxConnector::Metadata DropboxConnector::Metadata::read(const JsonObject& json) {
  return {json.string(".tag"), json.optionalString("id"), json.string("name"), json.optionalString("path_display")};
}

// An unreadable date throws, and originalHeader then goes without the name and size as well.
DropboxConnector::Result DropboxConnector::Result::read(const JsonObject& json) {
  return {json.optionalString("name"), json.optionalInteger("size"), dateOf(json, "client_modified")};
}

// Members are initialised in the order of their declaration, so endpoints_ must stay declared
// before trusted_, which is built from it.
DropboxConnector::DropboxConnector(std::shared_ptr<AccessTokens> tokens, std::string_view rootPath,
                                   std::shared_ptr<HttpClient> client, DropboxEndpoints endpoints,
                                   std::string timeZoneID, CloudSupport::Wait wait, CloudSupport::ListingLimits limits)
    : tokens_(std::move(tokens)),
      rootPath_(normalizedPath(rootPath)),
      client_(std::move(client)),
      endpoints_(std::move(endpoints)),
      trusted_({endpoints_.api + "/", endpoints_.content + "/"}),
      timeZoneID_(std::move(timeZoneID)),
      wait_(std::move(wait)),
      limits_(std::move(limits)) {}

const std::set<std::string, std::less<>>& DropboxConnector::imageExtensions() {
  static const std::set<std::string, std::less<>> extensions{"jpg", "jpeg", "png", "heic", "heif",
                                                             "tif", "tiff", "gif", "bmp",  "webp"};
  return extensions;
}

std::string DropboxConnector::normalizedPath(std::string_view path) {
  const auto first = path.find_first_not_of(" \t");
  // Blank text needs its own branch, because substr throws when it starts at npos. Blanks go
  // before slashes, since a trailing blank would hide them: " Fotos/2024// " becomes
  // "/Fotos/2024".
  path = first == std::string_view::npos ? std::string_view()
                                         : path.substr(first, path.find_last_not_of(" \t") - first + 1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty() || path.starts_with('/')) return std::string(path);
  return "/" + std::string(path);
}

std::string DropboxConnector::apiArgument(const nlohmann::json& arguments) {
  // nlohmann's objects keep their keys sorted, and its ASCII mode writes every
  // other character as "\u" escapes of its UTF-16 units in lower-case hex.
  return arguments.dump(-1, ' ', true);
}

void DropboxConnector::checkResponse(const HttpResponse& response) {
  const int status = response.status;
  if (status >= 200 && status <= 299) return;
  if (status == 401) throw ConnectorError::notAuthorized();
  // Only the status is looked at here; code that needs the summary handles 409 before calling
  // this.
  if (status == 409) throw DropboxError::api("");
  if (status == 429) throw ConnectorError::rateLimited(retryAfterSeconds(response));
  if (CloudSupport::isServerError(status)) throw ConnectorError::transport("Dropbox antwortet gerade nicht.");
  // Whatever is left ends here, including 400, 404 and any redirect status that reaches this
  // point.
  throw ConnectorError::transport("Dropbox antwortet mit HTTP " + std::to_string(status));
}

ConnectorError DropboxConnector::unreadableAnswer(const JsonShapeError& error) {
  log::warning("Dropbox", "Unerwartete Antwort bei " + error.path());
  return ConnectorError::transport("Dropbox hat eine unlesbare Antwort gesendet.");
}

JsonObject DropboxConnector::rpc(const std::string& endpoint, const std::optional<nlohmann::json>& arguments,
                                 std::stop_token stop) const {
  HttpRequest request{.url = endpoints_.api + "/2/" + endpoint, .method = "POST"};
  // Without arguments the POST has neither body nor content type, which differs from passing a
  // JSON null, sent as the text "null".
  if (arguments) {
    request.headers.set("Content-Type", "application/json");
    request.body = arguments->dump();
  }
  // The request is passed without a move because each retry sends it again; the single-attempt
  // content calls can give theirs away.
  const HttpResponse response = CloudSupport::sendWithRetries(
      [&] { return sendAuthorized(*client_, *tokens_, trusted_, request, stop); }, checkAnswer, wait_, stop);
  // Parsing happens after the retries, so an answer of the wrong shape is not asked for again.
  return JsonObject::parse(response.body);
}

HttpRequest DropboxConnector::contentRequest(std::string_view path, const std::string& argument) const {
  HttpRequest request{.url = endpoints_.content + std::string(path), .method = "POST"};
  request.headers.set("Dropbox-API-Arg", argument);
  return request;
}

}  // namespace pelvaro
