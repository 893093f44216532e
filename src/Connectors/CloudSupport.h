#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Platform/Date.h"
#include "Platform/Http/HttpMessage.h"

namespace pelvaro {

// What the cloud connectors share. Stateless; safe from
// any thread. (The redirect rule that keeps a bearer token on its own host is
// the HTTP client's one policy, Platform/Http/RedirectPolicy.h.)
namespace CloudSupport {

// How long one listing of many pages may take at most: more pages than any
// real drive needs (a page holds hundreds to thousands of entries), or more
// time than any drive needs, mean that the service leads the listing in a
// circle.
struct ListingLimits {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  std::size_t maxPages = 20000;
  std::chrono::steady_clock::duration deadline = std::chrono::hours(6);
  Clock now = [] { return std::chrono::steady_clock::now(); };
};

// Keeps one listing from running forever. Told the token (page token, cursor
// or link) of every further page before it is asked for, it fails the listing
// with ConnectorError::transport "<service> liefert eine Liste ohne Ende." when
// the token was handed out before in this listing, when the pages exceed the
// limit or when the deadline has passed.
// Tokens are kept as hashes, so that long tokens cost no memory.
class ListingGuard {
 public:
  ListingGuard(std::string_view serviceName, const ListingLimits& limits);
  // The listing starts at (or continues from) `token`.
  void next(std::string_view token);

 private:
  [[noreturn]] void endless() const;

  std::string serviceName_;
  ListingLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  std::unordered_set<std::size_t> seen_;
};

// 500–599: the service is not answering for now; worth waiting and asking again.
inline bool isServerError(int status) { return status >= 500 && status <= 599; }

// How a wait before the next attempt is spent: true when the time passed,
// false when stopped.
using Wait = std::function<bool(std::stop_token, std::chrono::steady_clock::duration)>;

// One request of a service that is asked again while it is throttled or not
// answering: `send` gives an answer and `check` throws its ConnectorError. A
// rate limit or a server error (500–599) is waited out at most three times,
// each wait the answer's "Retry-After" or else 2, 4, 8 s, at most 30 s; then
// the last error stands. Every other failure passes at once; a stopped wait
// fails with CancellationError.
HttpResponse sendWithRetries(const std::function<HttpResponse()>& send,
                             const std::function<void(const HttpResponse&)>& check, const Wait& wait,
                             std::stop_token stop);

// A cloud folder as the folder pickers show it; its identity is `id`.
struct Folder {
  std::string id;
  std::string name;
  friend bool operator==(const Folder&, const Folder&) = default;
};

struct FolderHash {
  std::size_t operator()(const Folder& folder) const {
    return std::hash<std::string>()(folder.id) ^ (std::hash<std::string>()(folder.name) << 1);
  }
};

// The folders of a picker in the order of names in a file manager: letter case
// ignored, runs of digits compared by their value; equal names keep their order.
std::vector<Folder> sortedByName(std::vector<Folder> folders);

// The lower-case extensions of photo files, the same as the local folders'.
const std::set<std::string, std::less<>>& photoExtensions();

// An Exif date text "yyyy:MM:dd HH:mm:ss" (only its first 19 characters are
// read) as local time in `timeZoneID`.
std::optional<Date> exifDate(const std::optional<std::string>& text, std::string_view timeZoneID);

// An ISO 8601 date and time "yyyy-MM-ddTHH:mm:ss", with or without a fraction
// of any length (read to the millisecond), then "Z" or an offset ±HH:MM or ±HHMM.
std::optional<Date> iso8601Date(const std::optional<std::string>& text);

// Moves a downloaded file into a new staging folder of originals under the
// last path component of `suggestedName` ("Foto" when that is empty) and
// returns its path. Throws std::filesystem::filesystem_error.
std::filesystem::path stageOriginal(const std::filesystem::path& downloaded, std::string_view suggestedName);

// "/A/B" for a folder B inside A inside the root, walking the parent links up
// to the root; "/" for the root itself. The walk also stops at a folder seen
// before (a cycle), at one without a name, and at one without a parent; the
// path then starts at the highest folder reached.
std::string folderPath(const std::string& folderID, const std::string& rootID,
                       const std::map<std::string, std::optional<std::string>>& parents,
                       const std::map<std::string, std::string>& names);

// A service's image as a thumbnail JPEG: an upright JPEG that already fits in
// `maxPixelSize` is returned as it is; anything else is decoded, shrunk,
// turned upright and encoded at quality 0.8. Nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> jpegThumbnail(std::span<const std::uint8_t> bytes, int maxPixelSize);

}  // namespace CloudSupport
}  // namespace pelvaro
