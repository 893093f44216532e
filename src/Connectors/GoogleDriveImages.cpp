/*
 * Fetches a photo from Google Drive in three depths: a small JPEG, the opening bytes with name,
 * size and date, or the whole original staged on disk. thumbnail tries the stored link, then one
 * fetched anew, and works from the original when there is no usable link. API and image requests
 * both carry the access token, so each kind goes out with its own list of permitted origins. A
 * file that is gone ends in notFound, an image that yields no JPEG in unsupportedFormat.
 */
#include <charconv>

#include "Connectors/GoogleDriveConnector.h"
#include "Connectors/OriginalStaging.h"
#include "Platform/OutsideFile.h"

namespace pelvaro {

namespace {

// The whole text must be a number that fits: "2048" gives 2048, while "", "12a", "+5" and a value
// beyond 64 bits give nothing.
std::optional<std::int64_t> wholeNumber(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// Removes a staged original when the scope ends, whatever happened.
struct StagedOriginal {
  std::filesystem::path file;
  ~StagedOriginal() { OriginalStaging::removeStagedOriginal(file); }
};

}  // namespace

HttpRequest GoogleDriveConnector::mediaRequest(const std::string& id) const {
  return HttpRequest{.url = endpoints_.apiBase + "files/" + percentEncode(id) + "?alt=media"};
}

HttpDownload GoogleDriveConnector::download(HttpRequest request, std::stop_token stop) const {
  request.limits = HttpLimits::fileDownload();
  return downloadAuthorized(*session_, *accessToken_, apiOrigins_, std::move(request),
                            OriginalStaging::originalsDirectory(), stop);
}

std::optional<std::string> GoogleDriveConnector::usableLink(const std::optional<std::string>& link) const {
  // The bearer token goes with the image request, so only to the service's own
  // thumbnail hosts.
  if (!link || !thumbnailOrigins_.contains(*link)) return std::nullopt;
  return link;
}

std::optional<std::string> GoogleDriveConnector::freshLink(const std::string& remoteID, std::stop_token stop) const {
  const auto fetched = file(remoteID, "id,thumbnailLink", stop);
  if (!fetched) throw ConnectorError::notFound(remoteID);
  auto link = usableLink(fetched->thumbnailLink);
  // Stored even when empty, that is when the service offers no link or one on a foreign host.
  links_->store(link, remoteID);
  return link;
}

std::vector<std::uint8_t> GoogleDriveConnector::thumbnail(const std::string& remoteID, ThumbnailSize size,
                                                          std::stop_token stop) const {
  const int pixels = pixelSize(size);
  auto link = links_->link(remoteID);
  if (!link) link = freshLink(remoteID, stop);
  // At most two image requests: a failed first one always brings a fresh link,
  // even when the first link had just been fetched.
  for (bool fetchedAnew = false;; fetchedAnew = true) {
    if (!link) return thumbnailFromOriginal(remoteID, pixels, stop);
    const std::string url = sizedThumbnailLink(*link, pixels);
    // The resized address is the one that receives the token, so it is checked itself, whatever
    // check the link passed earlier.
    if (!thumbnailOrigins_.contains(url)) return thumbnailFromOriginal(remoteID, pixels, stop);
    const HttpResponse response = sendAuthorized(*session_, *accessToken_, thumbnailOrigins_,
                                                 {.url = url, .limits = HttpLimits::thumbnail()}, stop);
    if (response.status >= 200 && response.status <= 299) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(response.body.data());
      // A 2xx answer whose body gives no JPEG counts as a failed try, just like an error status,
      // and leads to the fresh link.
      if (auto jpeg = CloudSupport::jpegThumbnail({bytes, response.body.size()}, pixels)) return std::move(*jpeg);
    }
    // A fresh link would not help against a rate limit, so this ends the loop at once.
    if (response.status == 429) throw ConnectorError::rateLimited(std::nullopt);
    if (fetchedAnew) throw ConnectorError::unsupportedFormat();
    link = freshLink(remoteID, stop);
  }
}

std::vector<std::uint8_t> GoogleDriveConnector::thumbnailFromOriginal(const std::string& remoteID, int pixels,
                                                                      std::stop_token stop) const {
  // Declared before input, so it is destroyed after it: the file is removed once the reader is
  // gone, also when reading or decoding throws.
  const StagedOriginal staged{original(remoteID, stop)};
  const OutsideFile input(staged.file);
  const auto bytes = input.read(static_cast<std::size_t>(input.size()));
  auto jpeg = CloudSupport::jpegThumbnail(bytes, pixels);
  if (!jpeg) throw ConnectorError::unsupportedFormat();
  return std::move(*jpeg);
}

std::filesystem::path GoogleDriveConnector::original(const std::string& remoteID, std::stop_token stop) const {
  const auto named = file(remoteID, "id,name", stop);
  if (!named) throw ConnectorError::notFound(remoteID);
  // The local variable hides the method of the same name, hence this->.
  const HttpDownload download = this->download(mediaRequest(remoteID), stop);
  try {
    // The body went to a file, so a 403 cannot be searched for a rate limit here and is reported
    // as refused access.
    checkResponse(download.response, false);
    return CloudSupport::stageOriginal(download.file, named->name.value_or("Google-Drive-Foto"));
  } catch (...) {
    // The overload with an error code does not throw, so a failed removal cannot replace the error
    // being passed on.
    std::error_code ignored;
    std::filesystem::remove(download.file, ignored);
    throw;
  }
}

OriginalHeader GoogleDriveConnector::rangedHeader(const std::string& remoteID, std::stop_token stop) const {
  const auto info = file<Info>(remoteID, "name,size,modifiedTime", stop);
  if (!info) throw ConnectorError::notFound(remoteID);
  HttpRequest request = mediaRequest(remoteID);
  // Both ends of a byte range are inclusive, hence the minus one: a header of 1000 bytes would be
  // asked for as 0-999.
  request.headers.set("Range", "bytes=0-" + std::to_string(kOriginalHeaderBytes - 1));
  const HttpResponse response = sendAuthorized(*session_, *accessToken_, apiOrigins_, request, stop);
  checkResponse(response, true);
  return OriginalHeader{.data = std::vector<std::uint8_t>(response.body.begin(), response.body.end()),
                        .filename = info->name,
                        .fileSize = wholeNumber(info->size),
                        .modifiedAt = CloudSupport::iso8601Date(info->modifiedTime)};
}

}  // namespace pelvaro
