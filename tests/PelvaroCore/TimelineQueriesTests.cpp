/*
 * Runs the timeline, sidebar, map and detail queries against one small index whose rows are chosen
 * so that each rule changes some result. The fixture writes the rows anew for every test, and
 * expected values are given as ids from its table. Timelines run from the newest date to the
 * oldest, equal dates by descending id, undated photos last; a gallery keeps its own order
 * instead. Further tests compare two ways to the same result: a partial refresh with a new read,
 * and the newest photos with the head of the whole timeline.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string_view>

#include "Dates.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "StatementLog.h"

namespace pelvaro {
namespace {

using testing::at;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Ids = std::vector<std::int64_t>;

// One small index that holds every case the queries tell apart:
//
//   id src  captured          state        hidden copyOf similarTo location
//    1 S1   05-10 12:00       thumbnailed         -      -         Berlin
//    2 S1   05-10 12:00       pending             -      -         (0, 0)
//    3 S1   05-11 08:00       facesDone    yes    -      -         Munich
//    4 S2   05-10 12:00       thumbnailed         1      -         Berlin
//    5 S1   undated           pending             -      -
//    6 S1   undated           thumbnailed         -      -
//    7 S1   05-12 09:00       thumbnailed         -      -         (0, 5)
//    8 S1   05-12 09:01       thumbnailed         -      7
//    9 S1   05-12 09:02       thumbnailed  yes    -      7
//   10 S2   05-09 18:00       failed              -      3
//   11 S2   05-08 10:00       pending             -      -         Berlin
//   12 S2   05-10 12:00       thumbnailed  yes    1      -
//
// Sources S1 "Bilder" (1), S2 "Dropbox" (2) and an empty S3 "Leer" (3).
// Category "Reise" (1) holds 1, 3, 4; gallery "Auswahl" (2) holds 6, 3, 1 in
// this order; category "leer" (3) is empty. Person "Anna" (1) is tagged by hand
// on 1 (twice), 3 and 4, suggested on 7 and rejected on 2; "bert" (2) is only
// suggested, on the hidden 9; a person without name (3) is tagged on 6.
class TimelineQueriesTests : public ::testing::Test {
 protected:
  static constexpr std::int64_t kAnna = 1, kBert = 2, kNameless = 3;
  // The albums are inserted without ids and get these by their order in the script below, so a new
  // album belongs at the end.
  static constexpr std::int64_t kReise = 1, kAuswahl = 2, kLeer = 3;

  void SetUp() override {
    index_.database().write([](Connection& c) {
      // The ids follow from the order of these inserts: 1, 2, 3. The rows below name their source
      // by that number.
      SourceAccount{std::nullopt, SourceKind::localFolder, "Bilder", {}, "/bilder", {}}.insert(c);
      SourceAccount{std::nullopt, SourceKind::dropbox, "Dropbox", {}, {}, {}}.insert(c);
      SourceAccount{std::nullopt, SourceKind::localFolder, "Leer", {}, "/leer", {}}.insert(c);

      struct Row {
        std::int64_t source;
        const char* captured;
        AnalysisState state;
        bool hidden;
        std::optional<std::int64_t> duplicateOf, similarTo;
        std::optional<double> latitude, longitude;
      };
      using S = AnalysisState;
      // The position in this list plus one becomes the photo's id, which the expectations, faces
      // and albums use. New rows therefore go at the end.
      const std::vector<Row> rows{
          {1, "2024-05-10 12:00:00.000", S::thumbnailed, false, {}, {}, 52.5, 13.4},
          {1, "2024-05-10 12:00:00.000", S::pending, false, {}, {}, 0.0, 0.0},
          {1, "2024-05-11 08:00:00.000", S::facesDone, true, {}, {}, 48.1, 11.6},
          {2, "2024-05-10 12:00:00.000", S::thumbnailed, false, 1, {}, 52.5, 13.4},
          {1, nullptr, S::pending, false, {}, {}, {}, {}},
          {1, nullptr, S::thumbnailed, false, {}, {}, {}, {}},
          {1, "2024-05-12 09:00:00.000", S::thumbnailed, false, {}, {}, 0.0, 5.0},
          {1, "2024-05-12 09:01:00.000", S::thumbnailed, false, {}, 7, {}, {}},
          {1, "2024-05-12 09:02:00.000", S::thumbnailed, true, {}, 7, {}, {}},
          {2, "2024-05-09 18:00:00.000", S::failed, false, {}, 3, {}, {}},
          {2, "2024-05-08 10:00:00.000", S::pending, false, {}, {}, 52.6, 13.5},
          {2, "2024-05-10 12:00:00.000", S::thumbnailed, true, 1, {}, {}, {}},
      };
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        auto asset = Asset::make(r.source, "r" + std::to_string(i + 1), "/p/" + std::to_string(i + 1),
                                 r.captured ? std::optional(at(r.captured)) : std::nullopt);
        asset.state = r.state;
        asset.hidden = r.hidden;
        asset.latitude = r.latitude;
        asset.longitude = r.longitude;
        asset.pixelWidth = 4000;
        asset.pixelHeight = 3000;
        // A single rotated photo is enough to show that each item carries its own row's rotation:
        // photo 1 has 90, the others 0.
        asset.rotation = i == 0 ? 90 : 0;
        asset.insert(c);
      }
      // Copies and series point at rows inserted above.
      for (std::size_t i = 0; i < rows.size(); ++i)
        c.execute("UPDATE assets SET duplicateOf = ?, similarTo = ? WHERE id = ?",
                  {rows[i].duplicateOf, rows[i].similarTo, i + 1});

      c.executeScript(
          "INSERT INTO albums (kind, name, createdAt) VALUES ('category', 'Reise', '2024-01-01 00:00:00.000');"
          "INSERT INTO albums (kind, name, createdAt) VALUES ('gallery', 'Auswahl', '2024-01-01 00:00:00.000');"
          "INSERT INTO albums (kind, name, createdAt) VALUES ('category', 'leer', '2024-01-01 00:00:00.000');"
          "INSERT INTO album_assets VALUES (1, 1, '2024-01-02 00:00:00.000', 0), (1, 3, '2024-01-02 00:00:00.000', 1),"
          "  (1, 4, '2024-01-02 00:00:00.000', 2);"
          "INSERT INTO album_assets VALUES (2, 6, '2024-01-03 00:00:00.000', 0), (2, 3, '2024-01-02 00:00:00.000', 1),"
          "  (2, 1, '2024-01-01 00:00:00.000', 1);"
          "INSERT INTO persons (id, name) VALUES (1, 'Anna'), (2, 'bert'), (3, NULL);");

      // Faces: (asset, x, width, person, origin).
      struct FaceRow {
        std::int64_t asset;
        double x, width;
        std::optional<std::int64_t> person;
        const char* origin;
      };
      // The number behind each row is the face's id, given by insertion order; the details test
      // expects faces by these numbers.
      const std::vector<FaceRow> faces{
          {1, 0.6, 0.2, kAnna, "manual"},     // 1
          {1, 0.2, 0.2, {}, nullptr},         // 2: found, not recognised
          {1, 0.0, 0.0, kAnna, "manual"},     // 3: Anna tagged a second time, without box
          {4, 0.3, 0.2, kAnna, "manual"},     // 4
          {3, 0.3, 0.2, kAnna, "manual"},     // 5
          {7, 0.3, 0.2, kAnna, "suggested"},  // 6
          {2, 0.3, 0.2, kAnna, "rejected"},   // 7
          {9, 0.3, 0.2, kBert, "suggested"},  // 8
          {6, 0.3, 0.2, kNameless, "manual"}  // 9
      };
      for (const auto& f : faces) {
        // The vertical position is 0.4 for every face and the height equals the width, so tests
        // that list faces can be read from x and width alone. A width of 0 stands for a face
        // without a box.
        Face face{std::nullopt, f.asset, f.x, 0.4, f.width, f.width, 0.9, {}, std::nullopt};
        face.insert(c);
        // A face without a person gets no assignment row at all, which differs from a rejected
        // one, where the row exists.
        if (f.person)
          c.execute("INSERT INTO face_assignments (faceID, personID, origin) VALUES (?, ?, ?)",
                    {*face.id, *f.person, f.origin});
      }
    });
  }

  std::vector<TimelineItem> timeline(const TimelineFilter& filter, bool collapsed) {
    return index_.database().read([&](Connection& c) { return AssetIndex::timeline(c, filter, collapsed); });
  }

  static Ids idsOf(const auto& records) {
    Ids ids;
    // Wrapping in std::optional makes one line work for both kinds of record: a plain id gets
    // wrapped, while an id that is already optional is copied and not nested. An empty id would be
    // undefined behaviour here, so the records must come from the database.
    for (const auto& r : records) ids.push_back(*std::optional(r.id));
    return ids;
  }

  // A new in-memory database for each test, so the updates some tests make to the rows do not
  // reach the others.
  AssetIndex index_{PelvaroDatabase::inMemory()};
};

TEST_F(TimelineQueriesTests, EachFilterShowsItsPhotosInOrder) {
  // The bounds are south, north, west, east. Photo 4 lies inside too but is a copy, so the region
  // shows 1 and 11.
  const MapRegion berlinRegion{52, 53, 13, 14};
  // A region of no height: latitude must be exactly 0. Photo 2 at (0, 0) and photo 7 at (0, 5) lie
  // on its two ends, so a strict comparison would lose both.
  const MapRegion equator{0, 0, 0, 5};
  struct Case {
    const char* name;
    TimelineFilter filter;
    Ids notCollapsed;
    Ids collapsed;
  };
  // Collapsing changes the "all" timeline alone: 8 folds into 7, and 10 goes as well, although the
  // photo it resembles, 3, is hidden. The copy 4 is missing from "all" but shown under its source,
  // person and category. The hidden 3 is left out of the category and kept in the gallery. There 3
  // and 1 share the last value 1 in their rows, and 1 comes first.
  const std::vector<Case> cases{
      {"all", TimelineFilter::all(), {8, 7, 2, 1, 10, 11, 6, 5}, {7, 2, 1, 11, 6, 5}},
      {"hidden", TimelineFilter::hidden(), {9, 3}, {9, 3}},
      {"source with copies", TimelineFilter::source(2), {4, 10, 11}, {4, 10, 11}},
      {"source", TimelineFilter::source(1), {8, 7, 2, 1, 6, 5}, {8, 7, 2, 1, 6, 5}},
      {"empty source", TimelineFilter::source(3), {}, {}},
      {"person", TimelineFilter::person(kAnna), {4, 1}, {4, 1}},
      {"suggested only", TimelineFilter::person(kBert), {}, {}},
      {"region", TimelineFilter::region(berlinRegion), {1, 11}, {1, 11}},
      {"region, bounds inclusive", TimelineFilter::region(equator), {7, 2}, {7, 2}},
      {"category", TimelineFilter::album(kReise), {4, 1}, {4, 1}},
      {"gallery", TimelineFilter::album(kAuswahl), {6, 1, 3}, {6, 1, 3}},
      {"missing album", TimelineFilter::album(99), {}, {}},
  };
  // One buffer through every case, as an observation keeps it between fetches:
  // nothing of a longer earlier result stays behind.
  std::vector<TimelineItem> buffer;
  for (const auto& c : cases) {
    EXPECT_THAT(idsOf(timeline(c.filter, false)), ElementsAreArray(c.notCollapsed)) << c.name;
    EXPECT_THAT(idsOf(timeline(c.filter, true)), ElementsAreArray(c.collapsed)) << c.name << ", collapsed";
    // The overload that fills a given vector must give the same as the one that returns a new one.
    // The cases go from long results to empty ones and back, so forgetting to clear or shorten the
    // buffer would show.
    for (const bool collapsed : {false, true}) {
      index_.database().read([&](Connection& db) { AssetIndex::timeline(db, c.filter, collapsed, buffer); });
      EXPECT_EQ(buffer, timeline(c.filter, collapsed)) << c.name << ", into a kept buffer";
    }
  }
}

// An open timeline answers a commit that changed only shape-only columns by
// reading the changed photos again into what it holds. That is right only while
// no filter picks photos by those columns: each column is set on every photo to
// values a condition on it would tell apart, and what each filter held, read
// again in part, must be what it shows read anew.
TEST_F(TimelineQueriesTests, ShapeOnlyColumnsNeverDecideWhichPhotosAFilterShows) {
  // The values are SQL literals pasted into the UPDATE, hence the inner quotes. They include NULL
  // where the column allows it, zero and the far ends, where a hidden condition on the column
  // would most likely drop or add photos.
  const std::map<std::string_view, std::vector<std::string>> values{
      {"capturedAt", {"NULL", "'1970-01-01 00:00:00.000'", "'2999-12-31 23:59:59.999'"}},
      {"pixelWidth", {"NULL", "0", "1", "100000"}},
      {"pixelHeight", {"NULL", "0", "1", "100000"}},
      {"state", {"'pending'", "'thumbnailed'", "'facesDone'", "'failed'"}},
      {"rotation", {"0", "90", "180", "270"}},
  };
  const std::vector<std::pair<const char*, TimelineFilter>> filters{
      {"all", TimelineFilter::all()},
      {"hidden", TimelineFilter::hidden()},
      {"source", TimelineFilter::source(1)},
      {"source with copies", TimelineFilter::source(2)},
      {"person", TimelineFilter::person(kAnna)},
      {"region", TimelineFilter::region(MapRegion{-90, 90, -180, 180})},
      {"category", TimelineFilter::album(kReise)},
      {"gallery", TimelineFilter::album(kAuswahl)},
  };
  // Holds the hidden photos and the copies too, so the refresh also gets ids that the held
  // timeline does not contain and must not add them.
  const std::set<std::int64_t> everyPhoto{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (const auto column : TimelineQueries::kShapeOnlyColumns) {
    // A column newly declared shape-only stops the test here until values for it are added above,
    // so it cannot pass untested.
    ASSERT_TRUE(values.contains(column)) << "values to try for the new shape-only column " << column;
    const std::string name(column);
    for (const auto& value : values.at(column)) {
      // Filled before the update, as an open timeline would have been. The key is the filter's
      // position together with the collapsed flag.
      std::map<std::pair<std::size_t, bool>, std::vector<TimelineItem>> held;
      for (std::size_t f = 0; f < filters.size(); ++f)
        for (const bool collapsed : {false, true}) held[{f, collapsed}] = timeline(filters[f].second, collapsed);
      index_.database().write([&](Connection& c) {
        // Saves the column's original values by photo id. The table of the previous round is
        // dropped first, since it holds another round's column.
        c.executeScript("DROP TABLE IF EXISTS temp.kept; CREATE TEMP TABLE kept AS SELECT id, " + name +
                        " AS value FROM assets");
        // No WHERE: every photo gets the same value, so a filter that looked at this column would
        // show all of its photos or none.
        c.execute("UPDATE assets SET " + name + " = " + value);
      });
      for (auto& entry : held) {
        const auto [f, collapsed] = entry.first;
        auto& items = entry.second;
        index_.database().read([&](Connection& c) { AssetIndex::refreshItems(c, items, everyPhoto); });
        // The refresh replaces items in place and leaves their order alone. A changed capturedAt
        // moves photos, so date-ordered timelines are sorted again; a gallery's order does not
        // depend on the date and must be left as it is.
        if (filters[f].first != std::string_view("gallery"))
          std::sort(items.begin(), items.end(), TimelineItem::inTimelineOrder);
        EXPECT_EQ(items, timeline(filters[f].second, collapsed))
            << filters[f].first << (collapsed ? ", collapsed" : "") << ": " << name << " = " << value;
      }
      // Puts each photo's own value back, so that the next value starts from the fixture's rows
      // and changes do not add up.
      index_.database().write([&](Connection& c) {
        c.execute("UPDATE assets SET " + name + " = (SELECT value FROM temp.kept WHERE kept.id = assets.id)");
      });
    }
  }
}

TEST_F(TimelineQueriesTests, NewestPhotosAreTheHeadOfTheWholeTimeline) {
  for (const bool collapsed : {false, true}) {
    // Read from the covering index's end: no photo's row is visited, nothing sorted.
    testing::StatementLog log(index_.database());
    // Run once just to have its SQL logged; the result is not used. The plan is then asked for the
    // very statement the query sent, not for a copy that could drift from it.
    index_.database().read([&](Connection& db) { return AssetIndex::newestPhotos(db, collapsed, 1); });
    const auto& statements = log.statements();
    const auto read = std::ranges::find_if(statements, [](const auto& sql) { return sql.starts_with("SELECT id"); });
    ASSERT_NE(read, statements.end());
    // Copied out of the log, because the EXPLAIN below runs on the same database and may add to
    // the log, which could leave the iterator dangling.
    const std::string statement = *read;
    const auto plan = index_.database().read([&](Connection& c) {
      std::string details;
      c.forEachRow("EXPLAIN QUERY PLAN " + statement, {std::int64_t{1}},
                   [&](const Row& row) { details += row.get<std::string>("detail") + "\n"; });
      return details;
    });
    EXPECT_THAT(plan, ::testing::HasSubstr("COVERING INDEX assets_timeline")) << statement;
    // SQLite writes "USE TEMP B-TREE" into the plan when it has to sort, so its absence shows that
    // the index already delivers the order.
    EXPECT_THAT(plan, ::testing::Not(::testing::HasSubstr("B-TREE"))) << statement;

    const auto whole = timeline(TimelineFilter::all(), collapsed);
    const auto dated = static_cast<std::size_t>(
        std::count_if(whole.begin(), whole.end(), [](const TimelineItem& item) { return item.capturedAt(); }));
    // Of the 8 photos in "all" two are undated, which leaves 6; collapsed it is 6 less the same
    // two, so 4.
    ASSERT_EQ(dated, collapsed ? 4u : 6u);
    // Goes one past the dated photos on purpose. Asking for 7 when 6 are dated gives no result,
    // even though the whole timeline has 8 with the undated ones; a caller must then read the
    // whole timeline.
    for (std::size_t count = 1; count <= dated + 1; ++count) {
      const auto newest =
          index_.database().read([&](Connection& db) { return AssetIndex::newestPhotos(db, collapsed, count); });
      if (count > dated) {
        EXPECT_EQ(newest, std::nullopt) << "fewer photos than asked: the whole timeline is as quick";
        continue;
      }
      ASSERT_TRUE(newest) << count;
      // Folded counts, equal dates by id and the packed fields all as in the whole.
      EXPECT_EQ(*newest, std::vector<TimelineItem>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(count)))
          << count << (collapsed ? ", collapsed" : "");
    }
  }
}

TEST_F(TimelineQueriesTests, FoldingCountsOnlyVisibleMembersAndOnlyForAll) {
  // Photo 7 has two similar photos, 8 and 9, but 9 is hidden, so the count is 1. Items without
  // folded photos carry no count rather than 0.
  for (const auto& item : timeline(TimelineFilter::all(), true))
    EXPECT_EQ(item.similarCount(), item.id == 7 ? std::optional<std::int64_t>(1) : std::nullopt) << item.id;
  for (const auto& filter : {TimelineFilter::all(), TimelineFilter::source(1)})
    for (const auto& item : timeline(filter, filter != TimelineFilter::all()))
      EXPECT_EQ(item.similarCount(), std::nullopt) << item.id;

  // The last item of source 1 is photo 5: undated photos come after the dated ones, and among them
  // the higher id 6 goes first.
  const auto first = timeline(TimelineFilter::source(1), false).back();
  EXPECT_EQ(first, (TimelineItem{5, std::nullopt, 4000, 3000, AnalysisState::pending, 0, std::nullopt}));
  const auto gallery = timeline(TimelineFilter::album(kAuswahl), false);
  EXPECT_EQ(gallery[1],
            (TimelineItem{1, at("2024-05-10 12:00:00.000"), 4000, 3000, AnalysisState::thumbnailed, 90, std::nullopt}));

  // A visible copy in the series counts too; a hidden one does not.
  index_.database().write([](Connection& c) { c.execute("UPDATE assets SET similarTo = 7 WHERE id IN (4, 12)"); });
  const auto folded = timeline(TimelineFilter::all(), true);
  const auto best = std::find_if(folded.begin(), folded.end(), [](const TimelineItem& item) { return item.id == 7; });
  ASSERT_NE(best, folded.end());
  // The two are 8 and 4. Photo 4 is a copy and has no place of its own in this timeline, yet it
  // counts; 9 and 12 are hidden and do not.
  EXPECT_EQ(best->similarCount(), 2);

  // Ids far apart (a library after many deletions) count alike.
  index_.database().write([](Connection& c) {
    // Photo 11 is in no album and has no face, so nothing else refers to the id that changes here.
    // Photo 10 is then hung onto the new id and folds into it, which gives the count of 1 below.
    c.execute("UPDATE assets SET id = 5000000 WHERE id = 11");
    c.execute("UPDATE assets SET similarTo = 5000000 WHERE id = 10");
  });
  std::map<std::int64_t, std::optional<std::int64_t>> counts;
  for (const auto& item : timeline(TimelineFilter::all(), true)) counts[item.id] = item.similarCount();
  EXPECT_EQ(counts, (std::map<std::int64_t, std::optional<std::int64_t>>{
                        {1, {}}, {2, {}}, {5, {}}, {6, {}}, {7, 2}, {5000000, 1}}));
}

TEST_F(TimelineQueriesTests, SidebarListsAndCounts) {
  index_.database().read([](Connection& c) {
    EXPECT_THAT(AssetIndex::sourceSummaries(c),
                ElementsAre(SourceSummary{1, SourceKind::localFolder, "Bilder", 6, 2, 0},
                            SourceSummary{2, SourceKind::dropbox, "Dropbox", 3, 1, 1},
                            SourceSummary{3, SourceKind::localFolder, "Leer", 0, 0, 0}));
    // The counts match what each album shows: the gallery's 3 include the hidden photo 3, the
    // category's 2 do not. "leer" before "Reise" shows that case is ignored, since in byte order a
    // capital R would come first.
    EXPECT_THAT(AssetIndex::albumSummaries(c), ElementsAre(AlbumSummary{kAuswahl, AlbumKind::gallery, "Auswahl", 3},
                                                           AlbumSummary{kLeer, AlbumKind::category, "leer", 0},
                                                           AlbumSummary{kReise, AlbumKind::category, "Reise", 2}));
    EXPECT_THAT(AssetIndex::personSummaries(c),
                ElementsAre(PersonSummary{kAnna, "Anna", 2, 1}, PersonSummary{kBert, "bert", 0, 0}));
    EXPECT_EQ(AssetIndex::hiddenCount(c), 3);
    // Photos 4 and 12 are both copies, but 12 is hidden and counts among the hidden ones instead.
    EXPECT_EQ(AssetIndex::duplicateCount(c), 1);
  });
}

TEST_F(TimelineQueriesTests, MapPointsLeaveOutHiddenCopiesAndTheNullIsland) {
  const auto points = index_.database().read([](Connection& c) { return AssetIndex::mapPoints(c); });
  // Newest first. Photo 2 at (0, 0) is dropped, while 7 at (0, 5) stays, so a single zero
  // coordinate does not count as a missing place. The region filter above does show photo 2.
  EXPECT_THAT(points, ElementsAre(MapPoint{7, 0.0, 5.0, at("2024-05-12 09:00:00.000")},
                                  MapPoint{1, 52.5, 13.4, at("2024-05-10 12:00:00.000")},
                                  MapPoint{11, 52.6, 13.5, at("2024-05-08 10:00:00.000")}));
}

TEST_F(TimelineQueriesTests, DetailsOfAPhotoAndOfItsCopy) {
  const auto original = index_.details(1);
  ASSERT_TRUE(original);
  EXPECT_EQ(original->asset.id, 1);
  EXPECT_EQ(original->sourceKind, SourceKind::localFolder);
  EXPECT_EQ(original->sourceName, "Bilder");
  // The albums are those that hold the photo; their count is left at 0 here and says nothing about
  // their size.
  EXPECT_THAT(original->albums, ElementsAre(AlbumSummary{kAuswahl, AlbumKind::gallery, "Auswahl", 0},
                                            AlbumSummary{kReise, AlbumKind::category, "Reise", 0}));
  // Faces come from left to right, so face 2 at 0.2 precedes face 1 at 0.6. Face 3 has no box and
  // goes last, although its x of 0 is the smallest.
  EXPECT_THAT(original->faces, ElementsAre(FaceTag{2, 0.2, 0.4, 0.2, 0.2, std::nullopt, std::nullopt, false},
                                           FaceTag{1, 0.6, 0.4, 0.2, 0.2, kAnna, "Anna", false},
                                           FaceTag{3, 0.0, 0.4, 0.0, 0.0, kAnna, "Anna", false}));
  // The hidden copy 12 is listed too, unlike in the timelines and counts.
  EXPECT_THAT(original->copies, ElementsAre(DuplicateCopy{4, SourceKind::dropbox, "Dropbox", "/p/4"},
                                            DuplicateCopy{12, SourceKind::dropbox, "Dropbox", "/p/12"}));

  const auto copy = index_.details(4);
  ASSERT_TRUE(copy);
  // Seen from a copy, the list holds the original and the other copies but not the photo itself.
  EXPECT_EQ(idsOf(copy->copies), (Ids{1, 12}));
  EXPECT_EQ(copy->sourceName, "Dropbox");

  const auto suggested = index_.details(7);
  ASSERT_TRUE(suggested);
  // The last field marks a suggestion: the name is given, but nobody has confirmed it yet.
  EXPECT_THAT(suggested->faces, ElementsAre(FaceTag{6, 0.3, 0.4, 0.2, 0.2, kAnna, "Anna", true}));
  EXPECT_TRUE(suggested->copies.empty());

  const auto rejected = index_.details(2);
  ASSERT_TRUE(rejected);
  // After a rejection the face is still listed, but without a person, just like one that was not
  // recognised.
  EXPECT_THAT(rejected->faces, ElementsAre(FaceTag{7, 0.3, 0.4, 0.2, 0.2, std::nullopt, std::nullopt, false}));
  EXPECT_TRUE(rejected->albums.empty());

  EXPECT_EQ(index_.details(999), std::nullopt);
}

TEST_F(TimelineQueriesTests, OrderedAssetsFollowTheGivenList) {
  // The result follows the list: the repeated 3 comes twice, the unknown 99 is skipped without an
  // error, and hidden photos are not filtered out.
  EXPECT_EQ(idsOf(index_.orderedAssets({3, 1, 3, 99})), (Ids{3, 1, 3}));
  EXPECT_TRUE(index_.orderedAssets({}).empty());
  // Photos 1 and 4 have the same date and come here with the smaller id first, the reverse of the
  // person's timeline above.
  EXPECT_EQ(idsOf(index_.timelineAssets(kAnna)), (Ids{1, 4}));
  EXPECT_EQ(idsOf(index_.albumAssets(kAuswahl)), (Ids{6, 1, 3}));
}

TEST_F(TimelineQueriesTests, OrderedAssetsTakeListsLongerThanTheArgumentLimit) {
  // The in-memory index has one connection, so the lowered limit holds for the read.
  index_.database().write([](Connection& c) { sqlite3_limit(c.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 600); });
  // The list runs from 1299 down to 0, more than twice the 600 arguments allowed. The ids that
  // exist stand near its end, past the first 1200, so reading just the first one or two full
  // blocks would find none of them.
  Ids ids(1'300);
  std::iota(ids.begin(), ids.end(), 0);
  std::reverse(ids.begin(), ids.end());
  const auto rows = index_.orderedAssets(ids);
  EXPECT_EQ(idsOf(rows), (Ids{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(TimelineQueriesTests, ARowThatDoesNotDecodeFailsTheSidebarsReadButNotTheTimelines) {
  // Differs from the known kind by its capital letter alone, so the kind is compared with case.
  // One such row makes the whole list throw.
  index_.database().write([](Connection& c) { c.execute("UPDATE albums SET kind = 'Gallery' WHERE id = 3"); });
  EXPECT_THROW(index_.database().read([](Connection& c) { return AssetIndex::albumSummaries(c); }), DecodingError);

  // Values this version does not know (a newer one wrote them, or the file is
  // damaged) never cost the timeline its photos: each shows with what can be
  // read, and a source row that cannot be read is left out alone.
  index_.database().write([](Connection& c) {
    c.execute("UPDATE assets SET state = 'done' WHERE id = 5");
    // Damages two columns of one photo at once: a date that cannot be parsed and a rotation that
    // is not a quarter turn. They are read as no date and as 0.
    c.execute("UPDATE assets SET capturedAt = 'gestern', rotation = 45 WHERE id = 1");
    c.execute("INSERT INTO sources (kind, displayName) VALUES ('ftp', 'Server')");
  });
  for (const bool collapsed : {false, true}) {
    const auto all = timeline(TimelineFilter::all(), collapsed);
    // Photo 1 now sorts with the undated ones, behind 6 and 5. Ordered by the stored text, newest
    // first, "gestern" would have stood before every date, so the order must come from the date as
    // read.
    EXPECT_THAT(idsOf(all), ElementsAreArray(collapsed ? Ids{7, 2, 11, 6, 5, 1} : Ids{8, 7, 2, 10, 11, 6, 5, 1}));
    // The sizes and the count are taken from the item itself and thus not checked here; the
    // comparison is about the missing date, the state that survived and the rotation of 0.
    EXPECT_EQ(all.back(), TimelineItem(1, std::nullopt, all.back().pixelWidth(), all.back().pixelHeight(),
                                       AnalysisState::thumbnailed, 0, all.back().similarCount()));
    // The item before the last is photo 5, whose unknown state "done" is shown as failed.
    EXPECT_EQ(all[all.size() - 2].state(), AnalysisState::failed);
  }
  EXPECT_THAT(idsOf(timeline(TimelineFilter::source(1), false)), ElementsAre(8, 7, 2, 6, 5, 1));
  std::vector<std::string> names;
  for (const auto& source : index_.sources()) names.push_back(source.displayName);
  // "Server" is missing because its kind "ftp" is unknown; the three sources around it are still
  // returned.
  EXPECT_THAT(names, ElementsAre("Bilder", "Dropbox", "Leer"));
}

}  // namespace
}  // namespace pelvaro
