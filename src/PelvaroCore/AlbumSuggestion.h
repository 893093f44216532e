#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Calendar.h"
#include "Platform/Date.h"

namespace pelvaro {

// Which builder proposed an album, stored and compared by its raw text.
enum class SuggestionKind { trip, photosAlbum, folder };

// Also the order of the kinds in the suggestion list and in its view.
inline constexpr std::array<SuggestionKind, 3> allSuggestionKinds{SuggestionKind::trip, SuggestionKind::photosAlbum,
                                                                  SuggestionKind::folder};

std::string_view rawText(SuggestionKind kind);
// Exact comparison: "Trip" names no kind.
std::optional<SuggestionKind> suggestionKindFrom(std::string_view text);

// One position of a trip whose place name is still to be looked up.
struct TripPlaceQuery {
  double latitude = 0;
  double longitude = 0;

  // 0.0 and -0.0 are equal, and hash alike.
  friend bool operator==(const TripPlaceQuery&, const TripPlaceQuery&) = default;
};

// A proposed album. `id` is its suggestion key (see the key functions below),
// under which the user's decisions about it are stored. `assetIDs` are primary
// photo ids, none twice, in the builder's order. `places` is not empty only for
// a trip whose place title is not known yet.
struct AlbumSuggestion {
  std::string id;
  SuggestionKind kind = SuggestionKind::folder;
  std::string title;
  std::vector<std::int64_t> assetIDs;
  std::optional<Date> start;
  std::optional<Date> end;
  std::vector<TripPlaceQuery> places;

  bool needsPlaceTitle() const { return kind == SuggestionKind::trip && !places.empty(); }
  friend bool operator==(const AlbumSuggestion&, const AlbumSuggestion&) = default;
};

// What the lookup of one position of a trip found.
struct PlaceName {
  std::optional<std::string> locality;  // town or city
  std::optional<std::string> area;      // state, province, county
  std::optional<std::string> country;

  friend bool operator==(const PlaceName&, const PlaceName&) = default;
};

// Keys "locality", "area", "country"; an absent field is left out, and a missing
// key reads as absent.
void to_json(nlohmann::json& json, const PlaceName& place);
void from_json(const nlohmann::json& json, PlaceName& place);

// The suggestion keys. A key stays the same as long as the trip's first day, the
// album's identifier or the folder's path does.
// "trip:yyyy-mm-dd" of the trip's start in the calendar.
std::string tripKey(Date start, const Calendar& calendar);
// "photos:" and the album's identifier in the photo library.
std::string photosAlbumKey(std::string_view albumID);
// "folder:<source id>:<path>", the path beginning with "/".
std::string folderKey(std::int64_t sourceID, std::string_view path);

}  // namespace pelvaro

template <>
struct std::hash<pelvaro::TripPlaceQuery> {
  std::size_t operator()(const pelvaro::TripPlaceQuery& place) const noexcept;
};

template <>
struct std::hash<pelvaro::AlbumSuggestion> {
  std::size_t operator()(const pelvaro::AlbumSuggestion& suggestion) const noexcept;
};
