/*
 * Helpers for reading from a cloud service: bounding a paged listing, repeating throttled
 * requests, ordering and naming folders, reading dates, staging downloads and making thumbnails.
 * They are independent of each other and share no mutable state; only a ListingGuard remembers
 * anything, and only for its own listing. Unreadable dates and images come back as nullopt, while
 * failures of the service or the file system are thrown.
 */
#include "Connectors/CloudSupport.h"

#include <unicode/coll.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>
#include <variant>

#include "Connectors/ConnectorError.h"
#include "Connectors/JpegData.h"
#include "Connectors/LocalFolderConnector.h"
#include "Connectors/OriginalStaging.h"
#include "Platform/Cancellation.h"
#include "Platform/ImageProperties.h"
#include "Platform/ImageServices.h"
#include "Platform/LocalTime.h"

namespace pelvaro::CloudSupport {

namespace fs = std::filesystem;

namespace {

// Reads exactly `digits` decimal digits at `at`.
std::optional<int> number(std::string_view text, std::size_t at, std::size_t digits) {
  // The bounds check lets callers ask for any position, even in a text that is too short: they get
  // nullopt, not a read past the end. Signs and spaces are refused too, so "+5" is no two-digit
  // number.
  if (at + digits > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

// The deadline is fixed once, from the listing's start, and does not move with later pages.
// limits_ must stay declared before deadline_, which is computed from it.
ListingGuard::ListingGuard(std::string_view serviceName, const ListingLimits& limits)
    : serviceName_(serviceName), limits_(limits), deadline_(limits_.now() + limits_.deadline) {}

void ListingGuard::next(std::string_view token) {
  // The insert comes first, so the new token counts towards the limit: with maxPages 3, three
  // distinct tokens pass and the fourth fails. Reaching the deadline exactly already fails.
  if (!seen_.insert(std::hash<std::string_view>()(token)).second || seen_.size() > limits_.maxPages ||
      limits_.now() >= deadline_)
    endless();
}

void ListingGuard::endless() const { throw ConnectorError::transport(serviceName_ + " liefert eine Liste ohne Ende."); }

HttpResponse sendWithRetries(const std::function<HttpResponse()>& send,
                             const std::function<void(const HttpResponse&)>& check, const Wait& wait,
                             std::stop_token stop) {
  constexpr int kMaxWaits = 3;
  constexpr double kLongestWaitSeconds = 30;
  for (int waits = 0;; ++waits) {
    // Lives outside the try so that the handler can still read the status and headers of an answer
    // that `check` refused. It stays empty when `send` itself threw; then only a rateLimited error
    // is retried.
    std::optional<HttpResponse> response;
    try {
      response = send();
      check(*response);
      return std::move(*response);
    } catch (const ConnectorError& error) {
      const bool serverError = response && isServerError(response->status);
      // waits counts the waits already spent, so the request goes out at most four times. The bare
      // throw passes on the error of the last attempt.
      if ((error.kind() != ConnectorError::Kind::rateLimited && !serverError) || waits == kMaxWaits) throw;
      auto seconds = error.retryAfter();
      if (!seconds && response) seconds = retryAfterSeconds(*response);
      // The error's own retryAfter wins over the answer's header, and doubling is the fallback: 2
      // << 0 = 2, 2 << 1 = 4, 2 << 2 = 8. The clamp turns a negative value into 0 and, say, 120
      // into 30.
      const double waited = std::clamp(seconds.value_or(double(2 << waits)), 0.0, kLongestWaitSeconds);
      if (!wait(stop,
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(waited))))
        throw CancellationError();
    }
  }
}

std::vector<Folder> sortedByName(std::vector<Folder> folders) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getGerman(), status));
  // Without a collator the folders are still returned, in the order they came.
  if (U_FAILURE(status)) return folders;
  // Secondary strength ignores case but still tells accents apart; numeric collation puts "Bild 2"
  // before "Bild 10".
  collator->setStrength(icu::Collator::SECONDARY);
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  std::stable_sort(folders.begin(), folders.end(), [&](const Folder& a, const Folder& b) {
    // A fresh status for each comparison, since ICU calls do nothing when handed a status that
    // already holds a failure.
    UErrorCode compared = U_ZERO_ERROR;
    return collator->compareUTF8(a.name, b.name, compared) == UCOL_LESS;
  });
  return folders;
}

const std::set<std::string, std::less<>>& photoExtensions() { return LocalFolderConnector::photoExtensions(); }

std::optional<Date> exifDate(const std::optional<std::string>& text, std::string_view timeZoneID) {
  if (!text) return std::nullopt;
  return parseDate(std::string_view(*text).substr(0, 19), "yyyy:MM:dd HH:mm:ss", timeZoneID);
}

std::optional<Date> iso8601Date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = *text;
  const auto year = number(t, 0, 4), month = number(t, 5, 2), day = number(t, 8, 2);
  const auto hour = number(t, 11, 2), minute = number(t, 14, 2), second = number(t, 17, 2);
  // The size check stands before the index checks and also guarantees t[19], the first character
  // after the seconds, which is read below.
  if (!year || !month || !day || !hour || !minute || !second || t.size() < 20 || t[4] != '-' || t[7] != '-' ||
      t[10] != 'T' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month), std::chrono::day(*day)};
  // ok() refuses days the calendar lacks, such as 30 February. A leap second (60) is refused as
  // well.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t at = 19;
  std::chrono::milliseconds fraction{0};
  if (t[at] == '.') {
    const std::size_t start = ++at;
    int scale = 100;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      // The scale runs 100, 10, 1 and then 0, so further digits are consumed without effect:
      // ".1239" gives 100 + 20 + 3 + 0 = 123 ms, cut off and not rounded.
      fraction += std::chrono::milliseconds((t[at] - '0') * scale);
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  std::chrono::minutes offset{0};
  const std::string_view zone = t.substr(at);
  if (zone != "Z") {
    const bool colon = zone.size() == 6 && zone[3] == ':';
    // Both accepted lengths rule out an empty rest before zone[0] is read, so a time without a
    // zone gives nullopt.
    if ((zone.size() != 5 && !colon) || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    const auto hours = number(zone, 1, 2), minutes = number(zone, colon ? 4 : 3, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    offset = std::chrono::minutes(*hours * 60 + *minutes) * (zone[0] == '-' ? -1 : 1);
  }
  const auto local = std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                     std::chrono::seconds(*second) + fraction;
  // The offset is how far local time is ahead of UTC, hence subtracted: 12:00 at "+01:30" is 90
  // minutes ahead and becomes 10:30 UTC.
  return std::chrono::time_point_cast<std::chrono::milliseconds>(local - offset);
}

fs::path stageOriginal(const fs::path& downloaded, std::string_view suggestedName) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  // "a/b.jpg" gives "b.jpg", and "a/" gives an empty name.
  std::string_view name = suggestedName.substr(suggestedName.find_last_of('/') + 1);
  const fs::path target = OriginalStaging::stagingPath(name.empty() ? "Foto" : name);
  std::error_code error;
  fs::rename(downloaded, target, error);
  // A rename cannot cross file systems, so the file is copied and the source removed only after
  // the copy succeeded; a failing copy throws and leaves the download in place.
  if (error == std::errc::cross_device_link) {
    fs::copy_file(downloaded, target);
    fs::remove(downloaded);
  } else if (error) {
    throw fs::filesystem_error("stage original", downloaded, target, error);
  }
  return target;
}

std::string folderPath(const std::string& folderID, const std::string& rootID,
                       const std::map<std::string, std::optional<std::string>>& parents,
                       const std::map<std::string, std::string>& names) {
  if (folderID == rootID) return "/";
  std::vector<std::string> collected;
  std::set<std::string> visited;
  std::optional<std::string> id = folderID;
  // The insert into visited is what ends a cycle: a folder met a second time stops the walk before
  // its name is added again.
  while (id && *id != rootID && visited.insert(*id).second) {
    const auto name = names.find(*id);
    if (name == names.end()) break;
    collected.push_back(name->second);
    const auto parent = parents.find(*id);
    id = parent == parents.end() ? std::nullopt : parent->second;
  }
  std::string path;
  // Names were collected from the folder upwards, so they are joined backwards: B, A becomes
  // "/A/B".
  for (auto it = collected.rbegin(); it != collected.rend(); ++it) path += "/" + *it;
  return path.empty() ? "/" : path;
}

std::optional<std::vector<std::uint8_t>> jpegThumbnail(std::span<const std::uint8_t> bytes, int maxPixelSize) {
  const auto properties = ImageProperties::read(bytes);
  if (!properties) return std::nullopt;
  if (properties->format == "JPEG" && properties->pixelWidth && properties->pixelHeight &&
      std::max(*properties->pixelWidth, *properties->pixelHeight) <= maxPixelSize) {
    const auto orientation = properties->tags.find("Exif.Image.Orientation");
    const auto* values =
        orientation == properties->tags.end() ? nullptr : std::get_if<std::vector<double>>(&orientation->second);
    // Only a single whole number other than 1 counts as a rotation that needs decoding. A missing,
    // fractional or multiple value is treated as upright, and the bytes are copied unchanged
    // without another lossy encoding.
    if (!values || values->size() != 1 || (*values)[0] == 1 || (*values)[0] != static_cast<int>((*values)[0]))
      return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  const auto bitmap = ImageServices::thumbnail(bytes, maxPixelSize, ThumbnailOrigin::decodeImage);
  if (!bitmap) return std::nullopt;
  return jpegData(*bitmap, 0.8);
}

}  // namespace pelvaro::CloudSupport
