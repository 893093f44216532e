/*
 * Checks how photos that look alike and were taken close together are grouped into series. A
 * thumbnail is reduced to a 64-bit hash, candidates are compared by time and hash, and the members
 * of a series point through similarTo at its best photo, which itself points nowhere. The first
 * tests work on plain values, the fixture tests on an in-memory index with a thumbnail cache, and
 * the record tests on a database file that is closed and reopened. Statement logs show when the
 * grouping reads or writes nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <map>

#include "ImageFixtures.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/PhotoSimilarity.h"
#include "Platform/ImageServices.h"
#include "SharedFixtures.h"
#include "StatementLog.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using Candidate = PhotoSimilarity::Candidate;
using Entries = std::map<std::int64_t, std::int64_t>;

// This is 2023-11-14 22:13:20 UTC, the same moment as the first capture time in the SQL of the
// record tests.
constexpr Date kStart = dateFromMilliseconds(1'700'000'000'000);

// Turns the result into an ordered map from member to best photo, so that a comparison does not
// depend on the order in which series returns its pairs.
Entries sortedSeries(const std::vector<Candidate>& candidates) {
  const auto found = PhotoSimilarity::series(candidates);
  return Entries(found.begin(), found.end());
}

// A 64 x 64 grey picture whose pixel (x, y) is `shade(x, y)`, as a JPEG file.
template <class Shade>
std::vector<std::uint8_t> picture(Shade shade) {
  Bitmap bitmap{64, 64, 1, std::vector<std::uint8_t>(64 * 64)};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) bitmap.pixels[static_cast<std::size_t>(y * 64 + x)] = shade(x, y);
  return *ImageServices::encodeJPEG(bitmap, 0.95);
}

TEST(PhotoSimilarityTests, DifferenceHashOfDrawnPictures) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::uint64_t hash;
  };
  // A bit is set where a pixel of the shrunken picture is brighter than its left neighbour.
  // Falling or equal brightness leaves it clear, which is why the uniform picture hashes to 0. A
  // row gives eight bits, so the top 8 of 64 pixel lines fill one byte. The brightest shade, 20 +
  // 3 * 63 = 209, still fits in a byte.
  const std::vector<Case> cases{
      {"bright left, dark right", picture([](int x, int) { return x < 32 ? 230 : 20; }), 0},
      {"brighter to the right in every row", picture([](int x, int) { return 20 + 3 * x; }), ~std::uint64_t{0}},
      {"uniform grey", picture([](int, int) { return 128; }), 0},
      // Rows are read from the top, the first row into the highest byte.
      {"only the top row brightens", picture([](int x, int y) { return y < 8 ? 20 + 3 * x : 128; }),
       0xFF00'0000'0000'0000},
  };
  for (const auto& c : cases) EXPECT_EQ(PhotoSimilarity::perceptualHash(c.data), c.hash) << c.name;

  const std::vector<std::uint8_t> noImage{'n', 'o', ' ', 'j', 'p', 'e', 'g'};
  // A picture that cannot be decoded gives no hash rather than 0, because 0 is the valid hash of a
  // uniform one.
  EXPECT_EQ(PhotoSimilarity::perceptualHash(noImage), std::nullopt);
  EXPECT_EQ(PhotoSimilarity::perceptualHash(testing::readFile(testing::fixturePhoto("truncated.jpg"))), std::nullopt);
}

TEST(PhotoSimilarityTests, DistanceCountsDifferingBits) {
  EXPECT_EQ(PhotoSimilarity::distance(0, 0), 0);
  EXPECT_EQ(PhotoSimilarity::distance(0, ~std::uint64_t{0}), 64);
  // 1011 and 0001 differ in 1010, which has two bits set.
  EXPECT_EQ(PhotoSimilarity::distance(0b1011, 0b0001), 2);
  EXPECT_EQ(PhotoSimilarity::distance(std::uint64_t{1} << 63, 0), 1);
}

// A candidate taken `seconds` after the start.
Candidate at(std::int64_t id, double seconds, std::uint64_t hash = 0, std::int64_t pixels = 0, bool organized = false) {
  // Times are cut to whole milliseconds, so 15.001 s becomes 15001 ms, just over the limit. The
  // hash keeps its bits but becomes signed, the form in which the database column holds it: all
  // bits set is stored as -1.
  return {id, kStart + std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)),
          std::bit_cast<std::int64_t>(hash), pixels, organized};
}

// `bits` low bits set: a hash that far from 0.
std::uint64_t bits(int count) { return count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1; }

TEST(PhotoSimilarityTests, SeriesByTimeAndHash) {
  std::vector<Candidate> every14s;
  for (int i = 0; i < 11; ++i) every14s.push_back(at(i + 1, 14 * i));  // 0 … 140 s
  struct Case {
    const char* name;
    std::vector<Candidate> candidates;
    Entries expected;
  };
  // The first case is given out of order, so series must sort by time itself. At 14 s steps photo
  // 9 is 112 s after photo 1 and still belongs, photo 10 at 126 s does not and starts a series
  // that photo 11 joins. In the case of the last member, the hashes of 1 and 2 differ in 20 bits
  // and those of 2 and 3 in 4, so photo 1 stays alone. The best photo is chosen by organized, then
  // pixels, then earlier time, then smaller id.
  const std::vector<Case> cases{
      {"10 s apart, equal hashes", {at(4, 30), at(1, 0), at(3, 20), at(2, 10)}, {{2, 1}, {3, 1}, {4, 1}}},
      {"every 14 s: the span ends the series at 112 s",
       every14s,
       {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {11, 10}}},
      {"a gap of exactly 15 s joins", {at(1, 0), at(2, 15)}, {{2, 1}}},
      {"15.001 s does not", {at(1, 0), at(2, 15.001)}, {}},
      {"a distance of 12 joins", {at(1, 0, 0), at(2, 1, bits(12))}, {{2, 1}}},
      {"13 does not", {at(1, 0, 0), at(2, 1, bits(13))}, {}},
      {"compared with the last member, not the first",
       {at(1, 0, 0), at(2, 5, bits(20)), at(3, 10, bits(24))},
       {{3, 2}}},
      {"more pixels are best", {at(1, 0, 0, 12'000'000), at(2, 1, 0, 24'000'000)}, {{1, 2}}},
      {"organized beats pixels", {at(1, 0, 0, 12'000'000, true), at(2, 1, 0, 24'000'000)}, {{2, 1}}},
      {"alike: the earlier is best", {at(2, 0, 0, 100), at(1, 1, 0, 100)}, {{1, 2}}},
      {"same time: the smaller id is best", {at(7, 0, 0, 100), at(5, 0, 0, 100)}, {{7, 5}}},
      {"nothing to group", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sortedSeries(c.candidates), c.expected) << c.name;
}

class PhotoSimilarityIndexTests : public ::testing::Test {
 protected:
  void SetUp() override { source_ = *index_.addSource(SourceKind::localFolder, "Fotos", "/fotos", std::nullopt).id; }

  // A thumbnailed photo taken `seconds` after the start.
  std::int64_t add(const std::string& remoteID, std::optional<double> seconds, std::int64_t width = 100,
                   std::int64_t height = 100) {
    // The photo gets no hash here; a test sets one by SQL or lets hashMissing compute it. Without
    // `seconds` the capture time stays empty, which keeps the photo out of series.
    return index_.database().write([&](Connection& c) {
      std::optional<Date> capturedAt;
      if (seconds) capturedAt = kStart + std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000));
      Asset asset = Asset::make(source_, remoteID, remoteID, capturedAt);
      asset.state = AnalysisState::thumbnailed;
      asset.pixelWidth = width;
      asset.pixelHeight = height;
      asset.insert(c);
      return *asset.id;
    });
  }
  void sql(const std::string& statement, const Arguments& arguments = {}) {
    index_.database().write([&](Connection& c) { c.execute(statement, arguments); });
  }
  // Empty both for the best photo of a series and for a photo in no series. The id must exist, as
  // the asset is dereferenced unchecked.
  std::optional<std::int64_t> similarTo(std::int64_t id) { return index_.asset(id)->similarTo; }
  std::int64_t regroup() { return PhotoSimilarity::regroup(index_.database()); }

  // The grid thumbnail of a shared fixture photo, stored under `id`.
  void storeThumbnail(const std::string& photo, std::int64_t id) {
    const auto bitmap =
        ImageServices::thumbnail(testing::fixturePhoto(photo), 256, ThumbnailOrigin::storedPreviewIfPresent);
    // A failed ASSERT leaves this helper but not the test that called it, which runs on without
    // the thumbnail.
    ASSERT_TRUE(bitmap) << photo;
    cache_.store(*ImageServices::encodeJPEG(*bitmap, 0.8), id);
  }

  // The cache's path is built from dir_, so dir_ has to be declared first; it is then also
  // destroyed last.
  testing::TemporaryDirectory dir_;
  ThumbnailCache cache_{dir_ / "Thumbnails"};
  AssetIndex index_{PelvaroDatabase::inMemory()};
  std::int64_t source_ = 0;
};

TEST_F(PhotoSimilarityIndexTests, RegroupLeavesOutCopiesHiddenAndUndatedPhotos) {
  // All six photos lie within 8 s and get the same hash, so only being hidden, a copy or undated
  // can keep one out.
  const auto a = add("a", 0), b = add("b", 5), hidden = add("hidden", 6), copy = add("copy", 7),
             undated = add("undated", std::nullopt), c = add("c", 8);
  sql("UPDATE assets SET perceptualHash = 0");
  sql("UPDATE assets SET hidden = 1 WHERE id = ?", {hidden});
  sql("UPDATE assets SET duplicateOf = ? WHERE id = ?", {a, copy});
  // Former series marks that no longer hold.
  for (const auto id : {hidden, copy, undated}) sql("UPDATE assets SET similarTo = ? WHERE id = ?", {c, id});

  // The result counts the photos that point at a best one, here b and c, and not a itself.
  EXPECT_EQ(regroup(), 2);
  EXPECT_EQ(similarTo(a), std::nullopt);
  EXPECT_EQ(similarTo(b), a);
  EXPECT_EQ(similarTo(c), a);
  for (const auto id : {hidden, copy, undated}) EXPECT_EQ(similarTo(id), std::nullopt) << id;

  testing::StatementLog log(index_.database());
  // The count is still returned when there is nothing to do.
  EXPECT_EQ(regroup(), 2);
  EXPECT_EQ(log.count("UPDATE"), 0) << "nothing changed, nothing written";
}

TEST_F(PhotoSimilarityIndexTests, AnOrganizedPhotoBecomesBest) {
  // The two pairs are 95 s apart and therefore form separate series. a has 12,000,000 pixels
  // against 3,000,000 for b, and face is earlier than named, so without the album and the name tag
  // the other photo of each pair would be best.
  const auto a = add("a", 0, 4000, 3000), b = add("b", 5, 2000, 1500), face = add("face", 100),
             named = add("named", 101);
  sql("UPDATE assets SET perceptualHash = -1");
  const auto album = index_.createAlbum(AlbumKind::category, "Urlaub");
  index_.addToAlbum({b}, album);
  const auto faceID = index_.tagPerson("Ada", named);
  ASSERT_GT(faceID, 0);
  EXPECT_EQ(regroup(), 2);
  EXPECT_EQ(similarTo(a), b);
  EXPECT_EQ(similarTo(face), named);
}

// Grid thumbnails of real photos: the three orientation variants of one portrait
// look alike once turned upright; the other portraits do not.
TEST_F(PhotoSimilarityIndexTests, HashesThumbnailsOfRealPhotosIntoSeries) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  // The photos lie at most 4 s apart and 16 s in all, so time separates none of them and the hash
  // decides.
  const auto hopper3 = add("hopper3", 0), hopper6 = add("hopper6", 4), hopper8 = add("hopper8", 8),
             curie = add("curie", 10), header = add("header", 12), missing = add("missing", 14),
             pending = add("pending", 16);
  storeThumbnail("hopper_orientation_3.jpg", hopper3);
  storeThumbnail("hopper_orientation_6.jpg", hopper6);
  storeThumbnail("hopper_orientation_8.jpg", hopper8);
  storeThumbnail("curie_portrait_md.jpg", curie);
  storeThumbnail("curie_header_md.jpg", header);
  storeThumbnail("coffee.png", pending);
  sql("UPDATE assets SET state = 'pending' WHERE id = ?", {pending});

  EXPECT_EQ(PhotoSimilarity::hashMissing(cache_, index_.database()), 2);
  EXPECT_EQ(similarTo(hopper3), std::nullopt);
  EXPECT_EQ(similarTo(hopper6), hopper3);
  EXPECT_EQ(similarTo(hopper8), hopper3);
  for (const auto id : {curie, header, missing, pending}) EXPECT_EQ(similarTo(id), std::nullopt) << id;
  EXPECT_EQ(index_.asset(missing)->perceptualHash, std::nullopt) << "no thumbnail, no hash, no error";
  EXPECT_EQ(index_.asset(pending)->perceptualHash, std::nullopt) << "not thumbnailed yet";
  const auto hash = [&](std::int64_t id) { return static_cast<std::uint64_t>(*index_.asset(id)->perceptualHash); };
  EXPECT_LE(PhotoSimilarity::distance(hash(hopper3), hash(hopper6)), PhotoSimilarity::maxDistance);
  // These two follow each other in time, and a photo is compared with the last member, so this
  // distance is what keeps curie out of the series.
  EXPECT_GT(PhotoSimilarity::distance(hash(hopper8), hash(curie)), PhotoSimilarity::maxDistance);

  {
    testing::StatementLog log(index_.database());
    EXPECT_EQ(PhotoSimilarity::hashMissing(cache_, index_.database()), 2);
    EXPECT_EQ(log.count("UPDATE"), 0) << "a second run is stable";
  }

  // The best photo leaves the series: the next one takes its place.
  index_.setHidden({hopper3}, true);
  // hopper6 is now the earliest of two photos of equal size, so hopper8 alone points at a best
  // photo.
  EXPECT_EQ(regroup(), 1);
  EXPECT_EQ(similarTo(hopper6), std::nullopt);
  EXPECT_EQ(similarTo(hopper8), hopper6);
  // A changed file loses its hash and leaves the series until it is hashed again.
  sql("UPDATE assets SET perceptualHash = NULL WHERE id = ?", {hopper8});
  // hopper6 is left by itself, and a single photo is no series.
  EXPECT_EQ(regroup(), 0);
  EXPECT_EQ(similarTo(hopper8), std::nullopt);
}

TEST_F(PhotoSimilarityIndexTests, HashMissingWithAMemoRegroupsOnlyAfterWritesToWhatSeriesAreMadeOf) {
  const auto first = add("a", 0);
  const auto second = add("b", 5);
  sql("UPDATE assets SET perceptualHash = 7");
  PhotoSimilarity::RegroupMemo memo;
  // Runs hashMissing once and returns how often the grouping read its candidates, recognized by
  // the first columns of that SELECT. Both photos already have a hash, so no hashing is needed,
  // and the memo carries what is known from one call to the next.
  const auto regroupReads = [&] {
    testing::StatementLog log(index_.database());
    PhotoSimilarity::hashMissing(cache_, index_.database(), &memo);
    return log.count("SELECT id, capturedAt, perceptualHash");
  };
  EXPECT_EQ(regroupReads(), 1);
  EXPECT_EQ(similarTo(second), first);
  EXPECT_EQ(regroupReads(), 0) << "its own write of the series leaves them current";
  sql("UPDATE sources SET syncCursor = 'local:1'");
  EXPECT_EQ(regroupReads(), 0) << "the sources are not read";

  // Any write to the photos, even to the series themselves: they are made again.
  sql("UPDATE assets SET similarTo = NULL");
  EXPECT_EQ(regroupReads(), 1);
  EXPECT_EQ(similarTo(second), first);
  index_.setHidden({first}, true);
  EXPECT_EQ(regroupReads(), 1);
  // With its only partner hidden, the second photo must lose its mark as well.
  EXPECT_EQ(similarTo(second), std::nullopt);
}

// The series' record of being current lives in the index: a new process (a
// reopen) regroups only after a write to what series are made of, and an index
// from an older version or a restored backup starts due.
TEST(PhotoSimilarityRecordTests, RegroupIsLeftOutAcrossAReopenUntilSomethingSeriesAreMadeOfIsWritten) {
  using Change = std::function<void(Database&)>;
  const auto sqlChange = [](std::string statement) -> Change {
    // The statement is captured by value because the change runs long after this call has
    // returned. A script is used since the album case holds two statements.
    return [statement](Database& db) { db.write([&](Connection& c) { c.executeScript(statement); }); };
  };
  struct Case {
    std::string name;
    Change change;
    int regroups;
  };
  // What counts is a changed value in what series are made of, not the mere writing of a column:
  // setting capturedAt and hidden to themselves leaves the series current. A cleared similarTo
  // does make them due, or the marks would stay lost.
  const std::vector<Case> cases{
      {"nothing written", [](Database&) {}, 0},
      {"a hash", sqlChange("UPDATE assets SET perceptualHash = 1 WHERE id = 2"), 1},
      {"a capture time", sqlChange("UPDATE assets SET capturedAt = '2024-01-01 00:00:00.000' WHERE id = 3"), 1},
      {"hidden", sqlChange("UPDATE assets SET hidden = 1 WHERE id = 1"), 1},
      {"a series mark written elsewhere", sqlChange("UPDATE assets SET similarTo = NULL"), 1},
      {"a photo deleted", sqlChange("DELETE FROM assets WHERE id = 3"), 1},
      {"a photo added to an album",
       sqlChange("INSERT INTO albums (id, name, createdAt) VALUES (1, 'A', '2024-01-01 00:00:00.000');"
                 "INSERT INTO album_assets (albumID, assetID, addedAt) VALUES (1, 2, '2024-01-01 00:00:00.000')"),
       1},
      {"the same values written again", sqlChange("UPDATE assets SET capturedAt = capturedAt, hidden = hidden"), 0},
      {"another column", sqlChange("UPDATE assets SET state = 'facesDone', path = 'x'"), 0},
      {"another table", sqlChange("UPDATE sources SET syncCursor = 'local:1'"), 0},
      {"a restored backup", [](Database& db) { PhotoSimilarity::requireRegroup(db); }, 1},
  };
  for (const auto& c : cases) {
    testing::TemporaryDirectory dir;
    const auto file = dir / "Index.sqlite";
    {
      // The block closes this database before the file is opened again, so whether the series are
      // current can be known only from the file.
      DatabaseQueue db(file);
      PelvaroDatabase::migrator().migrate(db);
      db.write([](Connection& w) {
        w.executeScript(R"sql(
          INSERT INTO sources (id, kind, displayName) VALUES (1, 'localFolder', 'Fotos');
          INSERT INTO assets (id, sourceID, remoteID, capturedAt, perceptualHash, state) VALUES
            (1, 1, 'a', '2023-11-14 22:13:20.000', 0, 'thumbnailed'),
            (2, 1, 'b', '2023-11-14 22:13:25.000', 0, 'thumbnailed'),
            (3, 1, 'c', '2023-11-14 22:13:28.000', 0, 'thumbnailed');
        )sql");
      });
      // Photos 2 and 3 follow 1 by 5 and 8 s with equal hashes. The change has to come after this
      // grouping, which leaves the series current.
      EXPECT_EQ(PhotoSimilarity::regroup(db), 2) << c.name;
      c.change(db);
    }
    // One connection, so that the log sees the regrouping's read.
    DatabaseQueue db(file);
    PelvaroDatabase::migrator().migrate(db);
    // Works out the expected series directly from the changed rows. Pixels can be 0 throughout
    // because the rows have no sizes, and photo 2 is the one a case puts into an album.
    const auto expected = db.read([](Connection& r) {
      return PhotoSimilarity::series(r.fetchAll<Candidate>(
          "SELECT id, capturedAt, perceptualHash, 0 AS pixels, id = 2 AND EXISTS (SELECT 1 FROM album_assets) AS "
          "organized FROM assets WHERE hidden = 0 AND perceptualHash IS NOT NULL AND capturedAt IS NOT NULL"));
    });
    {
      // Opened after the query above, which begins with the same columns and would otherwise be
      // counted as a read of the grouping.
      testing::StatementLog log(db);
      // The count must be right even where the candidates are not read again.
      EXPECT_EQ(PhotoSimilarity::regroup(db), static_cast<std::int64_t>(expected.size())) << c.name;
      EXPECT_EQ(log.count("SELECT id, capturedAt, perceptualHash"), c.regroups) << c.name;
    }
    testing::StatementLog log(db);
    PhotoSimilarity::regroup(db);
    EXPECT_EQ(log.count("SELECT id, capturedAt, perceptualHash"), 0) << c.name << ": its own writes leave it current";
  }
}

TEST(PhotoSimilarityRecordTests, AnIndexFromAnOlderVersionRegroupsOnce) {
  testing::TemporaryDirectory dir;
  const auto file = dir / "Index.sqlite";
  {
    DatabasePool old(file);
    PelvaroDatabase::migrator().migrate(old, "v15");
    // Stops at an earlier schema, so that the rows are already there when the later migrations
    // run.
    old.write([](Connection& c) {
      c.executeScript(R"sql(
        INSERT INTO sources (id, kind, displayName) VALUES (1, 'localFolder', 'Fotos');
        INSERT INTO assets (id, sourceID, remoteID, capturedAt, perceptualHash, state, similarTo) VALUES
          (1, 1, 'a', '2023-11-14 22:13:20.000', 0, 'thumbnailed', NULL),
          (2, 1, 'b', '2023-11-14 22:13:25.000', 0, 'thumbnailed', NULL),
          (3, 1, 'c', '2023-11-14 23:13:25.000', 0, 'thumbnailed', 1);
      )sql");
    });
  }
  DatabaseQueue db(file);
  PelvaroDatabase::migrator().migrate(db);
  // Both marks are wrong beforehand: photo 2 has none though it follows photo 1 by 5 s, and photo
  // 3 points at 1 although it was taken an hour later. One grouping has to set the first and clear
  // the second.
  EXPECT_EQ(PhotoSimilarity::regroup(db), 1);
  EXPECT_EQ(db.read([](Connection& c) {
    return c.fetchAll<std::optional<std::int64_t>>("SELECT similarTo FROM assets ORDER BY id");
  }),
            (std::vector<std::optional<std::int64_t>>{std::nullopt, 1, std::nullopt}));
  testing::StatementLog log(db);
  EXPECT_EQ(PhotoSimilarity::regroup(db), 1);
  EXPECT_EQ(log.count("SELECT id, capturedAt, perceptualHash"), 0);
}

TEST_F(PhotoSimilarityIndexTests, HashMissingWorksThroughMoreThanOneBatch) {
  // A full batch and 30 more, so one pass cannot reach them all.
  const int count = PhotoSimilarity::batchSize + 30;
  const auto data = picture([](int x, int) { return 20 + 3 * x; });
  index_.database().write([&](Connection& c) {
    for (int i = 0; i < count; ++i) {
      // The photos are an hour apart, so despite equal hashes they form no series and hashMissing
      // returns 0.
      Asset asset = Asset::make(source_, "p" + std::to_string(i), std::nullopt, kStart + std::chrono::hours(i));
      // Photos in either state are to be hashed, those already past the thumbnail step included.
      asset.state = i % 2 ? AnalysisState::thumbnailed : AnalysisState::facesDone;
      asset.insert(c);
      // insert has filled in the id by now. Photos without a thumbnail are spread over the
      // batches, so the work has to move on past rows that stay without a hash.
      if (i % 7 != 0) cache_.store(data, *asset.id);
    }
  });
  EXPECT_EQ(PhotoSimilarity::hashMissing(cache_, index_.database()), 0);
  const auto hashed = index_.database().read(
      [](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets WHERE perceptualHash = -1"); });
  // The picture brightens to the right throughout, so its hash has all bits set and reads as -1.
  // The photos left out are 0, 7, 14 and so on, count / 7 rounded up: of 130 photos (130 + 6) / 7
  // = 19 would be missing and 111 hashed.
  EXPECT_EQ(hashed, count - (count + 6) / 7);
}

}  // namespace
}  // namespace pelvaro
