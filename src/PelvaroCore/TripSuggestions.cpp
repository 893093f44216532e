/*
 * Finds trips by elimination: the homes are learnt from the located photos, photos near a home are
 * dropped, the rest are sorted by date and cut into runs at long gaps, and a run that is long
 * enough becomes an album with its unlocated photos, year label and place queries. The search for
 * homes and the choice of places use the same grid grouping, at 4 and 20 cells per degree. No
 * state is kept between calls. Building a title is a separate step that works on place names the
 * caller passes in.
 */
#include "PelvaroCore/TripSuggestions.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "PelvaroCore/CalendarMonths.h"

namespace pelvaro::TripSuggestions {

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
// In km. Using the diameter takes in the factor 2 of the haversine formula.
constexpr double kEarthDiameter = 12742;
constexpr double kPlaceRadius = 25;
constexpr auto kUnlocatedMargin = std::chrono::seconds(21'600);

double haversine(double latitude1, double longitude1, double latitude2, double longitude2) {
  const double phi1 = latitude1 * kRadiansPerDegree, phi2 = latitude2 * kRadiansPerDegree;
  const double deltaPhi = (latitude2 - latitude1) * kRadiansPerDegree;
  const double deltaLambda = (longitude2 - longitude1) * kRadiansPerDegree;
  // The square of half the chord between the two points on a unit sphere. One degree along a
  // meridian gives sin²(0.5°), the arc tangent turns that back into 0.5° or 0.0087266 rad, and
  // times 12742 this is about 111.2 km.
  const double a =
      std::pow(std::sin(deltaPhi / 2), 2) + std::cos(phi1) * std::cos(phi2) * std::pow(std::sin(deltaLambda / 2), 2);
  return kEarthDiameter * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

// Tests presence, not value: a coordinate of 0 counts as located, and 0/0 is sorted out later in
// suggestions().
bool isLocated(const Point& p) { return p.latitude && p.longitude; }

// Cells of `scale` per degree. Positions that are not finite, or too far out for
// a whole cell number, belong to no cell: the index never holds such values.
struct Cell {
  std::int64_t latitude;
  std::int64_t longitude;
  friend bool operator==(const Cell&, const Cell&) = default;
};
struct CellHash {
  std::size_t operator()(const Cell& c) const noexcept {
    // The factor keeps cells with swapped coordinates apart. The hash has no influence on the
    // order of results, which comes from the vector in groupByCell.
    return std::hash<std::int64_t>{}(c.latitude) * 31 + std::hash<std::int64_t>{}(c.longitude);
  }
};

std::optional<Cell> cellOf(double latitude, double longitude, double scale) {
  // Rounds down rather than towards zero, so that cells on both sides of the equator have the same
  // width: at scale 4, -0.1° falls into cell -1 and 0.1° into cell 0.
  const double y = std::floor(latitude * scale), x = std::floor(longitude * scale);
  // Must come before the cast, because converting a double that does not fit into an int64 is
  // undefined.
  if (!std::isfinite(y) || !std::isfinite(x) || std::abs(y) > 1e15 || std::abs(x) > 1e15) return std::nullopt;
  return Cell{static_cast<std::int64_t>(y), static_cast<std::int64_t>(x)};
}

// The points of each cell, cells in the order they were first met.
std::vector<std::vector<const Point*>> groupByCell(const std::vector<const Point*>& points, double scale) {
  // Holds positions in `cells` rather than pointers, which would dangle when the vector grows.
  std::unordered_map<Cell, std::size_t, CellHash> index;
  std::vector<std::vector<const Point*>> cells;
  for (const auto* p : points) {
    const auto cell = cellOf(p->latitude.value_or(0), p->longitude.value_or(0), scale);
    if (!cell) continue;
    // A new cell gets the number of the slot that is appended next; for a known cell the offered
    // number is ignored and the stored one is used.
    const auto [found, inserted] = index.try_emplace(*cell, cells.size());
    if (inserted) cells.emplace_back();
    cells[found->second].push_back(p);
  }
  return cells;
}

// Needs at least one point, and both coordinates in each; homes() passes only such points.
Position mean(const std::vector<const Point*>& points) {
  double latitude = 0, longitude = 0;
  for (const auto* p : points) {
    latitude += *p->latitude;
    longitude += *p->longitude;
  }
  const auto n = static_cast<double>(points.size());
  return {latitude / n, longitude / n};
}

template <class Photo>
bool byDateThenID(const Photo& a, const Photo& b) {
  // The id settles equal dates, so photos of the same second keep one order however the input was
  // sorted.
  return a.date != b.date ? a.date < b.date : a.id < b.id;
}

// The first point of the run farthest from the position.
const Point& farthestFrom(const std::vector<Point>& run, double latitude, double longitude) {
  // The run must not be empty. The strict comparison below keeps the earliest of equally distant
  // points.
  const Point* farthest = &run.front();
  double greatest = distance(*farthest, latitude, longitude);
  for (const auto& p : run) {
    const double d = distance(p, latitude, longitude);
    if (d > greatest) {
      greatest = d;
      farthest = &p;
    }
  }
  return *farthest;
}

}  // namespace

double distance(const Point& point, double latitude, double longitude) {
  return haversine(point.latitude.value_or(0), point.longitude.value_or(0), latitude, longitude);
}

std::vector<Position> homes(const std::vector<Point>& points) {
  std::vector<const Point*> located;
  // Points without a cell are left out here, so that the 15 % share below is measured against the
  // same photos that the cells hold.
  for (const auto& p : points)
    if (isLocated(p) && cellOf(*p.latitude, *p.longitude, 4)) located.push_back(&p);
  if (located.empty()) return {};
  auto cells = groupByCell(located, 4);
  // Stable, so cells of equal size stay in the order they were first met.
  std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });

  // Months are read in the local calendar of this machine: where the user lives
  // does not depend on the calendar a caller chose for titles.
  const auto local = Calendar::current();
  CalendarMonths months(local);
  std::vector<Position> result;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& cell = cells[i];
    // The fullest cell is a home without further tests, so one usable position is enough to get a
    // home.
    if (i > 0) {
      // The share in whole numbers: of 200 located photos, 29 give 2900 < 3000 and are skipped,
      // while 30 are enough.
      if (cell.size() * 100 < located.size() * 15) continue;
      std::set<CalendarMonths::Month> distinct;
      for (const auto* p : cell) distinct.insert(months.month(p->date));
      if (distinct.size() < 6) continue;
    }
    result.push_back(mean(cell));
  }
  return result;
}

std::vector<AlbumSuggestion> suggestions(const std::vector<Point>& points, const Calendar& calendar) {
  std::vector<Point> located;
  std::vector<Dated> unlocated;
  for (const auto& p : points) {
    if (isLocated(p))
      located.push_back(p);
    else
      unlocated.push_back({p.id, p.date});
  }
  return suggestions(std::move(located), std::move(unlocated), calendar);
}

std::vector<AlbumSuggestion> suggestions(std::vector<Point> located, std::vector<Dated> unlocated,
                                         const Calendar& calendar) {
  const auto homePositions = homes(located);
  if (homePositions.empty()) return {};

  std::vector<Point> away;
  for (const auto& p : located) {
    // A NaN distance would fail the comparison with the minimum below and make the photo count as
    // away.
    if ((*p.latitude == 0 && *p.longitude == 0) || !std::isfinite(*p.latitude) || !std::isfinite(*p.longitude))
      continue;
    const bool atHome = std::any_of(homePositions.begin(), homePositions.end(), [&](const Position& home) {
      return distance(p, home.first, home.second) <= minimumDistance;
    });
    if (!atHome) away.push_back(p);
  }
  // The away photos are copies, so the full list can be released before the trips are built.
  located.clear();
  located.shrink_to_fit();
  std::stable_sort(away.begin(), away.end(), byDateThenID<Point>);
  // Sorted once, so that each trip finds its unlocated photos by a search.
  std::stable_sort(unlocated.begin(), unlocated.end(), byDateThenID<Dated>);

  std::vector<AlbumSuggestion> trips;
  std::vector<Point> run;
  const auto finishRun = [&] {
    if (run.size() >= minimumCount) trips.push_back(suggestion(run, unlocated, calendar));
    run.clear();
  };
  for (const auto& p : away) {
    // The gap is measured from the previous photo, not from the start of the run, so a trip may
    // last any time. A gap of exactly two days does not end it.
    if (!run.empty() && p.date - run.back().date > std::chrono::seconds(maximumGapSeconds)) finishRun();
    run.push_back(p);
  }
  // No gap follows the last run, so it is closed here. With no away photos the run is empty and
  // fails the minimum.
  finishRun();
  return trips;
}

AlbumSuggestion suggestion(const std::vector<Point>& run, const std::vector<Dated>& unlocated,
                           const Calendar& calendar) {
  const Date start = run.front().date, end = run.back().date;
  std::vector<Dated> members;
  members.reserve(run.size());
  for (const auto& p : run) members.push_back({p.id, p.date});
  // The search relies on the order by date. Runs lie more than two days apart, so two margins of 6
  // hours cannot give one photo to two trips.
  auto p = std::lower_bound(unlocated.begin(), unlocated.end(), start - kUnlocatedMargin,
                            [](const Dated& photo, Date date) { return photo.date < date; });
  for (; p != unlocated.end() && p->date <= end + kUnlocatedMargin; ++p) members.push_back(*p);
  // The unlocated photos were appended behind the located ones; sorting puts them among these by
  // date.
  std::stable_sort(members.begin(), members.end(), byDateThenID<Dated>);

  // Start, end and years come from the located photos alone; the margin does not widen them.
  AlbumSuggestion result{
      tripKey(start, calendar), SuggestionKind::trip, yearRange(start, end, calendar), {}, start, end, places(run)};
  result.assetIDs.reserve(members.size());
  for (const auto& member : members) result.assetIDs.push_back(member.id);
  return result;
}

std::vector<TripPlaceQuery> places(const std::vector<Point>& run) {
  if (run.empty()) return {};
  std::vector<const Point*> points;
  points.reserve(run.size());
  for (const auto& p : run) points.push_back(&p);
  const auto cells = groupByCell(points, 20);
  if (cells.empty()) return {};
  // Of equally full cells the one met first stays, which is the one visited earliest when the run
  // is in date order.
  const auto* densest = &cells.front();
  for (const auto& cell : cells)
    if (cell.size() > densest->size()) densest = &cell;
  double latitude = 0, longitude = 0;
  for (const auto* p : *densest) {
    latitude += p->latitude.value_or(0);
    longitude += p->longitude.value_or(0);
  }
  latitude /= static_cast<double>(densest->size());
  longitude /= static_cast<double>(densest->size());

  std::vector<TripPlaceQuery> result{{latitude, longitude}};
  const auto& farthest = farthestFrom(run, latitude, longitude);
  if (distance(farthest, latitude, longitude) <= kPlaceRadius) return result;
  result.push_back({farthest.latitude.value_or(0), farthest.longitude.value_or(0)});
  // Searched from the far end but tested against the centre. With the centre in the middle and
  // stops 100 km west and 80 km east, all three are returned; on a journey in one direction this
  // point lies near the centre and is left out.
  const auto& opposite = farthestFrom(run, farthest.latitude.value_or(0), farthest.longitude.value_or(0));
  if (distance(opposite, latitude, longitude) > kPlaceRadius)
    result.push_back({opposite.latitude.value_or(0), opposite.longitude.value_or(0)});
  return result;
}

std::string yearRange(Date start, Date end, const Calendar& calendar) {
  const auto first = calendar.year(start), last = calendar.year(end);
  if (first == last) return std::to_string(first);
  const auto second = std::to_string(last);
  // Keeps the last two digits, so 1999 to 2000 gives "1999/00". The size test stops the
  // subtraction from wrapping for a year of one digit.
  return std::to_string(first) + "/" + second.substr(second.size() >= 2 ? second.size() - 2 : 0);
}

std::optional<std::string> title(const std::vector<PlaceName>& places, std::optional<Date> start,
                                 std::optional<Date> end, const Calendar& calendar) {
  if (places.empty()) return std::nullopt;
  std::vector<std::string> countries;
  // Each country is kept once, in the order of the places; a place without a country adds none.
  for (const auto& place : places)
    if (place.country && std::find(countries.begin(), countries.end(), *place.country) == countries.end())
      countries.push_back(*place.country);

  std::string name;
  if (countries.size() >= 2) {
    // Joins all but the last country with commas: three of them read "A, B und C".
    for (std::size_t i = 0; i + 1 < countries.size(); ++i) name += (i > 0 ? ", " : "") + countries[i];
    name += " und " + countries.back();
  } else {
    const auto& first = places.front();
    // A single place is named as closely as possible. With several places the wider area comes
    // first, as a locality would name just one of the stops.
    const auto chosen = places.size() == 1 ? (first.locality ? first.locality
                                              : first.area   ? first.area
                                                             : first.country)
                                           : (first.area       ? first.area
                                              : first.locality ? first.locality
                                                               : first.country);
    if (!chosen) return std::nullopt;
    name = *chosen;
  }
  if (start && end) return name + " " + yearRange(*start, *end, calendar);
  return name;
}

}  // namespace pelvaro::TripSuggestions
