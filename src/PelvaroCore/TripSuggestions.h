#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PelvaroCore/AlbumSuggestion.h"
#include "Platform/Calendar.h"
#include "Platform/Date.h"

namespace pelvaro::TripSuggestions {

// Trips away from home, found from capture dates and positions alone: the homes
// are learnt from the whole position history, photos farther than 60 km from
// every home are cut into runs wherever more than two days pass without one,
// and every run of at least 12 located photos becomes a trip, with the
// unlocated photos taken during it. Pure functions.

// One dated photo.
struct Point {
  std::int64_t id = 0;
  Date date;
  std::optional<double> latitude;
  std::optional<double> longitude;
  friend bool operator==(const Point&, const Point&) = default;
};

// One dated photo without a position.
struct Dated {
  std::int64_t id = 0;
  Date date;
};

// A photo is away only when it is farther than this from every home (km).
inline constexpr double minimumDistance = 60.0;
// The longest time between two consecutive away photos of one run.
inline constexpr std::int64_t maximumGapSeconds = 172'800;
// The fewest located away photos a run needs to be a trip.
inline constexpr std::size_t minimumCount = 12;

// A home position: latitude and longitude in degrees.
using Position = std::pair<double, double>;

// The homes, the fullest quarter-degree cell first; every further home holds
// at least 15 % of the located photos, taken in at least 6 distinct months of
// the local calendar.
std::vector<Position> homes(const std::vector<Point>& points);

// One trip suggestion per trip, oldest first. The points may come in any order.
std::vector<AlbumSuggestion> suggestions(const std::vector<Point>& points, const Calendar& calendar);
// The same from the points with both coordinates and the photos without them,
// each list in any order (both are sorted in place).
std::vector<AlbumSuggestion> suggestions(std::vector<Point> located, std::vector<Dated> unlocated,
                                         const Calendar& calendar);

// The trip of one run (not empty, ordered by date and id) with the unlocated
// photos (ordered by date and id) taken from 6 hours before its first to 6
// hours after its last photo.
AlbumSuggestion suggestion(const std::vector<Point>& run, const std::vector<Dated>& unlocated,
                           const Calendar& calendar);

// Great-circle distance in km; an absent coordinate counts as 0.
double distance(const Point& point, double latitude, double longitude);

// One to three positions that stand for where the run went: the centre of its
// densest 0.05° cell, the point farthest from it when that lies more than 25 km
// away, and the point farthest from that one when it too lies more than 25 km
// from the centre.
std::vector<TripPlaceQuery> places(const std::vector<Point>& run);

// "2023", or "2023/24" for a trip over New Year.
std::string yearRange(Date start, Date end, const Calendar& calendar);

// The trip's title from the names found for its places, in the order of the
// places: one country's locality or area, or the countries ("Frankreich und
// Spanien"), then the years when both dates are known. Nothing when no place
// gives a name.
std::optional<std::string> title(const std::vector<PlaceName>& places, std::optional<Date> start,
                                 std::optional<Date> end, const Calendar& calendar);

}  // namespace pelvaro::TripSuggestions
