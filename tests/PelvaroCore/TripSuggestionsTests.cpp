/*
 * Checks how trips are suggested from the dates and positions of photos: which places count as
 * homes, what is far enough away, where a run of photos is cut, and which photos, places and title
 * a trip gets. Most tests build a Library, first with photos at home and then with trips, and pass
 * its points to TripSuggestions. Ids are given out in the order of the calls, and expected lists
 * rely on that. Many cases come in pairs just inside and just outside a limit, so a changed limit
 * shows up here first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Dates.h"
#include "PelvaroCore/TripSuggestions.h"

namespace pelvaro {
namespace {

using testing::at;
using testing::berlin;

using ::testing::ElementsAre;
using TripSuggestions::Point;

constexpr double kHomeLatitude = 52.52, kHomeLongitude = 13.40;  // Berlin
constexpr double kRomeLatitude = 41.90, kRomeLongitude = 12.49;

// A position `km` kilometres north of (latitude, longitude).
double north(double latitude, double km) { return latitude + km / (12742.0 / 2) / 0.017453292519943295; }

// A generated library: a home with photos over many months, and trips.
class Library {
 public:
  // `count` photos at home, one every ten days from 2020 on.
  Library& home(int count) {
    // With 40 photos the last is 390 days after the first, on 25 January 2021, so the trips of May
    // 2021 come after the whole home series.
    for (int i = 0; i < count; ++i)
      add(at("2020-01-01 12:00:00") + std::chrono::hours(24 * 10) * i, kHomeLatitude, kHomeLongitude);
    return *this;
  }
  // `count` located photos `step` apart from `first`, around (latitude, longitude).
  Library& trip(Date first, int count, std::chrono::seconds step, double latitude = kRomeLatitude,
                double longitude = kRomeLongitude) {
    // Latitude cycles through three values 0.001 degrees, about 111 m, apart, so the photos are
    // close together but not on one point.
    for (int i = 0; i < count; ++i) add(first + step * i, latitude + 0.001 * (i % 3), longitude);
    return *this;
  }
  Library& add(Date date, std::optional<double> latitude, std::optional<double> longitude) {
    // Ids start at 1 without gaps: after home(40), the next photo is 41.
    points.push_back({nextID++, date, latitude, longitude});
    return *this;
  }
  std::vector<AlbumSuggestion> trips() const { return TripSuggestions::suggestions(points, berlin); }

  std::vector<Point> points;
  std::int64_t nextID = 1;
};

TEST(TripSuggestionsTests, HomesNeedLocatedPhotosSizeAndMonths) {
  Library none;
  // A longitude without a latitude does not make a located photo. Without a home there is nothing
  // to be away from, so no trips follow either.
  for (int i = 0; i < 50; ++i) none.add(at("2021-01-01 10:00:00") + std::chrono::hours(i), std::nullopt, 9.0);
  EXPECT_TRUE(TripSuggestions::homes(none.points).empty());
  EXPECT_TRUE(none.trips().empty());

  Library oneCell;
  oneCell.home(40);
  // These 20 photos are a third of the library but lie about 13 km from home and within 19 hours:
  // too near for a trip, too short a time for a second home.
  oneCell.trip(at("2021-05-01 10:00:00"), 20, std::chrono::hours(1), kHomeLatitude + 0.1, kHomeLongitude + 0.1);
  EXPECT_EQ(TripSuggestions::homes(oneCell.points).size(), 1u);
  EXPECT_TRUE(oneCell.trips().empty());

  // A holiday home: 15 % of the located photos; in six months it is a home, in five not.
  const auto holidayHome = [](int months) {
    Library library;
    library.home(68);  // 68 of 80 at home, 12 at the lake
    // The remainder spreads the twelve photos over the given number of months, 31 days apart. Six
    // steps reach from 1 July to 3 December 2015 and touch six calendar months; five end in
    // November. The added hours keep the times distinct.
    for (int i = 0; i < 12; ++i)
      library.add(at("2015-07-01 12:00:00") + std::chrono::hours(24 * 31) * (i % months) + std::chrono::hours(i),
                  kRomeLatitude, kRomeLongitude);
    return library;
  };
  EXPECT_EQ(TripSuggestions::homes(holidayHome(6).points).size(), 2u);
  EXPECT_TRUE(holidayHome(6).trips().empty());
  EXPECT_EQ(TripSuggestions::homes(holidayHome(5).points).size(), 1u);

  // 3 of 20 is exactly 15 %; 3 of 21 is less.
  const auto share = [](int atHome) {
    Library library;
    library.home(atHome);
    // Steps of 120 days from 15 January and, below, from 15 February 2016 hit January, May,
    // September and February, June, October. That is six different months, so the share of photos
    // alone decides the result.
    for (int i = 0; i < 3; ++i) library.add(at("2016-01-15 12:00:00") + std::chrono::hours(24 * 40) * i * 3, 45.0, 7.0);
    for (int i = 0; i < 3; ++i) library.add(at("2016-02-15 12:00:00") + std::chrono::hours(24 * 40) * i * 3, 45.0, 7.0);
    return TripSuggestions::homes(library.points).size();
  };
  EXPECT_EQ(share(34), 2u);  // 6 of 40
  EXPECT_EQ(share(35), 1u);  // 6 of 41
}

TEST(TripSuggestionsTests, DistancesAndTheOriginDecideWhatIsAway) {
  const Point home{1, at("2020-01-01 00:00:00"), kHomeLatitude, kHomeLongitude};
  // Holds if distance uses the same radius as north, 6371 km: 60 km are then 60 / 6371 radians, or
  // about 0.54 degrees of latitude.
  EXPECT_NEAR(TripSuggestions::distance(home, north(kHomeLatitude, 60), kHomeLongitude), 60.0, 1e-6);

  for (const auto& [km, trips] : std::vector<std::pair<double, std::size_t>>{{59.99, 0}, {60.01, 1}}) {
    Library library;
    library.home(40);
    library.trip(at("2021-05-01 10:00:00"), 12, std::chrono::hours(1), north(kHomeLatitude, km), kHomeLongitude);
    // Puts the trip's photos back on one exact latitude. The 0.001 degrees that trip() adds are
    // about 0.11 km, enough to lift some photos from 59.99 km over the limit. The date picks out
    // the trip, as the home photos end in January.
    for (auto& p : library.points)
      if (p.date >= at("2021-05-01 10:00:00")) p.latitude = north(kHomeLatitude, km);
    EXPECT_EQ(library.trips().size(), trips) << km;
  }

  Library origin;
  origin.home(40).trip(at("2021-05-01 10:00:00"), 12, std::chrono::hours(1));
  // Falls between the second and third photo of the trip. Latitude and longitude zero neither
  // split the run nor join its list, whereas a photo without a position would be taken in.
  origin.add(at("2021-05-01 11:30:00"), 0.0, 0.0);
  const auto trips = origin.trips();
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].assetIDs.size(), 12u);
}

TEST(TripSuggestionsTests, RunsAreCutAfterTwoDaysAndNeedTwelvePhotos) {
  const struct {
    std::chrono::seconds gap;
    int photos;
    std::size_t trips;
  } cases[] = {
      {std::chrono::seconds(172'800), 12, 1},
      {std::chrono::seconds(172'801), 12, 0},
      {std::chrono::seconds(172'801), 24, 2},
      {std::chrono::seconds(3600), 11, 0},
  };
  // The gap runs from the last photo of the first half to the first of the second. Exactly 48
  // hours keeps 12 photos together; one second more leaves two runs of 6, both too short, while 24
  // photos split into two trips of 12.
  for (const auto& c : cases) {
    Library library;
    library.home(40);
    library.trip(at("2021-05-01 10:00:00"), c.photos / 2, std::chrono::minutes(1));
    library.trip(at("2021-05-01 10:00:00") + std::chrono::minutes(c.photos / 2 - 1) + c.gap, c.photos - c.photos / 2,
                 std::chrono::minutes(1));
    // The 20 unlocated photos fall between the two halves and must not lift 11 located ones to the
    // required 12.
    if (c.photos == 11)
      for (int i = 0; i < 20; ++i) library.add(at("2021-05-01 10:30:00"), std::nullopt, std::nullopt);
    EXPECT_EQ(library.trips().size(), c.trips) << c.gap.count() << " " << c.photos;
  }
}

TEST(TripSuggestionsTests, ATripTakesItsUnlocatedPhotosAndAKeyOfItsFirstDay) {
  // Ids 1 to 40 are at home and 41 to 52 on the trip; the numbers beside the lines below are the
  // ids of the extra photos. Six hours before and after the trip still count, one second more does
  // not, and a latitude without a longitude makes a photo unlocated.
  Library library;
  library.home(40);
  const auto first = at("2023-08-02 22:30:00");  // 3 August in Berlin
  library.trip(first, 12, std::chrono::hours(2));
  const auto last = first + std::chrono::hours(22);
  library.add(first - std::chrono::hours(6), std::nullopt, std::nullopt);                            // 53
  library.add(first - std::chrono::hours(6) - std::chrono::seconds(1), std::nullopt, std::nullopt);  // 54
  library.add(last + std::chrono::hours(6), 50.0, std::nullopt);                                     // 55
  library.add(first, std::nullopt, std::nullopt);                                                    // 56

  // The result must not depend on the order of the input.
  auto shuffled = library.points;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  for (const auto& points : {library.points, shuffled}) {
    const auto trips = TripSuggestions::suggestions(points, berlin);
    ASSERT_EQ(trips.size(), 1u);
    const auto& trip = trips[0];
    EXPECT_EQ(trip.id, "trip:2023-08-03");
    EXPECT_EQ(trip.kind, SuggestionKind::trip);
    EXPECT_EQ(trip.title, "2023");
    // Start and end come from the located photos. The unlocated ones at the edges, 53 and 55, join
    // the list without stretching the trip.
    EXPECT_EQ(trip.start, first);
    EXPECT_EQ(trip.end, last);
    // Sorted by time, then by id: 56 was taken at the same moment as 41 and follows it.
    EXPECT_THAT(trip.assetIDs, ElementsAre(53, 41, 56, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 55));
    EXPECT_EQ(trip.places.size(), 1u);
  }
}

TEST(TripSuggestionsTests, PlacesStandForWhereTheTripWent) {
  const auto run = [](std::vector<std::pair<double, double>> positions) {
    std::vector<Point> points;
    for (std::size_t i = 0; i < positions.size(); ++i)
      points.push_back({static_cast<std::int64_t>(i), at("2023-05-01 10:00:00") + std::chrono::hours(i),
                        positions[i].first, positions[i].second});
    return TripSuggestions::places(points);
  };
  // All within 25 km of the densest cell's centre.
  const auto near = run({{41.901, 12.491}, {41.902, 12.492}, {41.95, 12.5}});
  ASSERT_EQ(near.size(), 1u);
  // The mean of the two photos in the densest cell, (41.901 + 41.902) / 2. The third photo, some 5
  // km off, neither shifts it nor becomes a place.
  EXPECT_NEAR(near[0].latitude, 41.9015, 1e-9);

  // Out to 100 km north and back: the farthest point, nothing opposite.
  const auto roundTrip = run({{41.901, 12.491}, {41.902, 12.491}, {north(41.901, 100), 12.491}});
  ASSERT_EQ(roundTrip.size(), 2u);
  // Away from the centre a place is the position of an actual photo, so it can be compared
  // exactly.
  EXPECT_EQ(roundTrip[1], (TripPlaceQuery{north(41.901, 100), 12.491}));

  // North and south of the centre: three places.
  const auto line =
      run({{41.901, 12.491}, {41.902, 12.491}, {north(41.901, 100), 12.491}, {north(41.901, -80), 12.491}});
  ASSERT_EQ(line.size(), 3u);
  // The order is centre, farthest point, then the one on the opposite side: 100 km north comes
  // before 80 km south.
  EXPECT_EQ(line[2], (TripPlaceQuery{north(41.901, -80), 12.491}));

  // A cell with one photo more wins.
  const auto denser = run({{41.901, 12.491}, {43.771, 11.251}, {43.772, 11.252}});
  // The two photos near latitude 43.77 outweigh the single earlier one, so the centre does not
  // depend on which comes first.
  EXPECT_NEAR(denser[0].latitude, 43.7715, 1e-9);
}

TEST(TripSuggestionsTests, YearsAndTitles) {
  EXPECT_EQ(TripSuggestions::yearRange(at("2023-05-01 10:00:00"), at("2023-05-09 10:00:00"), berlin), "2023");
  EXPECT_EQ(TripSuggestions::yearRange(at("2023-12-30 10:00:00"), at("2024-01-02 10:00:00"), berlin), "2023/24");
  EXPECT_EQ(TripSuggestions::yearRange(at("1999-12-30 10:00:00"), at("2000-01-02 10:00:00"), berlin), "1999/00");
  // Just the first and last year appear, and the last is cut to two digits, so 2000 becomes 00.
  EXPECT_EQ(TripSuggestions::yearRange(at("2019-12-30 10:00:00"), at("2023-01-02 10:00:00"), berlin), "2019/23");

  const std::optional<Date> start = at("2023-05-01 10:00:00"), end = at("2023-05-09 10:00:00");
  const PlaceName munich{"München", "Bayern", "Deutschland"};
  const auto place = [](const char* country) { return PlaceName{std::nullopt, std::nullopt, std::string(country)}; };
  // One place gives its city, or its region if it has no city. Several places in one country give
  // a region, here the one two of the three share; several countries are listed once each, with
  // "und" before the last. Without a start the year is left out even though an end is passed, and
  // without a usable name there is no title.
  const struct {
    std::vector<PlaceName> places;
    std::optional<Date> start;
    std::optional<std::string> title;
  } cases[] = {
      {{munich}, start, "München 2023"},
      {{{std::nullopt, "Bayern", "Deutschland"}}, start, "Bayern 2023"},
      {{munich, {"Nürnberg", "Franken", "Deutschland"}, {"Passau", std::nullopt, "Deutschland"}}, start, "Bayern 2023"},
      {{place("Frankreich"), place("Frankreich"), place("Spanien")}, start, "Frankreich und Spanien 2023"},
      {{place("Italien"), place("Österreich"), place("Schweiz")}, start, "Italien, Österreich und Schweiz 2023"},
      {{munich}, std::nullopt, "München"},
      {{}, start, std::nullopt},
      {{PlaceName{}}, start, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TripSuggestions::title(c.places, c.start, end, berlin), c.title);
}

}  // namespace
}  // namespace pelvaro
