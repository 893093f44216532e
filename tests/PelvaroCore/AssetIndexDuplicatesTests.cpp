#include <gtest/gtest.h>

#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "StatementLog.h"

namespace pelvaro {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const Date kNoon = sys_days{2024y / May / 1} + 12h + 7s;

struct Photo {
  std::optional<Date> capturedAt = kNoon;
  std::optional<std::int64_t> width = 4000;
  std::optional<std::int64_t> height = 3000;
  std::optional<std::string> contentHash;
  std::optional<double> latitude;
  std::optional<double> longitude;

  Photo hash(std::string text) const {
    Photo p = *this;
    p.contentHash = std::move(text);
    return p;
  }
  Photo at(double lat, double lon) const {
    Photo p = *this;
    p.latitude = lat;
    p.longitude = lon;
    return p;
  }
};

Photo taken(std::optional<Date> capturedAt, std::optional<std::int64_t> width = 4000,
            std::optional<std::int64_t> height = 3000) {
  Photo p;
  p.capturedAt = capturedAt;
  p.width = width;
  p.height = height;
  return p;
}

const Photo kUndated = taken(std::nullopt, std::nullopt, std::nullopt);

class AssetIndexDuplicatesTests : public ::testing::Test {
 protected:
  std::int64_t source(SourceKind kind, const std::string& name) {
    return *index_.addSource(kind, name, std::nullopt, std::nullopt).id;
  }

  std::int64_t add(std::int64_t sourceID, const Photo& photo = {}) {
    return index_.database().write([&](Connection& c) {
      Asset asset = Asset::make(sourceID, "r" + std::to_string(++counter_), std::nullopt, photo.capturedAt);
      asset.pixelWidth = photo.width;
      asset.pixelHeight = photo.height;
      asset.contentHash = photo.contentHash;
      asset.latitude = photo.latitude;
      asset.longitude = photo.longitude;
      asset.insert(c);
      return *asset.id;
    });
  }

  void putInAlbum(std::int64_t assetID) {
    index_.database().write([&](Connection& c) {
      c.execute("INSERT OR IGNORE INTO albums (id, kind, name, createdAt) VALUES (1, 'category', 'A', ?)", {kNoon});
      c.execute("INSERT INTO album_assets (albumID, assetID, addedAt) VALUES (1, ?, ?)", {assetID, kNoon});
    });
  }

  void assignFace(std::int64_t assetID, AssignmentOrigin origin) {
    index_.database().write([&](Connection& c) {
      Face face{std::nullopt, assetID, 0, 0, 0, 0, 0, {}, std::nullopt};
      face.insert(c);
      Person person{std::nullopt, "P", std::nullopt, std::nullopt};
      person.insert(c);
      FaceAssignment{*face.id, *person.id, origin}.insert(c);
    });
  }

  std::optional<std::int64_t> duplicateOf(std::int64_t id) { return index_.asset(id)->duplicateOf; }

  AssetIndex index_{PelvaroDatabase::inMemory()};
  int counter_ = 0;
};

TEST_F(AssetIndexDuplicatesTests, SameContentWithinOneSourceOnly) {
  const auto a = source(SourceKind::dropbox, "A");
  const auto b = source(SourceKind::localFolder, "B");
  const Photo undated = kUndated.hash("hash-1");
  const auto first = add(a, undated);
  const auto second = add(a, undated);
  const auto elsewhere = add(b, undated);
  const auto emptyOne = add(a, kUndated.hash(""));
  const auto emptyTwo = add(a, kUndated.hash(""));

  EXPECT_EQ(index_.detectDuplicates(), 1);
  EXPECT_EQ(duplicateOf(first), std::nullopt);
  EXPECT_EQ(duplicateOf(second), first);
  EXPECT_EQ(duplicateOf(elsewhere), std::nullopt);
  EXPECT_EQ(duplicateOf(emptyOne), std::nullopt);
  EXPECT_EQ(duplicateOf(emptyTwo), std::nullopt);
}

TEST_F(AssetIndexDuplicatesTests, AcrossSourcesSameMomentAndSize) {
  const struct {
    const char* name;
    Photo other;
    bool matched;
  } cases[] = {
      {"equal time and size", Photo{}, true},
      {"two hours later, same second in the quarter hour", taken(kNoon + 2h), true},
      {"exactly 14 hours apart", taken(kNoon - 14h), true},
      {"14 hours 15 minutes apart", taken(kNoon + 14h + 15min), false},
      {"one second apart", taken(kNoon + 1s), false},
      {"milliseconds do not count", taken(kNoon + 999ms), true},
      {"turned by a quarter", taken(kNoon, 3000, 4000), true},
      {"other size", taken(kNoon, 4000, 2000), false},
      {"no date", taken(std::nullopt), false},
      {"no width", taken(kNoon, std::nullopt), false},
      {"zero height", taken(kNoon, 4000, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The Dropbox photo has the lower id; the Photos library's copy is still primary.
    const auto dropbox = add(source(SourceKind::dropbox, std::string("D ") + c.name), c.other);
    const auto library = add(source(SourceKind::photoKit, std::string("P ") + c.name));
    EXPECT_EQ(index_.detectDuplicates(), c.matched ? 1 : 0);
    EXPECT_EQ(duplicateOf(dropbox), c.matched ? std::optional(library) : std::nullopt);
    EXPECT_EQ(duplicateOf(library), std::nullopt);
    index_.database().write([](Connection& db) { db.execute("DELETE FROM sources"); });
  }
}

TEST_F(AssetIndexDuplicatesTests, BeforeNineteenSeventyTheQuarterSecondStillMatches) {
  const Date early = sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms;  // s = -1
  const auto a = add(source(SourceKind::dropbox, "A"), taken(early));
  const auto b = add(source(SourceKind::localFolder, "B"), taken(early + 15min));
  const auto c = add(source(SourceKind::oneDrive, "C"), taken(early + 1s));
  EXPECT_EQ(index_.detectDuplicates(), 1);
  EXPECT_EQ(duplicateOf(b), a);
  EXPECT_EQ(duplicateOf(c), std::nullopt);
}

TEST_F(AssetIndexDuplicatesTests, PrimaryTakesOneCopyPerOtherSource) {
  const auto a = source(SourceKind::localFolder, "A");
  const auto b = source(SourceKind::dropbox, "B");
  const auto c = source(SourceKind::googleDrive, "C");
  const auto primary = add(a);
  const auto twinInA = add(a);
  const auto fromB = add(b);
  const auto secondFromB = add(b);
  const auto fromC = add(c);
  const auto thirdFromB = add(b);

  EXPECT_EQ(index_.detectDuplicates(), 3);
  EXPECT_EQ(duplicateOf(primary), std::nullopt);
  EXPECT_EQ(duplicateOf(twinInA), std::nullopt) << "equal time and size in one source stay apart";
  EXPECT_EQ(duplicateOf(fromB), primary);
  EXPECT_EQ(duplicateOf(secondFromB), twinInA) << "the first primary already has its copy from B";
  EXPECT_EQ(duplicateOf(fromC), primary);
  EXPECT_EQ(duplicateOf(thirdFromB), std::nullopt) << "no primary is left without a copy from B";
}

TEST_F(AssetIndexDuplicatesTests, NearestCaptureTimeWins) {
  const auto a = source(SourceKind::localFolder, "A");
  const auto b = source(SourceKind::dropbox, "B");
  const auto early = add(a, taken(kNoon));
  const auto late = add(a, taken(kNoon + 90min));
  const auto nearerLate = add(b, taken(kNoon + 60min));  // 3,600 s from early, 1,800 s from late
  const auto c = source(SourceKind::oneDrive, "C");
  const auto halfway = add(c, taken(kNoon + 45min));  // 2,700 s from both: the earlier primary
  EXPECT_EQ(index_.detectDuplicates(), 2);
  EXPECT_EQ(duplicateOf(nearerLate), late);
  EXPECT_EQ(duplicateOf(halfway), early);
}

// Two undated pictures, one upright, copied together into a second folder:
// all four carry the same file time.
TEST_F(AssetIndexDuplicatesTests, AmongEquallyNearPrimariesTheSameOrientationWins) {
  const auto a = source(SourceKind::localFolder, "A");
  const auto b = source(SourceKind::localFolder, "B");
  const auto wide = add(a, taken(kNoon, 768, 512));
  const auto tall = add(a, taken(kNoon, 512, 768));
  const auto tallCopy = add(b, taken(kNoon, 512, 768));
  const auto wideCopy = add(b, taken(kNoon, 768, 512));
  EXPECT_EQ(index_.detectDuplicates(), 2);
  EXPECT_EQ(duplicateOf(tallCopy), tall);
  EXPECT_EQ(duplicateOf(wideCopy), wide);
}

TEST_F(AssetIndexDuplicatesTests, OrganizedBeatsPhotosLibraryBeatsLowestID) {
  const struct {
    const char* name;
    bool album;
    std::optional<AssignmentOrigin> face;
  } cases[] = {
      {"in an album", true, std::nullopt},
      {"a named face", false, AssignmentOrigin::manual},
      {"only a rejected face", false, AssignmentOrigin::rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto library = add(source(SourceKind::photoKit, std::string("P ") + c.name));
    const auto organized = add(source(SourceKind::dropbox, std::string("D ") + c.name));
    if (c.album) putInAlbum(organized);
    if (c.face) assignFace(organized, *c.face);
    EXPECT_EQ(index_.detectDuplicates(), 1);
    EXPECT_EQ(duplicateOf(library), organized);
    index_.database().write([](Connection& db) { db.executeScript("DELETE FROM sources; DELETE FROM albums"); });
  }
}

TEST_F(AssetIndexDuplicatesTests, ChainsResolveToTheirPrimary) {
  const auto folder = source(SourceKind::localFolder, "A");
  const auto library = source(SourceKind::photoKit, "P");
  const auto first = add(folder, Photo{}.hash("same"));
  const auto contentCopy = add(folder, kUndated.hash("same"));
  const auto primary = add(library);
  EXPECT_EQ(index_.detectDuplicates(), 2);
  EXPECT_EQ(duplicateOf(first), primary);
  EXPECT_EQ(duplicateOf(contentCopy), primary);
  EXPECT_EQ(duplicateOf(primary), std::nullopt);
}

TEST_F(AssetIndexDuplicatesTests, RerunWritesOnlyChangedMarks) {
  const auto a = source(SourceKind::localFolder, "A");
  const auto b = source(SourceKind::dropbox, "B");
  const auto primary = add(a);
  const auto copy = add(b);
  const auto unrelated = add(b, taken(kNoon + 1s));
  index_.database().write([&](Connection& c) {
    c.execute("UPDATE assets SET duplicateOf = ? WHERE id = ?", {primary, unrelated});
  });
  EXPECT_EQ(index_.detectDuplicates(), 1);
  EXPECT_EQ(duplicateOf(copy), primary);
  EXPECT_EQ(duplicateOf(unrelated), std::nullopt) << "a mark without evidence is cleared";

  testing::StatementLog log(index_.database());
  EXPECT_EQ(index_.detectDuplicates(), 1);
  EXPECT_EQ(log.count("UPDATE assets SET duplicateOf"), 0);

  index_.database().write([&](Connection& c) { c.execute("UPDATE assets SET pixelWidth = 10 WHERE id = ?", {copy}); });
  EXPECT_EQ(index_.detectDuplicates(), 0);
  EXPECT_EQ(duplicateOf(copy), std::nullopt);
}

TEST_F(AssetIndexDuplicatesTests, ManyMarksAtOnceAreAllWrittenAndTheConnectionIsLeftAsItWas) {
  const auto a = source(SourceKind::localFolder, "A");
  const auto b = source(SourceKind::dropbox, "B");
  constexpr int kPairs = 600;  // more than one statement's worth of marks
  index_.database().write([&](Connection& c) {
    for (int i = 0; i < kPairs; ++i) {
      for (const auto sourceID : {a, b}) {
        Asset asset = Asset::make(sourceID, "r" + std::to_string(++counter_), std::nullopt, kNoon + i * 1h);
        asset.pixelWidth = 4000;
        asset.pixelHeight = 3000;
        asset.insert(c);
      }
    }
  });
  const auto cacheSize = [&] {
    return index_.database().write([](Connection& c) { return c.fetchOne<std::int64_t>("PRAGMA cache_size"); });
  };
  const auto before = cacheSize();
  EXPECT_EQ(index_.detectDuplicates(), kPairs);
  EXPECT_EQ(index_.database().read(
                [](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT COUNT(duplicateOf) FROM assets"); }),
            kPairs);
  EXPECT_EQ(cacheSize(), before);
  // Foreign keys are checked at each statement again.
  EXPECT_THROW(index_.database().write([](Connection& c) {
    c.execute("UPDATE assets SET duplicateOf = 999999 WHERE id = 1");
    c.execute("UPDATE assets SET duplicateOf = NULL WHERE id = 1");
  }),
               DatabaseError);
}

TEST_F(AssetIndexDuplicatesTests, PrimaryTakesBothCoordinatesFromOneCopy) {
  const auto a = source(SourceKind::localFolder, "A");
  const auto b = source(SourceKind::dropbox, "B");
  const auto c = source(SourceKind::oneDrive, "C");
  const auto bare = add(a);
  add(b, Photo{}.at(48.1, 11.5));
  add(c, Photo{}.at(52.5, 13.4));
  const auto located = add(a, taken(kNoon + 30min).at(1.0, 2.0));
  const auto locatedCopy = add(b, taken(kNoon + 30min).at(40.0, 3.0));

  EXPECT_EQ(index_.detectDuplicates(), 3);
  const Asset primary = *index_.asset(bare);
  const std::pair place{primary.latitude.value_or(0), primary.longitude.value_or(0)};
  EXPECT_TRUE(place == std::pair(48.1, 11.5) || place == std::pair(52.5, 13.4)) << place.first << ", " << place.second;
  EXPECT_EQ(index_.asset(located)->latitude, 1.0) << "a primary with a location keeps it";
  EXPECT_EQ(index_.asset(locatedCopy)->latitude, 40.0);
}

}  // namespace
}  // namespace pelvaro
