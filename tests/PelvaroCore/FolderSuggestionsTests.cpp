/*
 * Checks how the folders of a photo source become album suggestions, from the title rules for
 * single names up to the complete result. The folder tests build a list of items with addPhotos,
 * pass it with a source id and a time zone to FolderSuggestions::suggestions, and compare ids and
 * titles joined by keys(). Dates matter throughout: they supply the year in a title, the month
 * that separates equal titles, and the span of a suggestion.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unordered_set>

#include "Dates.h"
#include "PelvaroCore/AlbumSuggestion.h"
#include "PelvaroCore/FolderSuggestions.h"
#include "PelvaroCore/FolderTitle.h"

namespace pelvaro {
namespace {

using testing::at;
using testing::berlin;

using FolderSuggestions::Item;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST(AlbumSuggestionTests, KindsKeysAndEquality) {
  EXPECT_EQ(suggestionKindFrom("trip"), SuggestionKind::trip);
  EXPECT_EQ(suggestionKindFrom("Trip"), std::nullopt);
  EXPECT_EQ(suggestionKindFrom("photosAlbum"), SuggestionKind::photosAlbum);
  EXPECT_EQ(rawText(SuggestionKind::folder), "folder");

  // The day in the key is the local one: 23:30 UTC on 4 March is already 00:30 on 5 March in
  // Berlin.
  EXPECT_EQ(tripKey(at("2023-03-04 23:30:00"), berlin), "trip:2023-03-05");
  EXPECT_EQ(photosAlbumKey("A1"), "photos:A1");
  EXPECT_EQ(folderKey(3, "/Rom"), "folder:3:/Rom");

  // 0.0 and -0.0 compare equal but differ in their bits, so a hash over the raw bits would break
  // the rule that equal keys hash equally.
  const TripPlaceQuery zero{0.0, 8.5}, negativeZero{-0.0, 8.5};
  EXPECT_EQ(zero, negativeZero);
  EXPECT_EQ(std::hash<TripPlaceQuery>{}(zero), std::hash<TripPlaceQuery>{}(negativeZero));

  const AlbumSuggestion trip{"trip:2023-03-05", SuggestionKind::trip, "2023", {1, 2}, std::nullopt, std::nullopt, {}};
  // A place title is wanted only when both hold: the kind is trip and there is at least one place.
  // The three checks switch one condition at a time.
  EXPECT_FALSE(trip.needsPlaceTitle());
  auto located = trip;
  located.places = {zero};
  EXPECT_TRUE(located.needsPlaceTitle());
  auto folder = located;
  folder.kind = SuggestionKind::folder;
  EXPECT_FALSE(folder.needsPlaceTitle());
  // The order of the asset ids is part of equality, so {1, 2} and {2, 1} are different
  // suggestions.
  auto reordered = trip;
  reordered.assetIDs = {2, 1};
  EXPECT_NE(trip, reordered);
  EXPECT_NE(trip, located);
  auto same = trip;
  EXPECT_EQ(trip, same);
  EXPECT_EQ(std::hash<AlbumSuggestion>{}(trip), std::hash<AlbumSuggestion>{}(same));

  const PlaceName place{"München", std::nullopt, "Deutschland"};
  const nlohmann::json json = place;
  // An empty field is left out rather than written as null, and nlohmann::json sorts the keys,
  // which puts country before locality. Reading does the reverse: a missing key becomes an empty
  // field.
  EXPECT_EQ(json.dump(), R"({"country":"Deutschland","locality":"München"})");
  EXPECT_EQ(nlohmann::json::parse(R"({"area":"Bayern"})").get<PlaceName>(),
            (PlaceName{std::nullopt, "Bayern", std::nullopt}));
}

// A year in the name beats the years of the photos, so "Rom_2017" with photos from 2019 stays
// 2017. Otherwise one year is appended, two consecutive years are joined as "2023/24", and 2021
// with 2023, or three years, add nothing. Words are also split where a lower-case letter meets a
// capital or a digit, which turns "Sommer2019" into "Sommer 2019".
TEST(FolderTitleTests, NamesBecomeTitles) {
  const struct {
    const char* name;
    std::set<int> years;
    // Empty means that the name yields no title, as for "IMG_0001", a bare year, or a month with a
    // year.
    std::optional<std::string> title;
  } cases[] = {
      {"Rom", {2019}, "Rom 2019"},
      {"Rom_2017", {2019}, "Rom 2017"},
      {"20190714 Geburtstag", {2019}, "Geburtstag 2019"},
      {"190714 Feier", {2019}, "Feier 2019"},
      {"Sommerurlaub Juli", {2019}, "Sommerurlaub 2019"},
      {"IMG_0001", {2019}, std::nullopt},
      {"WhatsApp Images", {2019}, std::nullopt},
      {"Camera Uploads", {2019}, std::nullopt},
      {".thumbnails", {2019}, std::nullopt},
      {"2019", {2019}, std::nullopt},
      {"Ab", {2019}, std::nullopt},
      {"Hochzeit", {2023, 2024}, "Hochzeit 2023/24"},
      {"Hochzeit", {2021, 2023}, "Hochzeit"},
      {"Hochzeit", {2021, 2022, 2023}, "Hochzeit"},
      {"Hochzeit", {}, "Hochzeit"},
      {"Sicherung 2019", {2020}, std::nullopt},
      {"Sicherung Rom", {2020}, "Sicherung Rom 2020"},
      {"Party (2)", {2020}, "Party 2020"},
      {"Umzug_2016-2018", {2020}, "Umzug 2016"},
      {"März 2020", {2020}, std::nullopt},
      {"iPhone Fotos", {}, "i Phone Fotos"},
      {"Sommer2019", {}, "Sommer 2019"},
      {"Ölfeld", {}, "Ölfeld"},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderTitle::title(c.name, c.years), c.title) << c.name;
}

// Eight digits are read as year, month, day and six as a two-digit year in the 2000s, so "991231"
// gives 2099. A month 13 or a day 32 rejects the whole run. "200714" is a date in 2020, not the
// year 2007 with digits left over.
TEST(FolderTitleTests, YearsFromDigitsAndNames) {
  const struct {
    const char* digits;
    std::optional<int> year;
  } digits[] = {{"20190714", 2019},
                {"20191314", std::nullopt},
                {"18990101", std::nullopt},
                {"991231", 2099},
                {"190714", 2019},
                {"191314", std::nullopt},
                {"190732", std::nullopt},
                {"2019", 2019},
                {"2100", std::nullopt},
                {"19", std::nullopt},
                {"200714", 2020}};
  for (const auto& c : digits) EXPECT_EQ(FolderTitle::yearFromDigits(c.digits), c.year) << c.digits;
  EXPECT_EQ(FolderTitle::yearInName("Rom 2019"), 2019);
  EXPECT_EQ(FolderTitle::yearInName("IMG_20190714"), 2019);
  EXPECT_EQ(FolderTitle::yearInName("Rom 19"), std::nullopt);
  EXPECT_EQ(FolderTitle::yearInName("Party 2"), std::nullopt);
  // The run "12" gives no year, and the search goes on to the next run instead of stopping there.
  EXPECT_EQ(FolderTitle::yearInName("12 Fotos 2018"), 2018);
}

TEST(FolderTitleTests, EqualTitlesGetTheirMonths) {
  const auto make = [](std::string title, std::optional<Date> start) {
    return AlbumSuggestion{"k", SuggestionKind::folder, std::move(title), {}, start, start, {}};
  };
  // Titles are compared without regard to case, so the first two collide and each gets the month
  // of its start. The third has no date to take a month from and keeps its title, as does "Rom
  // 2019", which is unique.
  std::vector<AlbumSuggestion> suggestions{make("Geburtstag 2019", at("2019-07-10 10:00:00")),
                                           make("geburtstag 2019", at("2019-05-01 10:00:00")),
                                           make("Geburtstag 2019", std::nullopt),
                                           make("Rom 2019", at("2019-05-01 10:00:00")),
                                           make("Hochzeit 2023/24", at("2023-12-30 10:00:00")),
                                           make("Hochzeit 2023/24", at("2024-01-02 10:00:00"))};
  FolderTitle::disambiguate(suggestions, berlin);
  std::vector<std::string> titles;
  for (const auto& s : suggestions) titles.push_back(s.title);
  EXPECT_THAT(titles, ElementsAre("Geburtstag Juli 2019", "geburtstag Mai 2019", "Geburtstag 2019", "Rom 2019",
                                  "Hochzeit/24 Dezember 2023", "Hochzeit 2023/24 Januar 2024"));
}

// `count` photos below `folder`, a day apart from `first` on, ids from `firstID`.
void addPhotos(std::vector<Item>& items, const std::string& folder, int count, std::int64_t firstID,
               Date first = at("2019-06-01 12:00:00"), std::chrono::hours step = std::chrono::hours(24)) {
  // An empty folder gives paths such as "/IMG_1.jpg", which lie at the top of the source. Ids run
  // on from firstID, so separate folders need ranges that do not overlap unless they are meant to
  // hold the same photos.
  for (int i = 0; i < count; ++i)
    items.push_back({firstID + i, folder + "/IMG_" + std::to_string(firstID + i) + ".jpg", first + step * i});
}

std::vector<std::string> keys(const std::vector<AlbumSuggestion>& suggestions) {
  std::vector<std::string> result;
  for (const auto& s : suggestions) result.push_back(s.id + " " + s.title);
  return result;
}

TEST(FolderSuggestionsTests, FoldersNeedEnoughPhotosAndMayNotHoldMostOfTheSource) {
  std::vector<Item> loose;
  addPhotos(loose, "", 20, 1);
  EXPECT_TRUE(FolderSuggestions::suggestions(loose, 1, berlin).empty());

  std::vector<Item> items;
  // Eight photos are enough and seven are not. /Rom holds 8 of 15, more than half, yet is kept
  // because the source is small.
  addPhotos(items, "/Rom", 8, 1);
  addPhotos(items, "/Paris", 7, 100);
  EXPECT_THAT(keys(FolderSuggestions::suggestions(items, 3, berlin)), ElementsAre("folder:3:/Rom Rom 2019"));

  // Exactly half of the source, 50 of 100, is still allowed.
  std::vector<Item> large;
  addPhotos(large, "/Rom", 50, 1);
  addPhotos(large, "", 50, 100);
  EXPECT_EQ(FolderSuggestions::suggestions(large, 1, berlin).size(), 1u);
  // One loose photo is swapped for one in /Rom, so the total stays at 100 while the folder passes
  // half. The new photo has no date and counts all the same.
  large.pop_back();
  large.push_back({999, "/Rom/x.jpg", std::nullopt});  // 51 of 100
  EXPECT_TRUE(FolderSuggestions::suggestions(large, 1, berlin).empty());

  // /Rom is the whole source here, but with 49 photos the limit on the share does not apply.
  std::vector<Item> small;
  addPhotos(small, "/Rom", 49, 1);
  EXPECT_EQ(FolderSuggestions::suggestions(small, 1, berlin).size(), 1u);
}

TEST(FolderSuggestionsTests, PhotosKeepEachFolderOnceAndCountThoseAtTheTop) {
  FolderSuggestions::Photos photos;
  const struct {
    const char* path;
    bool inFolder;
  } cases[] = {{"/Rom/a.jpg", true}, {"Rom/b.jpg", true}, {"//Rom//c.jpg", true}, {"/Rom/2019/d.jpg", true},
               {"/e.jpg", false},    {"f.jpg", false},    {"/Rom/", false},       {"", false}};
  std::int64_t id = 0;
  for (const auto& c : cases) photos.add(++id, c.path, at("2019-05-01 12:00:00"));
  // All eight paths count, including those that leave no entry: the two at the top, the one
  // without a file name and the empty one.
  EXPECT_EQ(photos.count(), 8u);
  EXPECT_THAT(photos.folders(), ElementsAre("/Rom", "/Rom/2019"));
  std::vector<std::int64_t> kept;
  for (const auto& entry : photos.entries()) kept.push_back(entry.id);
  EXPECT_THAT(kept, ElementsAre(1, 2, 3, 4));
  // An entry refers to its folder by position in folders(): 0 is "/Rom" and 1 is "/Rom/2019".
  EXPECT_EQ(photos.entries()[2].folder, 0u);
  EXPECT_EQ(photos.entries()[3].folder, 1u);
  EXPECT_EQ(photos.entries()[0].date(), at("2019-05-01 12:00:00"));
}

TEST(FolderSuggestionsTests, AnOnlyChildWithATitleStandsForItsParent) {
  std::vector<Item> items;
  // /Reisen and its child hold the same ten photos, so one suggestion is enough, and the child's
  // name makes a title.
  addPhotos(items, "/Reisen/Rom 2019", 10, 1);
  EXPECT_THAT(keys(FolderSuggestions::suggestions(items, 1, berlin)),
              ElementsAre("folder:1:/Reisen/Rom 2019 Rom 2019"));
  // "DCIM" makes no title, so the parent stands, with the year taken from the photos.
  std::vector<Item> camera;
  addPhotos(camera, "/Reisen/DCIM", 10, 1);
  EXPECT_THAT(keys(FolderSuggestions::suggestions(camera, 1, berlin)), ElementsAre("folder:1:/Reisen Reisen 2019"));
}

TEST(FolderSuggestionsTests, ASpanOfMoreThanTwoYearsNeedsAYearInTheName) {
  // 20 photos from January 2016 to March 2019, and one at either end far out.
  const auto build = [](const std::string& folder) {
    std::vector<Item> items;
    items.push_back({1, folder + "/a.jpg", at("2005-01-01 12:00:00")});
    addPhotos(items, folder, 20, 10, at("2016-01-10 12:00:00"), std::chrono::hours(24 * 60));
    items.push_back({2, folder + "/b.jpg", at("2030-01-01 12:00:00")});
    return items;
  };
  // Of 22 dates, two are cut at either end. The rest still covers 17 steps of 60 days, 1020 days
  // in all, and "Umzug" has no year to justify that.
  EXPECT_TRUE(FolderSuggestions::suggestions(build("/Umzug"), 1, berlin).empty());
  const auto named = FolderSuggestions::suggestions(build("/Umzug 2016"), 1, berlin);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].title, "Umzug 2016");
  EXPECT_EQ(named[0].start, at("2016-01-10 12:00:00") + std::chrono::hours(24 * 60));  // k = 2: the third date

  std::vector<Item> few;
  addPhotos(few, "/Ferien", 3, 1, at("2010-01-01 12:00:00"), std::chrono::hours(24 * 365 * 5));
  addPhotos(few, "/Ferien", 5, 10);
  // Positions 3 to 7 are the five photos of the second call, which leaves three dates among eight
  // photos. They lie about ten years apart, but so few do not rule the folder out, and the undated
  // photos stay in the suggestion.
  few[3].date.reset(), few[4].date.reset(), few[5].date.reset(), few[6].date.reset(), few[7].date.reset();
  const auto undated = FolderSuggestions::suggestions(few, 1, berlin);
  ASSERT_EQ(undated.size(), 1u);
  EXPECT_THAT(undated[0].assetIDs, ElementsAre(1, 2, 3, 10, 11, 12, 13, 14));
}

TEST(FolderSuggestionsTests, StartAndEndLeaveOutATenthAtEitherEnd) {
  std::vector<Item> items;
  addPhotos(items, "/Rom", 25, 1);
  const auto result = FolderSuggestions::suggestions(items, 1, berlin);
  ASSERT_EQ(result.size(), 1u);
  // A tenth of 25, rounded down, is 2, so positions 0, 1, 23 and 24 are left out. The items are
  // already in date order, so positions can be compared directly.
  EXPECT_EQ(result[0].start, items[2].date);
  EXPECT_EQ(result[0].end, items[22].date);
}

TEST(FolderSuggestionsTests, MergesCaseVariantsAndKeepsTheDeeperOfEqualFolders) {
  std::vector<Item> items;
  // The two spellings count as one folder under the name "Rom". Their parent holds the same 16
  // photos, but "2019" alone makes no title.
  addPhotos(items, "/2019/rom", 8, 1);
  addPhotos(items, "/2019/Rom", 8, 9);
  EXPECT_THAT(keys(FolderSuggestions::suggestions(items, 1, berlin)), ElementsAre("folder:1:/2019/Rom Rom 2019"));

  // The same name under different parents is not merged. Both would read "Rom 2019", so the months
  // of their starts are added.
  std::vector<Item> twoParents;
  addPhotos(twoParents, "/Fotos/Rom", 8, 1);
  addPhotos(twoParents, "/Archiv/Rom", 8, 20, at("2019-09-01 12:00:00"));
  EXPECT_THAT(keys(FolderSuggestions::suggestions(twoParents, 1, berlin)),
              UnorderedElementsAre("folder:1:/Fotos/Rom Rom Juni 2019", "folder:1:/Archiv/Rom Rom September 2019"));

  // The backup holds copies of the same photos: both read as the same ids.
  std::vector<Item> copies;
  addPhotos(copies, "/Rom", 8, 1);
  // The new item is complete before push_back can move the storage, so reading copies[i] in the
  // same call holds.
  for (int i = 0; i < 8; ++i)
    copies.push_back({copies[i].id, "/Sicherung/2019/Rom/c" + std::to_string(i), copies[i].date});
  addPhotos(copies, "/Urlaub", 20, 100);
  // Equal sets of ids leave one suggestion, and the deepest path wins over "/Rom" as well as over
  // "/Sicherung" and "/Sicherung/2019".
  EXPECT_THAT(keys(FolderSuggestions::suggestions(copies, 1, berlin)),
              UnorderedElementsAre("folder:1:/Sicherung/2019/Rom Rom 2019", "folder:1:/Urlaub Urlaub 2019"));
}

}  // namespace
}  // namespace pelvaro
