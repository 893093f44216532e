#include <fstream>
#include <iterator>

#include "Connectors/CloudSupport.h"
#include "Connectors/ConnectorError.h"
#include "Connectors/DropboxConnector.h"
#include "Connectors/OriginalStaging.h"
#include "Connectors/ServiceErrors.h"
#include "PelvaroCore/ImageMetadata.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDetailsHeaderBytes = 65'536;
constexpr std::size_t kLongDetailsHeaderBytes = 262'144;
constexpr std::size_t kSidecarBytes = 65'536;
constexpr std::string_view kDefaultOriginalName = "Dropbox-Foto";

bool summaryContains(const DropboxError& error, std::string_view part) {
  return error.kind() == DropboxError::Kind::api && error.text().find(part) != std::string::npos;
}

std::string readWhole(const fs::path& file) {
  std::ifstream input(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

// The name under which a download is staged: the last component of "name" in
// "Dropbox-API-Result", unless that is missing or could lead elsewhere.
std::string originalName(const std::optional<std::string>& resultHeader) {
  if (!resultHeader) return std::string(kDefaultOriginalName);
  std::optional<std::string> name;
  try {
    name = JsonObject::parse(*resultHeader).optionalString("name");
  } catch (const JsonShapeError&) {
  }
  std::string_view last = name ? std::string_view(*name) : std::string_view();
  while (last.ends_with('/')) last.remove_suffix(1);
  last = last.substr(last.find_last_of('/') + 1);
  if (!OriginalStaging::isSafeName(last)) return std::string(kDefaultOriginalName);
  return std::string(last);
}

RemoteDetails detailsOf(const std::optional<ImageMetadata>& metadata, std::string_view timeZoneID) {
  if (!metadata) return {};
  return {metadata->captureDate(timeZoneID), metadata->latitude, metadata->longitude, metadata->pixelWidth,
          metadata->pixelHeight};
}

}  // namespace

std::vector<std::uint8_t> DropboxConnector::thumbnail(const std::string& remoteID, ThumbnailSize size,
                                                      std::stop_token stop) const {
  const nlohmann::json arguments{{"format", "jpeg"},
                                 {"mode", "fitone_bestfit"},
                                 {"resource", {{".tag", "path"}, {"path", remoteID}}},
                                 {"size", size == ThumbnailSize::grid ? "w256h256" : "w1024h768"}};
  HttpRequest request = contentRequest("/2/files/get_thumbnail_v2", apiArgument(arguments));
  request.limits = HttpLimits::thumbnail();
  const HttpResponse response = sendAuthorized(*client_, *tokens_, trusted_, std::move(request), stop);
  if (response.status == 409) {
    if (errorSummary(response.body).find("not_found") != std::string::npos) throw ConnectorError::notFound(remoteID);
    throw ConnectorError::unsupportedFormat();
  }
  checkResponse(response);
  return {response.body.begin(), response.body.end()};
}

fs::path DropboxConnector::original(const std::string& remoteID, std::stop_token stop) const {
  // Downloaded into the private "Originals" folder, so that the file never
  // lies in a shared place and the move into its own folder is a rename.
  HttpRequest request = contentRequest("/2/files/download", apiArgument({{"path", remoteID}}));
  request.limits = HttpLimits::fileDownload();
  HttpDownload download =
      downloadAuthorized(*client_, *tokens_, trusted_, std::move(request), OriginalStaging::originalsDirectory(), stop);
  struct RemoveUnlessStaged {
    fs::path file;
    ~RemoveUnlessStaged() {
      std::error_code ignored;
      if (!file.empty()) fs::remove(file, ignored);
    }
  } downloaded{download.file};
  if (download.response.status == 409) {
    log::debug("Dropbox", "Download abgelehnt: " + errorSummary(readWhole(download.file)));
    throw ConnectorError::notFound(remoteID);
  }
  checkResponse(download.response);
  const fs::path staged =
      CloudSupport::stageOriginal(download.file, originalName(download.response.headers.get("Dropbox-API-Result")));
  downloaded.file.clear();
  return staged;
}

OriginalHeader DropboxConnector::originalHeader(const std::string& remoteID, std::size_t maxBytes,
                                                std::stop_token stop) const {
  HttpRequest request = contentRequest("/2/files/download", apiArgument({{"path", remoteID}}));
  request.headers.set("Range", "bytes=0-" + std::to_string(maxBytes - 1));
  const HttpResponse response = sendAuthorized(*client_, *tokens_, trusted_, std::move(request), stop);
  checkAnswer(response);
  OriginalHeader header{{response.body.begin(), response.body.end()}, {}, {}, {}};
  if (const auto resultHeader = response.headers.get("Dropbox-API-Result")) {
    try {
      const Result result = Result::read(JsonObject::parse(*resultHeader));
      header.filename = result.name;
      header.fileSize = result.size;
      header.modifiedAt = result.clientModified;
    } catch (const JsonShapeError&) {
      // Without readable metadata the header has only its bytes.
    }
  }
  return header;
}

std::optional<RemoteDetails> DropboxConnector::details(const std::string& remoteID,
                                                       const std::optional<std::string>& path,
                                                       std::stop_token stop) const {
  std::optional<ImageMetadata> metadata;
  try {
    const OriginalHeader first = originalHeader(remoteID, kDetailsHeaderBytes, stop);
    metadata = ImageMetadata::read(first.data);
    // The date or location may lie further in: one more, longer read when the
    // file goes on beyond the first one.
    if ((!metadata || (!metadata->latitude && !metadata->dateTimeOriginal)) && first.data.size() >= kDetailsHeaderBytes)
      metadata = ImageMetadata::read(originalHeader(remoteID, kLongDetailsHeaderBytes, stop).data);
  } catch (const DropboxError& error) {
    // Only a file that is gone has no details; any other failure leaves the
    // photo to be asked again.
    if (summaryContains(error, "not_found")) return std::nullopt;
    throw;
  }
  RemoteDetails details = detailsOf(metadata, timeZoneID_);
  if ((!details.latitude || !details.capturedAt) && path && GoogleTakeout::looksLikeTakeout(*path)) {
    if (const auto found = sidecar(*path, stop)) {
      if (!details.latitude) {
        details.latitude = found->latitude;
        details.longitude = found->longitude;
      }
      if (!details.capturedAt) details.capturedAt = found->takenAt;
    }
  }
  if (!metadata && !details.latitude && !details.capturedAt) return std::nullopt;
  return details;
}

std::optional<GoogleTakeout::Sidecar> DropboxConnector::sidecar(const std::string& path, std::stop_token stop) const {
  for (const auto& candidate : GoogleTakeout::sidecarCandidates(path)) {
    OriginalHeader header;
    try {
      header = originalHeader(candidate, kSidecarBytes, stop);
    } catch (const DropboxError& error) {
      // A candidate the service refuses (mostly: there is no such file) is
      // skipped; failures of the network or the service itself are not, so
      // that the photo is asked again rather than settled without its sidecar.
      log::debug("Dropbox", "Begleitdatei fehlt: " + candidate + " " + error.what());
      continue;
    }
    auto found = GoogleTakeout::Sidecar::read(header.data);
    log::debug("Dropbox", "Begleitdatei " + candidate + ": " + (found ? "gelesen" : "unlesbar"));
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace pelvaro
