#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "PelvaroCore/Records.h"
#include "Platform/DatabaseConnection.h"
#include "Platform/Date.h"

namespace pelvaro {

// A latitude/longitude box in degrees, all bounds inclusive. It does not wrap
// around the 180th meridian.
struct MapRegion {
  double minLatitude = 0;
  double maxLatitude = 0;
  double minLongitude = 0;
  double maxLongitude = 0;

  friend bool operator==(const MapRegion&, const MapRegion&) = default;
};

// What the timeline shows. Two filters are equal when they have the same case
// and equal payloads.
class TimelineFilter {
 public:
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };
  struct Album {
    std::int64_t albumID = 0;
    friend bool operator==(const Album&, const Album&) = default;
  };
  struct Person {
    std::int64_t personID = 0;
    friend bool operator==(const Person&, const Person&) = default;
  };
  struct Source {
    std::int64_t sourceID = 0;
    friend bool operator==(const Source&, const Source&) = default;
  };
  struct Hidden {
    friend bool operator==(const Hidden&, const Hidden&) = default;
  };
  struct Region {
    MapRegion region;
    friend bool operator==(const Region&, const Region&) = default;
  };
  using Case = std::variant<All, Album, Person, Source, Hidden, Region>;

  static TimelineFilter all() { return TimelineFilter(All{}); }
  static TimelineFilter album(std::int64_t albumID) { return TimelineFilter(Album{albumID}); }
  static TimelineFilter person(std::int64_t personID) { return TimelineFilter(Person{personID}); }
  static TimelineFilter source(std::int64_t sourceID) { return TimelineFilter(Source{sourceID}); }
  static TimelineFilter hidden() { return TimelineFilter(Hidden{}); }
  static TimelineFilter region(const MapRegion& region) { return TimelineFilter(Region{region}); }

  const Case& value() const { return value_; }

  friend bool operator==(const TimelineFilter&, const TimelineFilter&) = default;

 private:
  explicit TimelineFilter(Case value) : value_(value) {}
  Case value_;
};

// One located photo on the map.
struct MapPoint {
  std::int64_t id = 0;
  double latitude = 0;
  double longitude = 0;
  std::optional<Date> capturedAt;

  static MapPoint fromRow(const Row& row);
  friend bool operator==(const MapPoint&, const MapPoint&) = default;
};

// A category is unordered (the timeline shows its visible photos by date); a
// gallery keeps the order the user gave and shows hidden photos too.
enum class AlbumKind { category, gallery };

std::string_view storedText(AlbumKind kind);
std::optional<AlbumKind> fromStoredText(std::string_view text, std::type_identity<AlbumKind>);

// One album in the sidebar, or one album a photo belongs to (then count 0).
struct AlbumSummary {
  std::int64_t id = 0;
  AlbumKind kind = AlbumKind::category;
  std::string name;
  std::int64_t count = 0;

  static AlbumSummary fromRow(const Row& row);
  friend bool operator==(const AlbumSummary&, const AlbumSummary&) = default;
};

// One source in the sidebar: its visible photos, copies included, how many of
// them wait for a thumbnail and how many are copies of a photo elsewhere.
struct SourceSummary {
  std::int64_t id = 0;
  SourceKind kind = SourceKind::localFolder;
  std::string displayName;
  std::int64_t count = 0;
  std::int64_t pending = 0;
  std::int64_t duplicates = 0;

  static SourceSummary fromRow(const Row& row);
  friend bool operator==(const SourceSummary&, const SourceSummary&) = default;
};

// One named person in the sidebar: visible photos tagged by hand, and faces on
// visible photos that recognition suggests.
struct PersonSummary {
  std::int64_t id = 0;
  std::string name;
  std::int64_t count = 0;
  std::int64_t suggestions = 0;

  static PersonSummary fromRow(const Row& row);
  friend bool operator==(const PersonSummary&, const PersonSummary&) = default;
};

// One face on a photo as the information sidebar shows it. The box is in units
// of the whole image, origin at the lower left; a tag without a box stands for
// a person tagged on the photo as a whole.
struct FaceTag {
  std::int64_t id = 0;
  double boxX = 0;
  double boxY = 0;
  double boxWidth = 0;
  double boxHeight = 0;
  std::optional<std::int64_t> personID;
  std::optional<std::string> personName;
  bool isSuggestion = false;

  bool hasBox() const { return boxWidth > 0 && boxHeight > 0; }
  static FaceTag fromRow(const Row& row);
  friend bool operator==(const FaceTag&, const FaceTag&) = default;
};

// A detected face as it is handed to the index to be stored; built from its six
// fields in this order.
struct FaceBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double quality = 0;
  std::optional<std::vector<float>> embedding;

  friend bool operator==(const FaceBox&, const FaceBox&) = default;
};

// Another stored copy of the same photo.
struct DuplicateCopy {
  std::int64_t id = 0;
  SourceKind sourceKind = SourceKind::localFolder;
  std::string sourceName;
  std::optional<std::string> path;

  static DuplicateCopy fromRow(const Row& row);
  friend bool operator==(const DuplicateCopy&, const DuplicateCopy&) = default;
};

// Everything the information sidebar shows of one photo from the index.
struct AssetDetails {
  Asset asset;
  SourceKind sourceKind = SourceKind::localFolder;
  std::string sourceName;
  std::vector<AlbumSummary> albums;   // by name, ignoring case
  std::vector<FaceTag> faces;         // boxed ones from left to right, then tags without box
  std::vector<DuplicateCopy> copies;  // by id

  friend bool operator==(const AssetDetails&, const AssetDetails&) = default;
};

// The failure of an organizing operation that is given a name. what() is the
// German text shown to the user.
class OrganizingError : public std::runtime_error {
 public:
  enum class Case { emptyName };

  static OrganizingError emptyName() { return OrganizingError(Case::emptyName); }
  Case value() const { return case_; }

  friend bool operator==(const OrganizingError&, const OrganizingError&) { return true; }

 private:
  explicit OrganizingError(Case value);
  Case case_;
};

// An album or person name as it is stored: white space and line breaks trimmed
// at both ends, nothing changed inside. Throws OrganizingError::emptyName() when
// nothing is left.
std::string checkedName(std::string_view name);

}  // namespace pelvaro
