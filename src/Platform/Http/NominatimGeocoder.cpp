/*
 * Turns a coordinate into place names by asking a configured map service over HTTP. reverseGeocode
 * builds the query, waits for its turn, sends the request and hands the body to
 * placemarksFromAnswer, which maps the JSON to one Placemark or none. The turn is static and so
 * shared by the whole process, while options and client belong to each object. A status other than
 * 200 or an unreadable answer is a GeocoderError; a position without address is an empty result.
 */
#include "Platform/Http/NominatimGeocoder.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "Platform/Cancellation.h"
#include "Platform/Concurrency.h"
#include "Platform/Http/Url.h"
#include "Platform/UntrustedJson.h"

namespace pelvaro {

namespace {

// Coordinates travel in the shortest form that reads back to the same double,
// whatever the process's locale.
std::string decimal(double value) {
  // The shortest form of a double has at most 24 characters, so the buffer is large enough.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// "de_DE" becomes "de-DE,de": the region's names first, the language's otherwise.
std::string acceptLanguage(const std::string& localeID) {
  // Encoding and modifier go first: "de_DE.UTF-8@euro" is cut to "de_DE". A bare "de" has no
  // region and is returned once, not as "de,de".
  std::string tag = localeID.substr(0, localeID.find_first_of(".@"));
  std::replace(tag.begin(), tag.end(), '_', '-');
  const auto language = tag.substr(0, tag.find('-'));
  return language == tag ? tag : tag + "," + language;
}

// The order of keys is the order of preference: the first one holding a non-empty string wins, and
// values of another type are passed over.
std::optional<std::string> text(const nlohmann::json& object, std::initializer_list<const char*> keys) {
  for (const auto* key : keys) {
    const auto found = object.find(key);
    if (found != object.end() && found->is_string() && !found->get<std::string>().empty())
      return found->get<std::string>();
  }
  return std::nullopt;
}

// One moment for the whole process: the public service counts requests by
// sender, not by geocoder object.
void waitForTurn(std::chrono::milliseconds interval, std::stop_token stop) {
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point next{};
  std::chrono::steady_clock::time_point start;
  {
    std::lock_guard lock(mutex);
    // Each caller books its moment under the lock and sleeps outside it: with an interval of 1000
    // ms, three calls at time 0 start at 0, 1000 and 2000. A caller cancelled while waiting leaves
    // its moment unused, and the later ones keep theirs.
    start = std::max(next, std::chrono::steady_clock::now());
    next = start + interval;
  }
  const auto wait = start - std::chrono::steady_clock::now();
  if (wait > std::chrono::steady_clock::duration::zero() && !waitFor(stop, wait)) throw CancellationError();
}

}  // namespace

// Trailing slashes go, as reverseGeocode appends "/reverse?" itself.
NominatimGeocoder::NominatimGeocoder(Options options, std::shared_ptr<HttpClient> client)
    : options_(std::move(options)), client_(std::move(client)) {
  while (!options_.baseURL.empty() && options_.baseURL.back() == '/') options_.baseURL.pop_back();
}

std::optional<NominatimGeocoder::Options> NominatimGeocoder::options(const Configuration& configuration) {
  auto url = configuration.string("GeocoderURL");
  // originOf serves as the validity check: an address that does not parse or is not http or https
  // counts as no endpoint.
  if (!url || !originOf(*url)) return std::nullopt;
  return Options{*url, configuration.string("GeocoderKey")};
}

std::vector<Placemark> NominatimGeocoder::reverseGeocode(double latitude, double longitude, const std::string& localeID,
                                                         std::stop_token stop) {
  std::vector<QueryItem> query{{"format", "jsonv2"},
                               {"lat", decimal(latitude)},
                               {"lon", decimal(longitude)},
                               {"addressdetails", "1"},
                               {"accept-language", acceptLanguage(localeID)}};
  if (options_.key) query.push_back({"key", *options_.key});
  HttpRequest request{.url = options_.baseURL + "/reverse?" + queryString(query)};
  // An answer is a few hundred bytes.
  request.limits = {.maxBodySize = 1 << 20, .deadline = std::chrono::seconds(30)};
  request.headers.set("Accept", "application/json");
  // The public service refuses requests that do not name their application.
  request.headers.set("User-Agent", "Pelvaro (Linux desktop photo application)");

  waitForTurn(options_.minimumInterval, stop);
  const auto response = client_->send(request, stop);
  if (response.status != 200)
    throw GeocoderError("Der Ortsname ließ sich nicht abfragen (HTTP " + std::to_string(response.status) + ").");
  return placemarksFromAnswer(response.body);
}

std::vector<Placemark> NominatimGeocoder::placemarksFromAnswer(std::string_view body) {
  const auto json = parseUntrustedJson(body);
  if (!json || !json->is_object()) throw GeocoderError("Die Antwort des Kartendiensts ließ sich nicht lesen.");
  // A position in the sea or outside any place is an answer without address.
  if (json->contains("error")) return {};
  const auto address = json->find("address");
  if (address == json->end() || !address->is_object()) return {};
  Placemark place;
  place.name = text(*json, {"name"});
  // Tried in this order, so an answer with both "city" and "village" is named after the city.
  place.locality = text(*address, {"city", "town", "village", "municipality", "hamlet"});
  place.administrativeArea = text(*address, {"state"});
  place.subAdministrativeArea = text(*address, {"county", "state_district"});
  place.country = text(*address, {"country"});
  return {place};
}

}  // namespace pelvaro
