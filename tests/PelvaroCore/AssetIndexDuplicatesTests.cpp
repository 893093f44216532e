/*
 * Exercises duplicate detection on in-memory databases: photos are written as rows,
 * detectDuplicates() runs, and the duplicateOf marks it leaves are read back. The first fixture
 * builds photos through small helpers and states which primary is expected. The second applies the
 * same SQL to two indexes and requires that a run over the changes ends like a run over
 * everything. Edits have to be written before the run that is meant to see them. Tests that loop
 * over cases empty the tables between them, since leftover photos would join the next case.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "StatementLog.h"

namespace pelvaro {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 12:00:07 lies 7 seconds into its quarter hour. Shifts by whole quarter hours keep that
// remainder, so they can still match; a shift of one second makes it 8 and cannot.
const Date kNoon = sys_days{2024y / May / 1} + 12h + 7s;

// The defaults describe a complete photo, so two plain Photo{} values in different sources match
// on time and size. A test spells out just the field it wants to differ.
struct Photo {
  std::optional<Date> capturedAt = kNoon;
  std::optional<std::int64_t> width = 4000;
  std::optional<std::int64_t> height = 3000;
  std::optional<std::string> contentHash;
  std::optional<double> latitude;
  std::optional<double> longitude;

  // Works on a copy and returns it, so shared constants such as kUndated stay as they are and
  // calls can be chained.
  Photo hash(std::string text) const {
    Photo p = *this;
    p.contentHash = std::move(text);
    return p;
  }
  // Sets both coordinates together; no helper here creates a photo with half a location.
  Photo at(double lat, double lon) const {
    Photo p = *this;
    p.latitude = lat;
    p.longitude = lon;
    return p;
  }
};

// Passing nullopt removes a value, while leaving the argument out gives 4000 by 3000. taken(kNoon,
// std::nullopt) therefore has a height but no width.
Photo taken(std::optional<Date> capturedAt, std::optional<std::int64_t> width = 4000,
            std::optional<std::int64_t> height = 3000) {
  Photo p;
  p.capturedAt = capturedAt;
  p.width = width;
  p.height = height;
  return p;
}

// Without time and size this photo has nothing to match on across sources, so a mark on it can
// come from its content hash alone.
const Photo kUndated = taken(std::nullopt, std::nullopt, std::nullopt);

// GoogleTest builds a new fixture object for each test, so each one starts with an empty database
// and a counter at zero.
class AssetIndexDuplicatesTests : public ::testing::Test {
 protected:
  std::int64_t source(SourceKind kind, const std::string& name) {
    return *index_.addSource(kind, name, std::nullopt, std::nullopt).id;
  }

  // Inserts one photo and returns its id. Later calls get higher ids, which the tests rely on
  // wherever the lowest id decides who is primary.
  std::int64_t add(std::int64_t sourceID, const Photo& photo = {}) {
    return index_.database().write([&](Connection& c) {
      // The running number gives each photo its own remote ID, so photos that agree in all other
      // values are still separate rows.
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

  // Makes a photo count as organized. It has to be called before the run that should prefer this
  // photo.
  void putInAlbum(std::int64_t assetID) {
    index_.database().write([&](Connection& c) {
      // Album 1 is shared by all calls: the first creates it, later ones skip the insert and just
      // add their link. After a case has deleted the albums, the next call creates it again.
      c.execute("INSERT OR IGNORE INTO albums (id, kind, name, createdAt) VALUES (1, 'category', 'A', ?)", {kNoon});
      c.execute("INSERT INTO album_assets (albumID, assetID, addedAt) VALUES (1, ?, ?)", {assetID, kNoon});
    });
  }

  // The face and the person are inserted first because the assignment refers to both by the ids
  // they receive.
  void assignFace(std::int64_t assetID, AssignmentOrigin origin) {
    index_.database().write([&](Connection& c) {
      Face face{std::nullopt, assetID, 0, 0, 0, 0, 0, {}, std::nullopt};
      face.insert(c);
      Person person{std::nullopt, "P", std::nullopt, std::nullopt};
      person.insert(c);
      FaceAssignment{*face.id, *person.id, origin}.insert(c);
    });
  }

  // Looks the photo up at each call, so it shows the state after the latest run. The id must
  // belong to an existing photo, as the result is dereferenced directly.
  std::optional<std::int64_t> duplicateOf(std::int64_t id) { return index_.asset(id)->duplicateOf; }

  AssetIndex index_{PelvaroDatabase::inMemory()};
  int counter_ = 0;
};

// A content hash pairs photos inside one source. The photo in B carries the same hash as the two
// in A and still stays unmarked, and being undated it has no other way to match.
TEST_F(AssetIndexDuplicatesTests, SameContentWithinOneSourceOnly) {
  const auto a = source(SourceKind::dropbox, "A");
  const auto b = source(SourceKind::localFolder, "B");
  const Photo undated = kUndated.hash("hash-1");
  const auto first = add(a, undated);
  const auto second = add(a, undated);
  const auto elsewhere = add(b, undated);
  const auto emptyOne = add(a, kUndated.hash(""));
  const auto emptyTwo = add(a, kUndated.hash(""));

  // The return value is the number of photos marked as duplicates; here that is second alone.
  EXPECT_EQ(index_.detectDuplicates(), 1);
  EXPECT_EQ(duplicateOf(first), std::nullopt);
  EXPECT_EQ(duplicateOf(second), first);
  EXPECT_EQ(duplicateOf(elsewhere), std::nullopt);
  EXPECT_EQ(duplicateOf(emptyOne), std::nullopt);
  EXPECT_EQ(duplicateOf(emptyTwo), std::nullopt);
}

// Across sources two photos match when their whole seconds leave the same remainder within a
// quarter hour, they lie at most 14 hours apart and their sizes agree, turned or not. 14 h 15 min
// keeps the remainder 7 but is 51,300 s, over the limit of 50,400 s. Adding 999 ms stays within
// second 7, adding 1 s moves to second 8. A missing date or width, or a height of zero, rules a
// match out.
TEST_F(AssetIndexDuplicatesTests, AcrossSourcesSameMomentAndSize) {
  // The photo in other goes into Dropbox and is compared with a default photo in the Photos
  // library.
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
    // The photos go with their sources. The count covers the whole index, so a pair left from this
    // case would raise the next one's result.
    index_.database().write([](Connection& db) { db.execute("DELETE FROM sources"); });
  }
}

// Seconds have to be rounded down and the remainder kept positive. The first photo is at -0.5 s,
// which is second -1 and remainder 899; 15 minutes later is 899.5 s, also 899. One second later is
// 0.5 s, remainder 0. Cutting -0.5 toward zero would give 0 and wrongly pair the first photo with
// the third.
TEST_F(AssetIndexDuplicatesTests, BeforeNineteenSeventyTheQuarterSecondStillMatches) {
  const Date early = sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms;  // s = -1
  const auto a = add(source(SourceKind::dropbox, "A"), taken(early));
  const auto b = add(source(SourceKind::localFolder, "B"), taken(early + 15min));
  const auto c = add(source(SourceKind::oneDrive, "C"), taken(early + 1s));
  EXPECT_EQ(index_.detectDuplicates(), 1);
  EXPECT_EQ(duplicateOf(b), a);
  EXPECT_EQ(duplicateOf(c), std::nullopt);
}

// Photos are placed in id order. The two from A match each other but share a source, so both
// become primaries. A primary accepts one copy from a given other source: B's first photo takes
// the first primary, its second moves on to the twin, and its third finds both places used. C's
// photo can still join the first primary, because places are counted per source.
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

// Among several primaries that match, the distance in time decides. All times here differ by
// multiples of 15 minutes, so they share the same remainder and the distance is what tells them
// apart.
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

  // Equally near, the primary met first wins also when it is the later one;
  // photos in between that are no primary are passed over.
  const auto d = source(SourceKind::localFolder, "D");
  // Sources D and E hold photos two days later, beyond 14 hours from those above, so the earlier
  // pairs stay as they were.
  const auto e = source(SourceKind::dropbox, "E");
  const auto firstMet = add(d, taken(kNoon + 2 * 24h + 90min));
  const auto laterMet = add(d, taken(kNoon + 2 * 24h));
  // 15 minutes from laterMet and 75 from firstMet, so the nearer one wins over the lower id.
  const auto copyOfLaterMet = add(e, taken(kNoon + 2 * 24h + 15min));
  // 45 minutes from both primaries. copyOfLaterMet is nearer, at 30 minutes, but is itself a copy
  // and cannot take one.
  const auto between = add(source(SourceKind::googleDrive, "G"), taken(kNoon + 2 * 24h + 45min));
  // Two marks from the first half plus the two new ones: the count covers the whole index, not
  // what this run added.
  EXPECT_EQ(index_.detectDuplicates(), 4);
  EXPECT_EQ(duplicateOf(copyOfLaterMet), laterMet);
  EXPECT_EQ(duplicateOf(between), firstMet);
}

// Another picture of the same size may show the same second within its
// quarter hour: B/p3 taken 11:18:46 and A/s48 11:48:46. A copy of p3 with the
// same capture time (copied with its times kept) must pair with p3, whatever
// the ids, and leave s48 on its own.
TEST_F(AssetIndexDuplicatesTests, EqualCaptureTimesPairBeforeTheQuarterHour) {
  // 11:18:46 is 226 seconds into its quarter hour, and so is 11:48:46. Thirty minutes apart, the
  // two pictures look like one photo under two clocks unless equal times go first.
  const Date p3 = sys_days{2024y / May / 1} + 11h + 18min + 46s;
  // The letter names a source within one case: shots with the same letter share it, so they cannot
  // become copies of each other by time and size.
  struct Shot {
    char source;
    minutes after;  // p3's capture time plus this
    bool organized = false;
  };
  // In the first case the second run has just B's p3 and A's s48, and pairs them by the quarter
  // hour. When A's copy of p3 arrives, its equal time must claim the one place p3 has for A, and
  // s48 has to lose the mark it got earlier. The expected values describe the state after the last
  // run.
  const struct {
    const char* name;
    std::vector<Shot> shots;    // added in this order, so with rising ids
    std::vector<int> expected;  // per shot the place of its primary, -1 for none
  } cases[] = {
      {"the copy comes after the other picture", {{'B', 0min}, {'A', 30min}, {'A', 0min}}, {-1, -1, 0}},
      {"the other picture has the lowest id", {{'A', 30min}, {'B', 0min}, {'A', 0min}}, {-1, -1, 1}},
      {"a third source with another copy", {{'A', 30min}, {'B', 0min}, {'C', 0min}, {'A', 0min}}, {-1, -1, 1, 1}},
      {"the other picture is organized", {{'A', 30min, true}, {'B', 0min}, {'A', 0min}}, {-1, -1, 1}},
      {"the copy is organized", {{'A', 30min}, {'B', 0min}, {'A', 0min, true}}, {-1, 2, -1}},
      {"a clock an hour off pairs when nothing equal is there", {{'A', 0min}, {'B', 60min}}, {-1, 0}},
      {"a clock an hour off loses to an equal time", {{'B', 60min}, {'A', 0min}, {'B', 0min}}, {-1, -1, 1}},
      {"a clock an hour off joins a group of equal times from other sources",
       {{'A', 0min}, {'B', 0min}, {'C', 60min}},
       {-1, 0, 0}},
      {"a group of equal times takes no second photo of a source",
       {{'C', 30min}, {'A', 0min}, {'B', 0min}, {'C', 0min}},
       {-1, -1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<char, std::int64_t> sources;
    std::vector<std::int64_t> ids;
    for (const auto& shot : c.shots) {
      // The zero is a placeholder until the source exists. Creating the source when its letter
      // first appears keeps later shots with that letter in the same one.
      auto [it, isNew] = sources.try_emplace(shot.source, 0);
      // All sources are local folders, so no shot is preferred for coming from the Photos library;
      // times, albums and ids decide.
      if (isNew) it->second = source(SourceKind::localFolder, std::string(c.name) + shot.source);
      ids.push_back(add(it->second, taken(p3 + shot.after, 200, 150)));
      // Organized before the run below, so the run that first sees the shot already knows its
      // rank.
      if (shot.organized) putInAlbum(ids.back());
      // Running after every shot makes the final marks depend on undoing earlier choices, which
      // one run at the end would not test.
      index_.detectDuplicates();  // each photo comes with a sync of its own
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(i);
      const int primary = c.expected[i];
      // The expected number is a place in shots, so it is turned into the id that shot received.
      EXPECT_EQ(duplicateOf(ids[i]), primary < 0 ? std::nullopt : std::optional(ids[primary]));
    }
    // The album belongs to no source and would outlive the first statement, so it is deleted
    // separately.
    index_.database().write([](Connection& db) { db.executeScript("DELETE FROM sources; DELETE FROM albums"); });
  }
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

// The Photos library's photo is added first, so it has both the preferred source and the lower id.
// Being organized has to outweigh the two together. A rejected face assignment counts as organized
// just like a manual one.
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

// contentCopy is undated and can be tied only to first, through their shared hash. first in turn
// is a copy of the library's photo, so contentCopy must point straight at that primary and not at
// a photo that is itself a copy.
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

// The setup puts a mark on a photo that is one second off and so matches nothing. The run has to
// remove it as well as add the right one, which is why the count is 1 and not 2.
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

  // The log is created after the first run, so that run's updates are not counted.
  testing::StatementLog log(index_.database());
  // Still 1 although nothing is written: the result counts the marks in place, not those changed.
  EXPECT_EQ(index_.detectDuplicates(), 1);
  EXPECT_EQ(log.count("UPDATE"), 0);

  // At 10 by 3000 the photo no longer matches in either orientation. The edit goes around the
  // index and is plain SQL, yet the next run must notice it.
  index_.database().write([&](Connection& c) { c.execute("UPDATE assets SET pixelWidth = 10 WHERE id = ?", {copy}); });
  EXPECT_EQ(index_.detectDuplicates(), 0);
  EXPECT_EQ(duplicateOf(copy), std::nullopt);
}

TEST_F(AssetIndexDuplicatesTests, ManyMarksAtOnceAreAllWrittenAndTheConnectionIsLeftAsItWas) {
  const auto a = source(SourceKind::localFolder, "A");
  const auto b = source(SourceKind::dropbox, "B");
  constexpr int kPairs = 600;  // more than one statement's worth of marks
  // One transaction for all 1,200 rows; add() would open a separate write for each.
  index_.database().write([&](Connection& c) {
    for (int i = 0; i < kPairs; ++i) {
      for (const auto sourceID : {a, b}) {
        // Pairs are one hour apart, so neighbours share the remainder and lie within 14 hours.
        // Each photo thus has many possible partners, and equal times must win for all 600 pairs
        // to form.
        Asset asset = Asset::make(sourceID, "r" + std::to_string(++counter_), std::nullopt, kNoon + i * 1h);
        asset.pixelWidth = 4000;
        asset.pixelHeight = 3000;
        asset.insert(c);
      }
    }
  });
  // The cache size is a setting of the connection, not of the stored data, so it is read through
  // the connection used for writing.
  const auto cacheSize = [&] {
    return index_.database().write([](Connection& c) { return c.fetchOne<std::int64_t>("PRAGMA cache_size"); });
  };
  const auto before = cacheSize();
  EXPECT_EQ(index_.detectDuplicates(), kPairs);
  // COUNT of a column skips NULL, so this is the number of marked photos.
  EXPECT_EQ(index_.database().read(
                [](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT COUNT(duplicateOf) FROM assets"); }),
            kPairs);
  EXPECT_EQ(cacheSize(), before);
  // Foreign keys are checked at each statement again.
  EXPECT_THROW(index_.database().write([](Connection& c) {
    // The first statement points to a photo that does not exist and the second repairs it. If
    // checks were put off until commit, or were off, the pair would go through; the exception
    // shows that the first statement is refused by itself.
    c.execute("UPDATE assets SET duplicateOf = 999999 WHERE id = 1");
    c.execute("UPDATE assets SET duplicateOf = NULL WHERE id = 1");
  }),
               DatabaseError);
}

// A run writes its marks with foreign keys off; one that fails after writing
// them leaves no mark behind and the connection as it was.
TEST_F(AssetIndexDuplicatesTests, AFailedRunKeepsNoMarkAndGivesTheForeignKeysBack) {
  const auto a = source(SourceKind::localFolder, "A");
  const auto b = source(SourceKind::dropbox, "B");
  add(a);
  const auto copy = add(b);
  index_.database().write([](Connection& c) {
    // Makes the run's insert into duplicate_detection fail, which surfaces as a DatabaseError from
    // detectDuplicates().
    c.execute("CREATE TRIGGER fail BEFORE INSERT ON duplicate_detection BEGIN SELECT RAISE(ABORT, 'full'); END");
  });
  EXPECT_THROW(index_.detectDuplicates(), DatabaseError);
  EXPECT_EQ(duplicateOf(copy), std::nullopt);
  // With foreign keys still off, this update to a missing photo would succeed.
  EXPECT_THROW(
      index_.database().write([](Connection& c) { c.execute("UPDATE assets SET duplicateOf = 999999 WHERE id = 1"); }),
      DatabaseError);

  // The failed run must not have recorded the photos as handled, or this run would find nothing
  // changed and leave the pair unmarked.
  index_.database().write([](Connection& c) { c.execute("DROP TRIGGER fail"); });
  EXPECT_EQ(index_.detectDuplicates(), 1);
  EXPECT_NE(duplicateOf(copy), std::nullopt);
}

// A primary without a location receives one from a copy. Latitude and longitude have to come from
// the same photo: 48.1 with 13.4 would be a place where neither was taken.
TEST_F(AssetIndexDuplicatesTests, PrimaryTakesBothCoordinatesFromOneCopy) {
  const auto a = source(SourceKind::localFolder, "A");
  const auto b = source(SourceKind::dropbox, "B");
  const auto c = source(SourceKind::oneDrive, "C");
  const auto bare = add(a);
  add(b, Photo{}.at(48.1, 11.5));
  add(c, Photo{}.at(52.5, 13.4));
  // Thirty minutes on, this pair also shares its remainder with the photos above, but its equal
  // times bind it together first.
  const auto located = add(a, taken(kNoon + 30min).at(1.0, 2.0));
  const auto locatedCopy = add(b, taken(kNoon + 30min).at(40.0, 3.0));

  EXPECT_EQ(index_.detectDuplicates(), 3);
  const Asset primary = *index_.asset(bare);
  // A coordinate that was not filled in becomes 0, so the comparison fails with a readable value.
  const std::pair place{primary.latitude.value_or(0), primary.longitude.value_or(0)};
  // Either copy may supply the place, so both pairs are accepted. Exact comparison works because
  // the values are copied without arithmetic.
  EXPECT_TRUE(place == std::pair(48.1, 11.5) || place == std::pair(52.5, 13.4)) << place.first << ", " << place.second;
  EXPECT_EQ(index_.asset(located)->latitude, 1.0) << "a primary with a location keeps it";
  // Locations flow from a copy to a primary that lacks one; a copy's own location is not
  // overwritten by its primary's.
  EXPECT_EQ(index_.asset(locatedCopy)->latitude, 40.0);
}

// Two indexes that receive the same edits: one marked only by runs that look
// at what changed, the other by a run over the whole index each time.
class IncrementalDuplicatesTests : public ::testing::Test {
 protected:
  // Photos: 1 the Photos library's primary; 2 its Dropbox copy and 3 that
  // one's content twin; 4 a turned copy in the folder, with a place; 9 the
  // same moment again in the folder, a primary of its own; 5 and 6 a pair a
  // quarter hour apart; 7 and 8 undated content twins.
  static constexpr const char* kLibrary = R"sql(
    INSERT INTO sources (id, kind, displayName) VALUES (1, 'photoKit', 'P'), (2, 'dropbox', 'D'), (3, 'localFolder', 'F');
    INSERT INTO assets (id, sourceID, remoteID, capturedAt, pixelWidth, pixelHeight, contentHash, latitude, longitude)
    VALUES (1, 1, 'a', '2024-05-01 12:00:07.000', 4000, 3000, NULL, NULL, NULL),
           (2, 2, 'b', '2024-05-01 14:00:07.000', 4000, 3000, 'h1', NULL, NULL),
           (3, 2, 'c', '2024-05-01 14:00:07.000', 4000, 3000, 'h1', NULL, NULL),
           (4, 3, 'd', '2024-05-01 12:00:07.500', 3000, 4000, NULL, 48.1, 11.5),
           (5, 3, 'e', '2024-05-02 08:30:00.000', 640, 480, NULL, NULL, NULL),
           (6, 2, 'f', '2024-05-02 08:45:00.000', 640, 480, NULL, NULL, NULL),
           (7, 1, 'g', NULL, NULL, NULL, 'h2', NULL, NULL),
           (8, 1, 'h', NULL, NULL, NULL, 'h2', NULL, NULL),
           (9, 3, 'i', '2024-05-01 12:00:07', 4000, 3000, NULL, NULL, NULL);
    INSERT INTO albums (id, name, createdAt) VALUES (1, 'A', '2024-01-01 00:00:00.000');
    INSERT INTO persons (id, name) VALUES (1, 'P');
  )sql";

  // The run at the end gives both indexes their marks, so the steps that follow act as changes to
  // an index already processed.
  void SetUpLibrary() {
    run(kLibrary);
    expectSameAsFullRun("library");
  }

  // Both indexes have to receive identical scripts in the same order. Inserts without an id then
  // get the same number in both, which the comparison by id depends on.
  void run(const std::string& sql) {
    for (auto* index : {&incremental_, &full_}) index->database().write([&](Connection& c) { c.executeScript(sql); });
  }

  using Marks = std::vector<std::tuple<std::int64_t, std::optional<std::int64_t>, std::optional<double>>>;
  // Latitude is included because a run can also fill in a primary's location, which the marks
  // alone would not reveal. The order by id lets the two lists be compared element by element.
  static Marks marks(const AssetIndex& index) {
    return index.database().read([](Connection& c) {
      Marks result;
      c.forEachRow("SELECT id, duplicateOf, latitude FROM assets ORDER BY id", {}, [&](const Row& row) {
        result.emplace_back(row.get<std::int64_t>(0), row.get<std::optional<std::int64_t>>(1),
                            row.get<std::optional<double>>(2));
      });
      return result;
    });
  }

  void expectSameAsFullRun(const std::string& step) {
    SCOPED_TRACE(step);
    // Set before every comparison and on full_ alone, so that index looks at all its photos while
    // incremental_ works from what changed.
    full_.database().write([](Connection& c) { c.execute("UPDATE duplicate_detection SET fullRunDue = 1"); });
    EXPECT_EQ(incremental_.detectDuplicates(), full_.detectDuplicates());
    EXPECT_EQ(marks(incremental_), marks(full_));
  }

  AssetIndex incremental_{PelvaroDatabase::inMemory()};
  AssetIndex full_{PelvaroDatabase::inMemory()};
};

TEST_F(IncrementalDuplicatesTests, MarksWhatChangedAsARunOverAllWould) {
  // A step can alter the marks of photos it does not touch. Deleting photo 1, for instance, leaves
  // 2, 3 and 4 without their primary, and all three have to be placed again although none of their
  // rows was edited.
  const struct {
    const char* name;
    std::vector<const char*> steps;  // each followed by a run
  } cases[] = {
      {"a copy added in another source",
       {"INSERT INTO assets (sourceID, remoteID, capturedAt, pixelWidth, pixelHeight) "
        "VALUES (2, 'n', '2024-05-01 13:00:07.000', 4000, 3000)"}},
      {"a content twin added", {"INSERT INTO assets (sourceID, remoteID, contentHash) VALUES (2, 'n', 'h1')"}},
      {"a primary's capture time changed", {"UPDATE assets SET capturedAt = '2024-05-01 12:00:08.000' WHERE id = 1"}},
      {"a copy's size changed", {"UPDATE assets SET pixelWidth = 10 WHERE id = 4"}},
      {"the first of a content group changed its hash", {"UPDATE assets SET contentHash = 'h9' WHERE id = 2"}},
      {"the first of undated twins lost its hash", {"UPDATE assets SET contentHash = NULL WHERE id = 7"}},
      {"a primary removed", {"DELETE FROM assets WHERE id = 1"}},
      {"a copy removed, then added back",
       {"DELETE FROM assets WHERE id = 6",
        "INSERT INTO assets (sourceID, remoteID, capturedAt, pixelWidth, pixelHeight) "
        "VALUES (2, 'n', '2024-05-02 08:45:00.000', 480, 640)"}},
      {"a source removed", {"DELETE FROM sources WHERE id = 1"}},
      {"down to one source, then a second again",
       {"DELETE FROM sources WHERE id IN (1, 3)",
        "INSERT INTO sources (id, kind, displayName) VALUES (4, 'oneDrive', 'O');"
        "INSERT INTO assets (sourceID, remoteID, capturedAt, pixelWidth, pixelHeight) "
        "VALUES (4, 'n', '2024-05-02 08:00:00.000', 640, 480)"}},
      {"one source only, content twins come and go",
       {"DELETE FROM sources WHERE id IN (2, 3)",
        "INSERT INTO assets (sourceID, remoteID, contentHash) VALUES (1, 'n', 'h2')",
        "DELETE FROM assets WHERE id = 7"}},
      {"a copy put in an album, then taken out",
       {"INSERT INTO album_assets (albumID, assetID, addedAt) VALUES (1, 4, '2024-01-01 00:00:00.000')",
        "DELETE FROM albums"}},
      {"a face of a copy assigned, then the face removed",
       {"INSERT INTO faces (id, assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding) "
        "VALUES (1, 6, 0, 0, 0, 0, 0, x'');"
        "INSERT INTO face_assignments (faceID, personID, origin) VALUES (1, 1, 'rejected')",
        "DELETE FROM faces"}},
      {"a copy gets a place", {"UPDATE assets SET latitude = 1, longitude = 2 WHERE id = 6"}},
      {"a primary loses its place, then regains it from its copy",
       {"UPDATE assets SET latitude = NULL, longitude = NULL WHERE id = 1"}},
      {"a mark written elsewhere", {"UPDATE assets SET duplicateOf = 5 WHERE id = 9"}},
      {"nothing changed", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpLibrary();
    for (const auto* step : c.steps) {
      run(step);
      expectSameAsFullRun(step);
    }
    // Albums and persons belong to no source, and the next case inserts them again under id 1, so
    // they have to go too.
    run("DELETE FROM sources; DELETE FROM albums; DELETE FROM persons");
    // Deleting everything is itself a change to be followed, and this run leaves no old marks for
    // the next case.
    expectSameAsFullRun("emptied");
  }
}

// A chain in one bucket (640 x 480, on the quarter hour): the Photos library's
// 20, 22, 24, 26 and 28 are 27.5 hours apart, each Dropbox photo 21, 23, 25 and
// 27 comes 13.5 hours after one of them and so lies exactly 14 hours before
// the next. Each Dropbox photo is a copy of the one before it; a change at one
// end (an earlier primary taken, or gone) moves every copy along to the next,
// over more than a day. The capture times are stored in every form a date's
// text may take.
constexpr const char* kChain = R"sql(
  INSERT INTO assets (id, sourceID, remoteID, capturedAt, pixelWidth, pixelHeight)
  VALUES (20, 1, 'c20', '2024-06-01', 640, 480),
         (21, 2, 'c21', '2024-06-01T13:30:00', 480, 640),
         (22, 1, 'c22', '2024-06-02 03:30:00.000', 640, 480),
         (23, 2, 'c23', '2024-06-02 17:00:00', 640, 480),
         (24, 1, 'c24', '2024-06-03T07:00:00.250', 640, 480),
         (25, 2, 'c25', '2024-06-03 20:30:00.5', 640, 480),
         (26, 1, 'c26', '2024-06-04 10:30:00.000', 640, 480),
         (27, 2, 'c27', '2024-06-05', 640, 480),
         (28, 1, 'c28', '2024-06-05T14:00:00.000', 640, 480);
)sql";

TEST_F(IncrementalDuplicatesTests, AChangeMovesCopiesAlongAChainAsARunOverAllWould) {
  // Photo 30 shares its exact capture time with 20, so it claims the one Dropbox place there and
  // pushes 21 on to 22, even before an album makes 30 the primary.
  const char* const kEarlierPrimary =
      "INSERT INTO assets (id, sourceID, remoteID, capturedAt, pixelWidth, pixelHeight) "
      "VALUES (30, 2, 'c30', '2024-06-01 00:00:00.000', 640, 480)";
  // Two cases concern the ends of the searched time span. 14:00 less 14 hours is midnight, yet the
  // text '2024-07-01' sorts before '2024-07-01 00:00:00.000', so a full timestamp as lower bound
  // would miss it. 10:00 on the last day of 9999 plus 14 hours falls in the year 10000, beyond
  // SQLite's date functions, and the photo at 20:00 must still be found.
  const struct {
    const char* name;
    std::vector<const char*> steps;  // each followed by a run
  } cases[] = {
      {"a photo at the start of the chain put in an album, then taken out",
       {kEarlierPrimary, "INSERT INTO album_assets (albumID, assetID, addedAt) VALUES (1, 30, '2024-01-01')",
        "DELETE FROM album_assets"}},
      {"the first primary removed, then added back",
       {"DELETE FROM assets WHERE id = 20",
        "INSERT INTO assets (sourceID, remoteID, capturedAt, pixelWidth, pixelHeight) "
        "VALUES (1, 'n', '2024-06-01 00:00:00.000', 640, 480)"}},
      {"the last primary removed, then the first",
       {"DELETE FROM assets WHERE id = 28", "DELETE FROM assets WHERE id = 20"}},
      {"a primary moved out of the chain and back",
       {"UPDATE assets SET capturedAt = '2025-06-01 00:00:00.000' WHERE id = 22",
        "UPDATE assets SET capturedAt = '2024-06-02T03:30:00' WHERE id = 22"}},
      {"a copy moved to the other end of the chain", {"UPDATE assets SET capturedAt = '2024-06-06' WHERE id = 21"}},
      {"the last primary a quarter hour further than 14 hours",
       {"UPDATE assets SET capturedAt = '2024-06-05 14:15:00.000' WHERE id = 28"}},
      {"a copy added exactly 14 hours after a primary stored as a bare day",
       {"INSERT INTO assets (sourceID, remoteID, capturedAt, pixelWidth, pixelHeight) "
        "VALUES (1, 'm1', '2024-07-01', 800, 600)",
        "INSERT INTO assets (sourceID, remoteID, capturedAt, pixelWidth, pixelHeight) "
        "VALUES (2, 'm2', '2024-07-01 14:00:00.000', 800, 600)"}},
      {"a primary added 10 hours before a copy at the end of the year 9999",
       {"INSERT INTO assets (sourceID, remoteID, capturedAt, pixelWidth, pixelHeight) "
        "VALUES (2, 'm2', '9999-12-31 20:00:00.000', 800, 600)",
        "INSERT INTO assets (sourceID, remoteID, capturedAt, pixelWidth, pixelHeight) "
        "VALUES (1, 'm1', '9999-12-31 10:00:00.000', 800, 600)"}},
      {"a copy made the first of content twins in its source",
       {"UPDATE assets SET contentHash = 'h3' WHERE id IN (23, 27)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpLibrary();
    run(kChain);
    expectSameAsFullRun("chain");
    for (const auto* step : c.steps) {
      run(step);
      expectSameAsFullRun(step);
    }
    run("DELETE FROM sources; DELETE FROM albums; DELETE FROM persons");
    expectSameAsFullRun("emptied");
  }
}

// The chain's copies do move: without it the cases above would show nothing.
TEST_F(IncrementalDuplicatesTests, AnOrganizedPhotoAtTheStartOfAChainMovesItsFarEnd) {
  SetUpLibrary();
  run(kChain);
  incremental_.detectDuplicates();
  // Reads incremental_ alone; full_ gets the same edits but is not run in this test.
  const auto markOf = [&](std::int64_t id) { return incremental_.asset(id)->duplicateOf; };
  // The starting point: 27 is nearer to 26, at 13.5 hours, than to 28, at 14.
  EXPECT_EQ(markOf(27), 26);
  run("INSERT INTO assets (id, sourceID, remoteID, capturedAt, pixelWidth, pixelHeight) "
      "VALUES (30, 2, 'c30', '2024-06-01 00:00:00.000', 640, 480);"
      "INSERT INTO album_assets (albumID, assetID, addedAt) VALUES (1, 30, '2024-01-01')");
  incremental_.detectDuplicates();
  // In an album, 30 outranks the library's 20, which becomes its copy. 21 is from Dropbox like 30
  // and cannot join it, so it moves to 22. That displaces 23 to 24, 25 to 26 and finally 27 to 28.
  EXPECT_EQ(markOf(20), 30);
  EXPECT_EQ(markOf(21), 22);
  EXPECT_EQ(markOf(27), 28) << "four days from the change";
}

TEST_F(IncrementalDuplicatesTests, ARerunAfterNothingChangedReadsNoPhotoAndWritesNothing) {
  SetUpLibrary();
  testing::StatementLog log(incremental_.database());
  // The five are 2, 3 and 4 under photo 1, 6 under 5, and 8 under 7. The number has to be right
  // without reading the photos, as the loop below verifies.
  EXPECT_EQ(incremental_.detectDuplicates(), 5);
  for (const auto& sql : log.statements()) {
    EXPECT_EQ(sql.find("FROM assets"), std::string::npos) << sql;
    EXPECT_FALSE(sql.starts_with("UPDATE") || sql.starts_with("INSERT") || sql.starts_with("DELETE")) << sql;
  }
}

// A change looks up the photos of its groups through the indexes, not by
// walking the whole table for each.
TEST_F(IncrementalDuplicatesTests, GroupsAreLookedUpThroughIndexes) {
  SetUpLibrary();
  testing::StatementLog log(incremental_.database());
  // Photo 2 has a content hash as well as a time and size, so this one edit calls for a lookup of
  // each kind.
  run("UPDATE assets SET pixelWidth = 10 WHERE id = 2");
  incremental_.detectDuplicates();
  int lookups = 0;
  // Taken before the loop, because the queries inside it run on the same database and could add to
  // the log.
  const auto statements = log.statements();
  for (const auto& sql : statements) {
    // Keeps the statements that fetch photos by a condition; the rest of what a run executes is
    // not judged here.
    if (!sql.starts_with("SELECT id") || sql.find(" WHERE ") == std::string::npos) continue;
    ++lookups;
    const auto plan = incremental_.database().read([&](Connection& c) {
      std::string text;
      sqlite3_stmt* statement = nullptr;
      // Explaining a query does not execute it, so its parameters need no values. If preparing
      // fails, statement stays null, the loop ends at once and the empty plan fails the check
      // below.
      sqlite3_prepare_v2(c.handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr);
      while (sqlite3_step(statement) == SQLITE_ROW)
        text += reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)) + std::string("\n");
      // Must happen before the read ends, as an unfinished statement would stay open on the
      // connection.
      sqlite3_finalize(statement);
      return text;
    });
    // Every column of the index narrows the search, not just its first.
    EXPECT_TRUE(plan.find("INDEX assets_duplicate_contents (sourceID=? AND <expr>=?)") != std::string::npos ||
                plan.find("USING INDEX assets_duplicate_moments (pixelWidth=? AND pixelHeight=? AND <expr>=? AND "
                          "capturedAt>? AND capturedAt<?)") != std::string::npos ||
                plan.find("USING INTEGER PRIMARY KEY") != std::string::npos)
        << sql << "\n"
        << plan;
  }
  // Without this the test would pass if the filter matched no statement and no plan was looked at.
  EXPECT_GE(lookups, 3) << "by id, by content hash and by moment";
}

}  // namespace
}  // namespace pelvaro
