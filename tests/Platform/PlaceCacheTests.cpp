/*
 * Checks that place lookups are answered from a file-backed cache and reach the wrapped geocoder
 * only when no answer is stored. The counting geocoder stands behind the caching one, so its
 * counter shows which calls got through. The second test works on the cache alone, with a damaged
 * file and a limit on its entries.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "Platform/PlaceCache.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

// Answers one placemark per position, none for the sea (latitude 0), and fails
// for latitude 99; counts what it is asked.
class CountingGeocoder final : public ReverseGeocoder {
 public:
  std::vector<Placemark> reverseGeocode(double latitude, double, const std::string& localeID,
                                        std::stop_token) override {
    // Counted before the throw, so that failed lookups show in the total too.
    ++asked;
    if (latitude == 99) throw GeocoderError("kaputt");
    if (latitude == 0) return {};
    return {Placemark{"Platz", "Stadt " + localeID, std::nullopt, std::nullopt, "Land"}};
  }
  std::atomic<int> asked = 0;
};

TEST(PlaceCacheTests, APositionIsAskedOnceAcrossRunsButFailuresAgain) {
  testing::TemporaryDirectory dir;
  auto inner = std::make_shared<CountingGeocoder>();
  {
    // The scope ends this geocoder and its cache before the same file is opened again below; the
    // inner geocoder outlives both, so its count runs on.
    CachingGeocoder geocoder(inner, std::make_shared<PlaceCache>(dir / "Places.json"));
    const auto first = geocoder.reverseGeocode(48.1, 11.5, "de_DE", {});
    EXPECT_EQ(geocoder.reverseGeocode(48.1, 11.5, "de_DE", {}), first);
    EXPECT_EQ(inner->asked, 1);
    // Another language is another answer; a place-less answer is kept too.
    EXPECT_EQ(geocoder.reverseGeocode(48.1, 11.5, "de_AT", {}).at(0).locality, "Stadt de_AT");
    EXPECT_TRUE(geocoder.reverseGeocode(0, 11.5, "de_DE", {}).empty());
    EXPECT_TRUE(geocoder.reverseGeocode(0, 11.5, "de_DE", {}).empty());
    // One call each for de_DE, de_AT and the sea; the two repeats came from the cache.
    EXPECT_EQ(inner->asked, 3);
    EXPECT_THROW(geocoder.reverseGeocode(99, 1, "de_DE", {}), GeocoderError);
    EXPECT_THROW(geocoder.reverseGeocode(99, 1, "de_DE", {}), GeocoderError);
    // Both failing calls got through, 3 + 2 = 5: an error is not stored as an answer.
    EXPECT_EQ(inner->asked, 5);
  }
  // A later run reads the answers from the file.
  CachingGeocoder again(inner, std::make_shared<PlaceCache>(dir / "Places.json"));
  EXPECT_EQ(again.reverseGeocode(48.1, 11.5, "de_DE", {}),
            (std::vector<Placemark>{{"Platz", "Stadt de_DE", std::nullopt, std::nullopt, "Land"}}));
  EXPECT_TRUE(again.reverseGeocode(0, 11.5, "de_DE", {}).empty());
  EXPECT_EQ(inner->asked, 5);
}

TEST(PlaceCacheTests, KeepsTheNewestAnswersAndSurvivesADamagedFile) {
  testing::TemporaryDirectory dir;
  std::ofstream(dir / "Places.json") << "{\"entries\": [ {\"key\": 3}, ";
  PlaceCache cache(dir / "Places.json", 2);
  EXPECT_FALSE(cache.find("a"));
  cache.store("a", {});
  cache.store("b", {Placemark{"B", {}, {}, {}, {}}});
  cache.store("c", {});
  // With room for two entries, storing "c" drops "a", the oldest.
  PlaceCache reread(dir / "Places.json", 2);
  EXPECT_FALSE(reread.find("a"));
  EXPECT_EQ(reread.find("b"), (std::vector<Placemark>{Placemark{"B", {}, {}, {}, {}}}));
  // Stored with an empty list, "c" is still found, unlike the dropped "a".
  EXPECT_TRUE(reread.find("c"));
  EXPECT_EQ(PlaceCache::key(48.1372, -11.5, "de_DE"), "de_DE 48.1372,-11.5");
}

}  // namespace
}  // namespace pelvaro
