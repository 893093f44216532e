/*
 * Converts suggestion kinds and place names to and from their stored forms, builds the keys that
 * identify suggestions, and hashes suggestions consistently with their equality. Keys and raw
 * texts are persisted, so changing their format would cut existing records off from their
 * suggestions.
 */
#include "PelvaroCore/AlbumSuggestion.h"

#include <cstdio>
#include <functional>

namespace pelvaro {

std::string_view rawText(SuggestionKind kind) {
  switch (kind) {
    case SuggestionKind::trip:
      return "trip";
    case SuggestionKind::photosAlbum:
      return "photosAlbum";
    case SuggestionKind::folder:
      break;
  }
  // Outside the switch, so that a value matching no case also yields a text.
  return "folder";
}

// Searching through rawText keeps both directions in step without a second table.
std::optional<SuggestionKind> suggestionKindFrom(std::string_view text) {
  for (const auto kind : allSuggestionKinds)
    if (rawText(kind) == text) return kind;
  return std::nullopt;
}

void to_json(nlohmann::json& json, const PlaceName& place) {
  // Without this a place with no fields would be written as null rather than as an empty object.
  json = nlohmann::json::object();
  if (place.locality) json["locality"] = *place.locality;
  if (place.area) json["area"] = *place.area;
  if (place.country) json["country"] = *place.country;
}

void from_json(const nlohmann::json& json, PlaceName& place) {
  // A null value also reads as absent; a value that is not a string makes get throw.
  const auto field = [&](const char* key) -> std::optional<std::string> {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) return std::nullopt;
    return found->get<std::string>();
  };
  place = PlaceName{field("locality"), field("area"), field("country")};
}

std::string tripKey(Date start, const Calendar& calendar) {
  const auto day = calendar.components(start);
  // The calendar decides the day, and padding fixes the width: 5 March 2024 gives
  // "trip:2024-03-05".
  char text[48];
  std::snprintf(text, sizeof text, "trip:%04d-%02d-%02d", day.year, day.month, day.day);
  return text;
}

std::string photosAlbumKey(std::string_view albumID) { return "photos:" + std::string(albumID); }

std::string folderKey(std::int64_t sourceID, std::string_view path) {
  return "folder:" + std::to_string(sourceID) + ":" + std::string(path);
}

}  // namespace pelvaro

namespace {

// The result depends on the order of the calls, so swapped coordinates or reordered photo ids
// normally hash differently.
void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// +0.0 and -0.0 compare equal, so they must hash alike.
std::size_t hashCoordinate(double value) { return std::hash<double>{}(value == 0 ? 0.0 : value); }

}  // namespace

std::size_t std::hash<pelvaro::TripPlaceQuery>::operator()(const pelvaro::TripPlaceQuery& place) const noexcept {
  std::size_t seed = hashCoordinate(place.latitude);
  combine(seed, hashCoordinate(place.longitude));
  return seed;
}

std::size_t std::hash<pelvaro::AlbumSuggestion>::operator()(const pelvaro::AlbumSuggestion& s) const noexcept {
  std::size_t seed = std::hash<std::string>{}(s.id);
  combine(seed, static_cast<std::size_t>(s.kind));
  combine(seed, std::hash<std::string>{}(s.title));
  for (const auto id : s.assetIDs) combine(seed, std::hash<std::int64_t>{}(id));
  // An absent date still mixes in a fixed number, so a lone start and a lone end normally hash
  // differently.
  for (const auto& date : {s.start, s.end})
    combine(seed, date ? std::hash<std::int64_t>{}(pelvaro::millisecondsSince1970(*date)) : 0x5bd1e995);
  for (const auto& place : s.places) combine(seed, std::hash<pelvaro::TripPlaceQuery>{}(place));
  return seed;
}
