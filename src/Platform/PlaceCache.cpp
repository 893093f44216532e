/*
 * Keeps the answers of reverse lookups in memory and in a JSON file, and puts that store in front
 * of another geocoder. The file is read on the first find or store and rewritten as a whole on
 * each store. `entries_` holds the answers and `order_` the same keys by age, so both must change
 * together. load and save take no lock themselves and rely on the caller holding `mutex_`.
 */
#include "Platform/PlaceCache.h"

#include <charconv>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Platform/Log.h"

namespace pelvaro {

namespace {

// Without a format or precision, to_chars writes the shortest text that reads back as the same
// double, whatever the locale, so equal positions give equal keys.
std::string decimal(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

nlohmann::json toJson(const Placemark& place) {
  auto object = nlohmann::json::object();
  // An absent field is left out of the object, and `get` in fromJson turns a missing key back into
  // an empty optional.
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
  };
  put("name", place.name);
  put("locality", place.locality);
  put("administrativeArea", place.administrativeArea);
  put("subAdministrativeArea", place.subAdministrativeArea);
  put("country", place.country);
  return object;
}

Placemark fromJson(const nlohmann::json& object) {
  auto get = [&](const char* key) -> std::optional<std::string> {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  // Positional: the order must follow the fields of Placemark.
  return {get("name"), get("locality"), get("administrativeArea"), get("subAdministrativeArea"), get("country")};
}

}  // namespace

PlaceCache::PlaceCache(std::filesystem::path file, std::size_t limit) : file_(std::move(file)), limit_(limit) {}

std::string PlaceCache::key(double latitude, double longitude, const std::string& localeID) {
  return localeID + " " + decimal(latitude) + "," + decimal(longitude);
}

void PlaceCache::load() {
  if (loaded_) return;
  // Set before reading, so a missing or broken file is tried once and then counts as an empty
  // cache.
  loaded_ = true;
  std::ifstream in(file_);
  if (!in) return;
  // With exceptions turned off, broken JSON yields a discarded value, which fails the is_object
  // test below.
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object() || !json.contains("entries") || !json["entries"].is_array()) return;
  for (const auto& entry : json["entries"]) {
    if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string()) continue;
    if (!entry.contains("places") || !entry["places"].is_array()) continue;
    const auto key = entry["key"].get<std::string>();
    std::vector<Placemark> places;
    for (const auto& place : entry["places"])
      if (place.is_object()) places.push_back(fromJson(place));
    // For a key listed twice, the later places win but the key enters `order_` once, at its first
    // position.
    if (entries_.insert_or_assign(key, std::move(places)).second) order_.push_back(key);
  }
}

void PlaceCache::save() const {
  auto entries = nlohmann::json::array();
  for (const auto& key : order_) {
    auto places = nlohmann::json::array();
    for (const auto& place : entries_.at(key)) places.push_back(toJson(place));
    entries.push_back({{"key", key}, {"places", std::move(places)}});
  }
  const nlohmann::json json{{"entries", std::move(entries)}};
  auto temporary = file_;
  temporary += ".new";
  {
    // The inner block closes the stream before the rename, and the early return on a failed write
    // leaves the old file in place.
    std::ofstream out(temporary, std::ios::trunc);
    out << json.dump();
    if (!out.flush()) {
      log::warning("places", "Die Ortsnamen lie\u00dfen sich nicht speichern.");
      return;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file_, error);
  if (error) log::warning("places", "Die Ortsnamen lie\u00dfen sich nicht speichern: " + error.message());
}

std::optional<std::vector<Placemark>> PlaceCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  load();
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void PlaceCache::store(const std::string& key, const std::vector<Placemark>& places) {
  std::lock_guard lock(mutex_);
  load();
  // Storing a known key replaces its places but keeps its age, so it is not moved to the back.
  if (entries_.insert_or_assign(key, places).second) order_.push_back(key);
  // A loop, because a loaded file may hold more than the limit: with 12 keys and a limit of 10,
  // the two oldest go.
  while (order_.size() > limit_) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  save();
}

std::vector<Placemark> CachingGeocoder::reverseGeocode(double latitude, double longitude, const std::string& localeID,
                                                       std::stop_token stop) {
  const auto key = PlaceCache::key(latitude, longitude, localeID);
  // An empty list is a hit too: a position known to have no place is not asked again.
  if (auto places = cache_->find(key)) return std::move(*places);
  // No cache lock is held during the lookup, so other threads can go on using the cache. An
  // exception leaves before store, which keeps failures out of it.
  auto places = inner_->reverseGeocode(latitude, longitude, localeID, stop);
  cache_->store(key, places);
  return places;
}

}  // namespace pelvaro
