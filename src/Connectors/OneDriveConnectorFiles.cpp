/*
 * Fetches single things from OneDrive: a thumbnail, a whole original, the first bytes of one,
 * folders and the account's name. A thumbnail comes from the service's own rendition when that can
 * be read, otherwise from a downloaded original that is staged, scaled and removed again. Item
 * lookups separate a missing item from other failures, ending in notFound or in an empty optional.
 * The caller's stop token goes along with each request.
 */
#include <fstream>
#include <iterator>
#include <system_error>

#include "Connectors/OneDriveConnector.h"
#include "Connectors/OriginalStaging.h"
#include "Platform/Cancellation.h"

namespace pelvaro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDriveName = "OneDrive";

std::vector<std::uint8_t> readWholeFile(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  if (stream) bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  // A file that cannot be opened has failbit set without eofbit and throws here; an empty file
  // gives an empty vector.
  if (!stream && !stream.eof()) throw std::system_error(errno, std::generic_category(), "read original");
  return bytes;
}

// The view borrows the string's memory, so the body must outlive it.
std::span<const std::uint8_t> bytesOf(const std::string& body) {
  return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
}

}  // namespace

std::vector<std::uint8_t> OneDriveConnector::thumbnail(const std::string& remoteID, ThumbnailSize size,
                                                       std::stop_token stop) const {
  const int pixels = pixelSize(size);
  const std::string side = std::to_string(pixels);
  const HttpResponse response =
      authorizedData({.url = itemURL(remoteID) + "/thumbnails/0/c" + side + "x" + side + "/content",
                      .limits = HttpLimits::thumbnail()},
                     stop);
  if (response.status >= 200 && response.status <= 299) {
    if (auto jpeg = CloudSupport::jpegThumbnail(bytesOf(response.body), pixels)) return std::move(*jpeg);
  } else if (response.status == 404) {
    // A 404 can mean a missing item or only a missing thumbnail. The lookup tells them apart, and
    // an existing item goes on to the fallback.
    if (!lookupItem(remoteID, stop)) throw ConnectorError::notFound(remoteID);
  } else {
    checkResponse(response);
  }

  // The service has no thumbnail that can be read: make one from the original.
  const fs::path original = this->original(remoteID, stop);
  // Declared after `original` and so destroyed before it, which keeps the reference valid; the
  // staged copy goes on return and on throw alike.
  struct RemoveStaged {
    const fs::path& file;
    ~RemoveStaged() { OriginalStaging::removeStagedOriginal(file); }
  } removeStaged{original};
  auto jpeg = CloudSupport::jpegThumbnail(readWholeFile(original), pixels);
  if (!jpeg) throw ConnectorError::unsupportedFormat();
  return std::move(*jpeg);
}

fs::path OneDriveConnector::original(const std::string& remoteID, std::stop_token stop) const {
  const auto found = lookupItem(remoteID, stop);
  if (!found) throw ConnectorError::notFound(remoteID);
  const fs::path downloaded = download(itemURL(remoteID) + "/content", stop);
  try {
    return CloudSupport::stageOriginal(downloaded, found->name.value_or("OneDrive-Foto"));
  } catch (...) {
    std::error_code ignored;
    // The overload with an error code does not throw for a failed removal, so the staging error is
    // the one rethrown.
    fs::remove(downloaded, ignored);
    throw;
  }
}

OriginalHeader OneDriveConnector::rangedHeader(const std::string& remoteID, std::stop_token stop) const {
  const auto info = get<Info>(itemURL(remoteID) + "?$select=name,size,lastModifiedDateTime", stop);
  HttpRequest request{.url = itemURL(remoteID) + "/content"};
  // Range ends are inclusive, hence the minus one: 262,144 bytes are asked for as 0-262143.
  request.headers.set("Range", "bytes=0-" + std::to_string(kOriginalHeaderBytes - 1));
  const HttpResponse response = authorizedData(std::move(request), stop);
  checkResponse(response);
  const auto data = bytesOf(response.body);
  return {{data.begin(), data.end()}, info.name, info.size, CloudSupport::iso8601Date(info.lastModifiedDateTime)};
}

std::optional<CloudSupport::Folder> OneDriveConnector::folder(const std::string& id, std::stop_token stop) const {
  const auto found = lookupItem(id, stop);
  if (!found) return std::nullopt;
  // The root is tested first because it gets the fixed drive name instead of its own; an item that
  // is neither root nor folder gives nothing.
  if (found->root) return CloudSupport::Folder{found->id, std::string(kDriveName)};
  if (!found->folder) return std::nullopt;
  return CloudSupport::Folder{found->id, found->name.value_or(id)};
}

std::vector<CloudSupport::Folder> OneDriveConnector::subfolders(const std::string& id, std::stop_token stop) const {
  std::vector<CloudSupport::Folder> folders;
  std::string url = itemURL(id) + "/children?$select=id,name,folder&$top=999";
  CloudSupport::ListingGuard guard("OneDrive", service_.listingLimits);
  for (;;) {
    throwIfCancelled(stop);
    // The guard sees each link before it is requested, the first one included.
    guard.next(url);
    const auto page = get<DeltaPage>(url, stop);
    for (const auto& child : page.value)
      if (child.folder) folders.push_back({child.id, child.name.value_or(child.id)});
    // A link that is no URL, or that leads away from Graph, ends the list.
    if (!page.nextLink || !isGraphURL(*page.nextLink)) break;
    url = *page.nextLink;
  }
  // Sorted only after the last page, since each page holds just a part of the names.
  return CloudSupport::sortedByName(std::move(folders));
}

std::string OneDriveConnector::accountName(std::stop_token stop) const {
  return get<Drive>(driveURL("?$select=owner"), stop).displayName.value_or(std::string(kDriveName));
}

}  // namespace pelvaro
