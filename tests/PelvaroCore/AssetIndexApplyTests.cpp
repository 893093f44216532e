/*
 * Checks how a source's remote listing is written into the index. Photos travel as RemoteItem,
 * then RemoteChange, then a ChangeBatch with a cursor, which is applied whole through applyPage or
 * cut into parts. Snapshots in parts go through applySnapshotPart and finishSnapshot, changes
 * through applyChangesPart and finishChanges; the parts delete nothing, and the finishing call
 * deletes and stores the cursor. The caller carries the row ids or the held deletions from part to
 * part. Tests then read the rows back and compare them with what the revision, the source and its
 * root folder allow.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <span>

#include "IndexPages.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "StatementLog.h"

namespace pelvaro {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Three distinct dates, so the stored one tells whether it came from the first listing, from the
// details or from a later listing.
constexpr Date kListed = dateFromMilliseconds(1'700'000'000'000);
constexpr Date kFromDetails = dateFromMilliseconds(1'600'000'000'000);
constexpr Date kRelisted = dateFromMilliseconds(1'650'000'000'000);

// The fields are positional: id, path, capture date, width, height, revision, latitude, longitude,
// content hash, file date. With no revision set, listing such an item again does not count as a
// new revision, because two absent ones are equal.
RemoteItem item(std::string remoteID, std::optional<std::string> path = std::nullopt) {
  return {std::move(remoteID), std::move(path), std::nullopt, std::nullopt, std::nullopt,
          std::nullopt,        std::nullopt,    std::nullopt, std::nullopt, std::nullopt};
}

// With fullSnapshot set, photos of the source that the page leaves out are deleted; by default
// they stay.
ChangeBatch page(std::vector<RemoteChange> changes, std::string cursor = "c", bool fullSnapshot = false) {
  return ChangeBatch(std::move(changes), std::move(cursor), false, fullSnapshot);
}

class AssetIndexApplyTests : public ::testing::Test {
 protected:
  // The name doubles as the root path, "Bilder" giving "/Bilder". Tests that pass a SourceRoot
  // have to spell the same path, or the call is refused.
  std::int64_t addSource(const std::string& name = "Bilder") {
    return *index_.addSource(SourceKind::localFolder, name, "/" + name, std::nullopt).id;
  }

  // Needs both keys, since several sources may hold the same remote id. value() throws for a
  // missing row, so a photo that is gone ends the test instead of passing as an empty Asset.
  Asset stored(std::int64_t source, const std::string& remoteID) {
    return index_.database()
        .read([&](Connection& c) {
          return c.fetchOne<Asset>("SELECT * FROM assets WHERE sourceID = ? AND remoteID = ?", {source, remoteID});
        })
        .value();
  }

  std::set<std::string> remoteIDs(std::int64_t source) {
    auto ids = index_.database().read([&](Connection& c) {
      return c.fetchAll<std::string>("SELECT remoteID FROM assets WHERE sourceID = ?", {source});
    });
    return {ids.begin(), ids.end()};
  }

  void sql(const std::string& statement) {
    index_.database().write([&](Connection& c) { c.executeScript(statement); });
  }

  AssetIndex index_{PelvaroDatabase::inMemory()};
};

TEST_F(AssetIndexApplyTests, InsertsPendingAndReapplyingChangesNothing) {
  const auto source = addSource();
  RemoteItem full{"r1", "/Bilder/a.jpg", kListed, 4000, 3000, "v1", 52.5, 13.4, "hash-a", std::nullopt};
  const auto batch = page({RemoteChange::upsert(full), RemoteChange::upsert(item("r2"))}, "cursor-1");

  // The count is of listed upserts, not of rows written: the second application below also returns
  // 2, though the stored photo stays equal.
  EXPECT_EQ(applyPage(index_, batch, source), (AssetIndex::ApplyResult{2, {}}));
  const Asset first = stored(source, "r1");
  EXPECT_EQ(first.state, AnalysisState::pending);
  EXPECT_EQ(first.path, "/Bilder/a.jpg");
  EXPECT_EQ(first.capturedAt, kListed);
  EXPECT_EQ(first.pixelWidth, 4000);
  EXPECT_EQ(first.latitude, 52.5);
  EXPECT_EQ(first.contentHash, "hash-a");
  EXPECT_EQ(first.revision, "v1");
  EXPECT_EQ(first.detailsCheckedAt, std::nullopt);
  EXPECT_EQ(index_.syncCursor(source), "cursor-1");

  EXPECT_EQ(applyPage(index_, batch, source), (AssetIndex::ApplyResult{2, {}}));
  EXPECT_EQ(stored(source, "r1"), first);
}

// A photo known with revision "v1", fully analysed and organized; then listed
// again. What the listing lacks is kept only while the revision stays the same.
struct UpsertCase {
  const char* name;
  std::optional<std::string> storedRevision;
  bool detailsChecked;
  RemoteItem listing;
  bool keepsAnalysis;  // state, stamps and hash survive
  // Expected values after the second listing. Height and longitude are expected to be present
  // exactly when width and latitude are.
  std::optional<Date> capturedAt;
  std::optional<std::int64_t> pixelWidth;
  std::optional<double> latitude;
};

TEST_F(AssetIndexApplyTests, UpsertKeepsWhatAnUnchangedRevisionStillHolds) {
  // With an equal revision, a listed size or position replaces the stored one and an absent one
  // leaves it alone. The date differs: once details were checked their date stays whatever is
  // listed, and before that the listing decides, absent included. So with details, kRelisted and
  // 800 listed over 4000 give kFromDetails and 800. A changed revision takes all of these from the
  // listing, so 4000 becomes empty when no width is listed.
  const UpsertCase cases[] = {
      {"same revision, listing lacks everything",
       "v1",
       true,
       {"r", "/p", std::nullopt, std::nullopt, std::nullopt, "v1", std::nullopt, std::nullopt, std::nullopt,
        std::nullopt},
       true,
       kFromDetails,
       4000,
       52.5},
      {"same revision, details win over the listing's date",
       "v1",
       true,
       {"r", "/p", kRelisted, 800, 600, "v1", 1.0, 2.0, std::nullopt, std::nullopt},
       true,
       kFromDetails,
       800,
       1.0},
      {"same revision, no details yet: listing's date",
       "v1",
       false,
       {"r", "/p", kRelisted, std::nullopt, std::nullopt, "v1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       true,
       kRelisted,
       4000,
       52.5},
      {"same revision, no details yet, no date listed",
       "v1",
       false,
       {"r", "/p", std::nullopt, std::nullopt, std::nullopt, "v1", std::nullopt, std::nullopt, std::nullopt,
        std::nullopt},
       true,
       std::nullopt,
       4000,
       52.5},
      {"changed revision, nothing listed",
       "v1",
       true,
       {"r", "/p", std::nullopt, std::nullopt, std::nullopt, "v2", std::nullopt, std::nullopt, std::nullopt,
        std::nullopt},
       false,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"changed revision, values listed",
       "v1",
       true,
       {"r", "/p", kRelisted, 800, 600, "v2", 1.0, 2.0, std::nullopt, std::nullopt},
       false,
       kRelisted,
       800,
       1.0},
      {"two absent revisions are the same",
       std::nullopt,
       true,
       {"r", "/p", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt},
       true,
       kFromDetails,
       4000,
       52.5},
      {"an absent revision replacing one is a change",
       "v1",
       true,
       {"r", "/p", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt},
       false,
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A source per case, named after it, lets the cases reuse the remote id "r" without meeting
    // each other's rows.
    const auto source = addSource(c.name);
    const auto other = *index_.addSource(SourceKind::dropbox, "X", std::nullopt, std::nullopt).id;
    applyPage(index_, page({RemoteChange::upsert(item("other"))}), other);
    const auto otherID = *stored(other, "other").id;
    applyPage(
        index_,
        page({RemoteChange::upsert({"r", "/p", kListed, 4000, 3000, c.storedRevision, 52.5, 13.4, "h", std::nullopt})}),
        source);
    const auto id = *stored(source, "r").id;
    // The details carry a date and nothing else. It replaces kListed, while the absent fields
    // leave 4000 and 52.5 standing, as the first case shows.
    if (c.detailsChecked)
      index_.applyDetails({{id, RemoteDetails{kFromDetails, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}});
    // Sets by SQL what analysis and organizing would have left behind, so that these columns start
    // from a value that can be lost.
    index_.database().write([&](Connection& db) {
      db.execute(
          "UPDATE assets SET state = 'thumbnailed', facesScannedAt = ?, perceptualHash = -5, hidden = 1, "
          "rotation = 90, duplicateOf = ?, similarTo = ? WHERE id = ?",
          {kListed, otherID, otherID, id});
    });

    EXPECT_EQ(applyPage(index_, page({RemoteChange::upsert(c.listing)}), source).upserted, 1);
    const Asset after = stored(source, "r");
    EXPECT_EQ(after.id, id);
    EXPECT_EQ(after.capturedAt, c.capturedAt);
    EXPECT_EQ(after.pixelWidth, c.pixelWidth);
    EXPECT_EQ(after.pixelHeight.has_value(), c.pixelWidth.has_value());
    EXPECT_EQ(after.latitude, c.latitude);
    EXPECT_EQ(after.longitude.has_value(), c.latitude.has_value());
    EXPECT_EQ(after.contentHash, std::nullopt) << "taken from the listing, absent included";
    EXPECT_EQ(after.revision, c.listing.revision);
    EXPECT_EQ(after.state, c.keepsAnalysis ? AnalysisState::thumbnailed : AnalysisState::pending);
    EXPECT_EQ(after.facesScannedAt.has_value(), c.keepsAnalysis);
    EXPECT_EQ(after.perceptualHash.has_value(), c.keepsAnalysis);
    EXPECT_EQ(after.detailsCheckedAt.has_value(), c.keepsAnalysis && c.detailsChecked);
    // From here on the case makes no difference: hidden, rotation and the links to other photos
    // survive a changed revision too, unlike the analysis above.
    EXPECT_TRUE(after.hidden);
    EXPECT_EQ(after.rotation, 90);
    EXPECT_EQ(after.duplicateOf, otherID);
    EXPECT_EQ(after.similarTo, otherID);
  }
}

TEST_F(AssetIndexApplyTests, AnUnchangedPageWritesNothing) {
  const auto source = addSource();
  const RemoteItem listed{"r1", "/Bilder/a.jpg", kListed, 4000, 3000, "v1", 52.5, 13.4, "hash-a", kRelisted};
  const auto snapshot = page({RemoteChange::upsert(listed), RemoteChange::upsert(item("r2"))}, "cursor-1", true);
  applyPage(index_, snapshot, source);
  const auto r1 = *stored(source, "r1").id;
  // The details' date wins over the listing's while the revision stays, and a
  // size missing from a later listing is kept: neither counts as a change.
  index_.applyDetails({{r1, RemoteDetails{kFromDetails, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}});
  index_.setState(AnalysisState::thumbnailed, std::vector<std::int64_t>{r1});
  const Asset before = stored(source, "r1");
  // Listed without a size under the same revision, so the stored 4000 by 3000 stays and there is
  // nothing to write.
  RemoteItem lacking = listed;
  lacking.pixelWidth = lacking.pixelHeight = std::nullopt;
  // SQLite's count of rows inserted, updated or deleted on this connection since it was opened.
  // Equal values before and after mean that no row was touched, the cursor's included.
  const auto totalChanges = [&] {
    return index_.database().read([](Connection& c) { return sqlite3_total_changes64(c.handle()); });
  };

  const auto changesBefore = totalChanges();
  testing::StatementLog log(index_.database());
  for (const auto& again :
       {snapshot, page({RemoteChange::upsert(lacking), RemoteChange::upsert(item("r2"))}, "cursor-1", true)})
    EXPECT_EQ(applyPage(index_, again, source), (AssetIndex::ApplyResult{2, {}}));
  EXPECT_EQ(totalChanges(), changesBefore);
  EXPECT_EQ(log.count("INSERT"), 0) << "an upsert that is not needed still uses up a row id";
  EXPECT_EQ(log.count("UPDATE"), 0);
  EXPECT_EQ(stored(source, "r1"), before);

  // The ids would show a gap if either repeated page had used one up: r3 has to follow r2
  // directly.
  applyPage(index_, page({RemoteChange::upsert(item("r3"))}, "cursor-1"), source);
  EXPECT_EQ(*stored(source, "r3").id, *stored(source, "r2").id + 1);
}

TEST_F(AssetIndexApplyTests, AnyOneChangedValueIsWritten) {
  // One field of this item is changed or cleared at a time, under the same revision "v1" except
  // where that is the change. Details were never applied here, which is why a changed or missing
  // date gets through.
  const RemoteItem base{"r", "/p", kListed, 4000, 3000, "v1", 52.5, 13.4, "h", kListed};
  const std::vector<std::pair<const char*, std::function<void(RemoteItem&)>>> changes = {
      {"path", [](RemoteItem& i) { i.path = "/q"; }},
      {"path gone", [](RemoteItem& i) { i.path.reset(); }},
      {"content hash", [](RemoteItem& i) { i.contentHash = "h2"; }},
      {"date before details", [](RemoteItem& i) { i.capturedAt = kRelisted; }},
      {"date gone before details", [](RemoteItem& i) { i.capturedAt.reset(); }},
      {"width", [](RemoteItem& i) { i.pixelWidth = 800; }},
      {"height", [](RemoteItem& i) { i.pixelHeight = 600; }},
      {"latitude", [](RemoteItem& i) { i.latitude = 1.0; }},
      {"longitude", [](RemoteItem& i) { i.longitude = 2.0; }},
      {"revision", [](RemoteItem& i) { i.revision = "v2"; }},
      {"file date", [](RemoteItem& i) { i.fileDate = kRelisted; }},
      {"file date gone", [](RemoteItem& i) { i.fileDate.reset(); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    const auto source = addSource(name);
    applyPage(index_, page({RemoteChange::upsert(base)}), source);
    RemoteItem changed = base;
    change(changed);
    applyPage(index_, page({RemoteChange::upsert(changed)}), source);
    const Asset after = stored(source, "r");
    EXPECT_EQ(after.path, changed.path);
    EXPECT_EQ(after.contentHash, changed.contentHash);
    EXPECT_EQ(after.capturedAt, changed.capturedAt);
    EXPECT_EQ(after.pixelWidth, changed.pixelWidth);
    EXPECT_EQ(after.pixelHeight, changed.pixelHeight);
    EXPECT_EQ(after.latitude, changed.latitude);
    EXPECT_EQ(after.longitude, changed.longitude);
    EXPECT_EQ(after.revision, changed.revision);
    // fetchOne wraps the column in a second optional: the outer is empty without a row, the inner
    // for NULL. value_or below folds both into an absent date.
    const auto fileDate = index_.database().read([&](Connection& c) {
      return c.fetchOne<std::optional<Date>>("SELECT fileDate FROM assets WHERE id = ?", {*after.id});
    });
    EXPECT_EQ(fileDate.value_or(std::nullopt), changed.fileDate);
  }
  const auto source = addSource("cursor");
  applyPage(index_, page({}, "one"), source);
  applyPage(index_, page({}, "two"), source);
  EXPECT_EQ(index_.syncCursor(source), "two");
}

TEST_F(AssetIndexApplyTests, DeletionsMatchRemoteIDPathOrFolder) {
  const std::vector<std::pair<std::string, std::string>> photos = {
      {"r1", "/Fotos/2020"},          {"r2", "/Fotos/2020/a.jpg"},
      {"r3", "/fotos/2020/b.jpg"},    {"r4", "/Fotos/2020-Urlaub/c.jpg"},
      {"r5", "/Fotos/50%_off/x.jpg"}, {"r6", "/Fotos/50xyoff/d.jpg"},
      {"r7", "/a/b/1.jpg"},           {"r8", "/a/bc/2.jpg"},
      {"r9", "Fotos/e.JPG"},          {"/a/b", "/elsewhere.jpg"},
  };
  // A text matches a remote id exactly, a path without regard to case, or, as a folder, the paths
  // below it. The folder ends at a slash, so "/Fotos/2020" spares "/Fotos/2020-Urlaub/c.jpg" and
  // "/a/b" spares "/a/bc/2.jpg". The percent sign and underscore in "/Fotos/50%_off" are plain
  // characters; as LIKE wildcards they would also take r6. "R4" finds nothing because ids keep
  // their case, and "Fotos" finds nothing although r9 lies in it, as it has no leading slash.
  const struct {
    std::string deleted;
    std::set<std::string> removed;
  } cases[] = {
      {"/Fotos/2020", {"r1", "r2", "r3"}},
      {"/FOTOS/2020", {"r1", "r2", "r3"}},
      {"/Fotos/50%_off", {"r5"}},
      {"/a/b", {"r7", "/a/b"}},
      {"r4", {"r4"}},
      {"R4", {}},
      {"fotos/E.jpg", {"r9"}},
      {"Fotos", {}},
      {"/nowhere", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deleted);
    const auto source = addSource("S-" + c.deleted);
    // Holds the same photos under the same ids, so a deletion that forgot the source would show up
    // here.
    const auto neighbour = addSource("N-" + c.deleted);
    std::vector<RemoteChange> upserts;
    for (const auto& [remote, path] : photos) upserts.push_back(RemoteChange::upsert(item(remote, path)));
    applyPage(index_, page(upserts), source);
    applyPage(index_, page(upserts), neighbour);
    std::vector<std::int64_t> expectedIDs;
    for (const auto& remote : c.removed) expectedIDs.push_back(*stored(source, remote).id);

    const auto result = applyPage(index_, page({RemoteChange::deleted(c.deleted)}, "after"), source);
    EXPECT_EQ(result.upserted, 0);
    EXPECT_THAT(result.deletedAssetIDs, UnorderedElementsAreArray(expectedIDs));
    std::set<std::string> remaining;
    for (const auto& [remote, path] : photos)
      if (!c.removed.contains(remote)) remaining.insert(remote);
    EXPECT_EQ(remoteIDs(source), remaining);
    EXPECT_EQ(remoteIDs(neighbour).size(), photos.size()) << "other sources are never touched";
    EXPECT_EQ(index_.syncCursor(source), "after");
  }
}

TEST_F(AssetIndexApplyTests, DeletionAndUpsertOfOnePhotoInOnePage) {
  const auto source = addSource();
  applyPage(index_,
            page({RemoteChange::upsert(item("old", "/x/a.jpg")), RemoteChange::upsert(item("keep", "/x/b.jpg"))}),
            source);
  const auto oldID = *stored(source, "old").id;
  const auto keepID = *stored(source, "keep").id;

  // Upserted, then deleted: gone.
  auto result =
      applyPage(index_, page({RemoteChange::upsert(item("new", "/y/n.jpg")), RemoteChange::deleted("new")}), source);
  // Both counts include the short-lived photo: it is one upsert and also one deleted row, although
  // it came and went within the page.
  EXPECT_EQ(result.upserted, 1);
  EXPECT_EQ(result.deletedAssetIDs.size(), 1u);
  EXPECT_FALSE(remoteIDs(source).contains("new"));

  // A file replaced at the same path (deletion by path, then the new file) and a
  // photo deleted and added back under its id: both exist afterwards.
  result = applyPage(index_,
                     page({RemoteChange::deleted("/x/a.jpg"), RemoteChange::upsert(item("replaced", "/x/a.jpg")),
                           RemoteChange::deleted("keep"), RemoteChange::upsert(item("keep", "/x/b.jpg"))}),
                     source);
  // Changes take effect in their order, so the deletion of "/x/a.jpg" hits "old" and spares
  // "replaced", which comes after it. "keep" is listed again and therefore not reported as
  // deleted; it also keeps its row id, so whatever refers to that id stays valid.
  EXPECT_EQ(result.upserted, 2);
  EXPECT_THAT(result.deletedAssetIDs, ElementsAre(oldID));
  EXPECT_EQ(remoteIDs(source), (std::set<std::string>{"replaced", "keep"}));
  EXPECT_EQ(stored(source, "keep").id, keepID);

  // Two deletions naming the same photo report it once.
  result = applyPage(index_, page({RemoteChange::deleted("keep"), RemoteChange::deleted("/x/b.jpg")}), source);
  EXPECT_THAT(result.deletedAssetIDs, ElementsAre(keepID));
}

TEST_F(AssetIndexApplyTests, FullSnapshotPrunesOnlyItsOwnSource) {
  const auto source = addSource("A");
  const auto neighbour = addSource("B");
  applyPage(index_,
            page({RemoteChange::upsert(item("a")), RemoteChange::upsert(item("b")), RemoteChange::upsert(item("c"))}),
            source);
  applyPage(index_, page({RemoteChange::upsert(item("a")), RemoteChange::upsert(item("z"))}), neighbour);
  const auto bID = *stored(source, "b").id;

  EXPECT_TRUE(applyPage(index_, page({RemoteChange::upsert(item("a"))}, "inc"), source).deletedAssetIDs.empty())
      << "a page that is no snapshot never prunes";
  const auto result = applyPage(
      index_,
      page({RemoteChange::upsert(item("a")), RemoteChange::upsert(item("c")), RemoteChange::upsert(item("d"))}, "full",
           true),
      source);
  EXPECT_EQ(result, (AssetIndex::ApplyResult{3, {bID}}));
  EXPECT_EQ(remoteIDs(source), (std::set<std::string>{"a", "c", "d"}));

  const auto emptied = applyPage(index_, page({}, "empty-full", true), source);
  EXPECT_EQ(emptied.deletedAssetIDs.size(), 3u);
  EXPECT_TRUE(remoteIDs(source).empty());
  EXPECT_EQ(index_.syncCursor(source), "empty-full");
  EXPECT_EQ(remoteIDs(neighbour), (std::set<std::string>{"a", "z"}));
}

TEST_F(AssetIndexApplyTests, SnapshotCountsAPhotoListedTwiceOnce) {
  // Listed out of the order the rows were added, with one photo twice (the later
  // listing wins) and one deleted and listed again: "x" is still pruned.
  const auto source = addSource();
  applyPage(index_,
            page({RemoteChange::upsert(item("a")), RemoteChange::upsert(item("b")), RemoteChange::upsert(item("x"))}),
            source);
  const auto xID = *stored(source, "x").id;
  // Four upserts name two photos. Judged by the number of entries, 4 against 3 stored rows,
  // nothing would seem to be missing; counted as two distinct photos, x is left over. a is deleted
  // and listed again, so it is not among the deleted ids.
  const auto result = applyPage(
      index_,
      page({RemoteChange::upsert(item("b", "/alt")), RemoteChange::upsert(item("a")), RemoteChange::deleted("a"),
            RemoteChange::upsert(item("b", "/neu")), RemoteChange::upsert(item("a"))},
           "full", true),
      source);
  EXPECT_EQ(result, (AssetIndex::ApplyResult{4, {xID}}));
  EXPECT_EQ(remoteIDs(source), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(stored(source, "b").path, "/neu");
}

TEST_F(AssetIndexApplyTests, SnapshotInPartsDeletesOnlyWhenFinishedAndOnlyItsOwnRoot) {
  const auto source = addSource();
  const auto neighbour = addSource("Nachbar");
  const AssetIndex::SourceRoot root{"/Bilder", std::nullopt};
  applyPage(index_, page({RemoteChange::upsert(item("gone")), RemoteChange::upsert(item("kept", "/alt"))}, "before"),
            source);
  applyPage(index_, page({RemoteChange::upsert(item("gone"))}), neighbour);
  const auto goneID = *stored(source, "gone").id;

  const RemoteItem kept = item("kept", "/neu"), added = item("added");
  // The parts take pointers, so the items have to outlive the calls. kept appears in both parts,
  // and its row id ends up twice in the list handed to finishSnapshot.
  const RemoteItem* first[] = {&kept};
  const RemoteItem* second[] = {&added, &kept};
  // Returns the row ids of the listed photos, which the caller has to collect: rows of the source
  // that are not among them are deleted at the end.
  const auto firstRows = index_.applySnapshotPart(first, source, root);
  const auto secondRows = index_.applySnapshotPart(second, source, root);
  ASSERT_TRUE(firstRows && secondRows);
  // Cut off here, the listing has deleted nothing and kept the cursor.
  EXPECT_EQ(remoteIDs(source), (std::set<std::string>{"gone", "kept", "added"}));
  EXPECT_EQ(stored(source, "kept").path, "/neu");
  EXPECT_EQ(index_.syncCursor(source), "before");

  std::vector<std::int64_t> rows = *firstRows;
  rows.insert(rows.end(), secondRows->begin(), secondRows->end());
  EXPECT_EQ(index_.finishSnapshot(rows, "after", source, root), std::vector<std::int64_t>{goneID});
  EXPECT_EQ(remoteIDs(source), (std::set<std::string>{"kept", "added"}));
  EXPECT_EQ(remoteIDs(neighbour), std::set<std::string>{"gone"});
  EXPECT_EQ(index_.syncCursor(source), "after");

  // A source moved to another folder meanwhile takes no part of the old listing.
  const AssetIndex::SourceRoot moved{"/Anderswo", std::nullopt};
  // nullopt means refused, unlike an empty list, which would mean that nothing was deleted. With
  // the right root, the empty row list passed to finishSnapshot would have deleted the source's
  // photos.
  EXPECT_EQ(index_.applySnapshotPart(first, source, moved), std::nullopt);
  EXPECT_EQ(index_.finishSnapshot({}, "late", source, moved), std::nullopt);
  EXPECT_EQ(remoteIDs(source), (std::set<std::string>{"kept", "added"}));
  EXPECT_EQ(index_.syncCursor(source), "after");
}

// A listing of changes applied in parts ends as the whole listing applied at
// once would, wherever it is cut into parts; until its end it has deleted
// nothing and kept the cursor. Deletions name a photo by id, by path (a
// re-upload comes with a new id) or by folder.
TEST(AssetIndexChangePartsTests, EndAsTheWholeListingWhereverItIsCut) {
  const auto upsert = [](std::string id, std::string path) { return RemoteChange::upsert(item(id, path)); };
  const auto deleted = [](std::string text) { return RemoteChange::deleted(std::move(text)); };
  struct Case {
    const char* name;
    std::vector<RemoteChange> changes;
  };
  // Each case begins with a (/F/a.jpg), b (/F/Sub/b.jpg) and c (/F/c.jpg). In "moved out before
  // its folder went", b has left /F/Sub by the time the folder is deleted, so it has to survive
  // even if the two changes fall into different parts. The last case names a by id and by path,
  // while "A" matches no id and deletes nothing.
  const std::vector<Case> cases = {
      {"deleted and added back", {deleted("a"), upsert("a", "/F/a.jpg")}},
      {"added and deleted", {upsert("n", "/F/n.jpg"), deleted("n"), upsert("m", "/F/m.jpg")}},
      {"re-uploaded at its path", {deleted("/F/c.jpg"), upsert("c2", "/F/c.jpg")}},
      {"folder gone, one photo back", {deleted("/F/Sub"), upsert("b", "/F/Sub/b.jpg")}},
      {"moved out before its folder went", {upsert("b", "/F/Neu/b.jpg"), deleted("/F/Sub"), deleted("a")}},
      {"deleted twice", {deleted("a"), upsert("x", "/F/x.jpg"), deleted("A"), deleted("/f/a.JPG")}},
  };
  // remote id → path of a source's photos.
  using Photos = std::map<std::string, std::optional<std::string>>;
  // Starts from the same three photos each time, in a database of its own. index is declared
  // before source because members are initialized in that order and source needs it.
  struct Index {
    AssetIndex index{PelvaroDatabase::inMemory()};
    std::int64_t source = *index.addSource(SourceKind::dropbox, "Wolke", "/F", std::nullopt).id;
    Index() {
      applyPage(index,
                page({RemoteChange::upsert(item("a", "/F/a.jpg")), RemoteChange::upsert(item("b", "/F/Sub/b.jpg")),
                      RemoteChange::upsert(item("c", "/F/c.jpg"))},
                     "before"),
                source);
    }
    Photos photos() {
      Photos photos;
      index.database().read([&](Connection& c) {
        c.forEachRow("SELECT remoteID, path FROM assets", {}, [&](const Row& row) {
          photos[std::string(*row.text(0))] = row.get<std::optional<std::string>>(1);
        });
      });
      return photos;
    }
  };
  const AssetIndex::SourceRoot root{"/F", std::nullopt};
  for (const auto& c : cases) {
    Index whole;
    applyPage(whole.index, page(c.changes, "after"), whole.source);
    const auto expected = whole.photos();
    // Cut after the first `cut` changes, and every change a part of its own.
    for (std::size_t cut = 0; cut <= c.changes.size() + 1; ++cut) {
      SCOPED_TRACE(::testing::Message() << c.name << ", cut " << cut);
      const bool single = cut > c.changes.size();
      const auto end = single ? c.changes.size() - 1 : cut;
      Index parts;
      const auto before = parts.photos();
      // Collects the deletions seen so far; the same object has to go through all parts and into
      // finishChanges, which carries them out.
      AssetIndex::HeldDeletions held;
      // In the one-part mode start is 0 and then jumps to end, so the loop runs once, or not at
      // all for cut 0.
      for (std::size_t start = 0; start < end; start = single ? start + 1 : end) {
        const auto part = std::span(c.changes).subspan(start, single ? 1 : end);
        // Tests for a value, not for a count above 0: a part made of deletions returns 0 and is
        // still accepted.
        ASSERT_TRUE(parts.index.applyChangesPart(part, parts.source, root, held));
      }
      for (const auto& [id, path] : before) EXPECT_TRUE(parts.photos().contains(id)) << id;
      EXPECT_EQ(parts.index.syncCursor(parts.source), "before");
      const std::vector<RemoteChange> rest(c.changes.begin() + static_cast<std::ptrdiff_t>(end), c.changes.end());
      ASSERT_TRUE(parts.index.finishChanges(page(rest, "after"), parts.source, root, held));
      EXPECT_EQ(parts.photos(), expected);
      EXPECT_EQ(parts.index.syncCursor(parts.source), "after");
    }
  }
}

// A source removed or moved while its changes are listed takes no part of
// them, and what the listing held stays as it was.
TEST_F(AssetIndexApplyTests, ChangePartsOfAnOldRootAreDropped) {
  const auto source = addSource();
  applyPage(index_, page({RemoteChange::upsert(item("a"))}, "before"), source);
  AssetIndex::HeldDeletions held;
  const std::vector<RemoteChange> gone{RemoteChange::deleted("a")};
  ASSERT_EQ(index_.applyChangesPart(gone, source, {"/Bilder", std::nullopt}, held), 0);
  EXPECT_EQ(held.size(), 1u);
  const AssetIndex::SourceRoot moved{"/Anderswo", std::nullopt};
  // Listing a again undoes its held deletion when the part is accepted. Here the part is refused,
  // so held keeps its one entry, and the refused finishing call must not carry that out either.
  const std::vector<RemoteChange> added{RemoteChange::upsert(item("a")), RemoteChange::upsert(item("n"))};
  EXPECT_EQ(index_.applyChangesPart(added, source, moved, held), std::nullopt);
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(index_.finishChanges(page({}, "late"), source, moved, held), std::nullopt);
  EXPECT_EQ(remoteIDs(source), std::set<std::string>{"a"});
  EXPECT_EQ(index_.syncCursor(source), "before");
}

// A re-read finds the photos it lists as they are in one pass: the parts take
// those rows without a look-up each, while only their own commits wrote to
// the photos; after anyone else's write every photo is looked up again.
TEST_F(AssetIndexApplyTests, SnapshotPartsTakeUnchangedRowsFromOnePassUntilAnotherWrite) {
  const auto source = addSource();
  const AssetIndex::SourceRoot root{"/Bilder", std::nullopt};
  auto revised = [](std::string remoteID, std::string revision) {
    auto listed = item(std::move(remoteID));
    listed.revision = std::move(revision);
    return listed;
  };
  applyPage(index_,
            page({RemoteChange::upsert(revised("a", "1")), RemoteChange::upsert(revised("b", "1")),
                  RemoteChange::upsert(revised("c", "1"))}),
            source);
  const auto aID = *stored(source, "a").id, bID = *stored(source, "b").id, cID = *stored(source, "c").id;
  // Against the stored rows a and b are unchanged, c has a new revision and d is unknown.
  const RemoteItem a = revised("a", "1"), b = revised("b", "1"), c = revised("c", "2"), added = revised("d", "1");
  const RemoteItem* listed[] = {&a, &c, &b, &added};
  const auto lookUps = [](const testing::StatementLog& log) { return log.count("SELECT id, revision"); };

  auto unchanged = index_.unchangedRows(listed, source);
  // One entry per listed photo, in listing order: its row id if it is stored as listed, otherwise
  // 0, which sends the part to a look-up.
  EXPECT_EQ(unchanged.rows, (std::vector<std::int64_t>{aID, 0, bID, 0}));
  {
    testing::StatementLog log(index_.database());
    // The last argument is the part's start within the listing, which lines its items up with
    // unchanged.rows. The second part starts at 2; with 0 it would take the row of a for b.
    EXPECT_EQ(index_.applySnapshotPart(std::span(listed).first(2), source, root, &unchanged, 0),
              (std::vector<std::int64_t>{aID, cID}));
    EXPECT_EQ(lookUps(log), 1) << "the changed photo alone";
    EXPECT_EQ(stored(source, "c").revision, "2");
    log.clear();
    // The first part has written c by now, and b is still taken from the pass: the parts' own
    // commits do not make it void.
    const auto rows = index_.applySnapshotPart(std::span(listed).subspan(2), source, root, &unchanged, 2);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->front(), bID);
    EXPECT_EQ(lookUps(log), 1) << "the new photo alone, after the part's own write";
  }

  // Someone else changes a photo between the pass and the part: the part finds it.
  unchanged = index_.unchangedRows(std::span(listed).first(1), source);
  // Written outside the part calls, so the pass counts as outdated. The part then looks a up,
  // finds "anders" against the listed "1" and writes the listed revision.
  sql("UPDATE assets SET revision = 'anders' WHERE remoteID = 'a'");
  {
    testing::StatementLog log(index_.database());
    EXPECT_EQ(index_.applySnapshotPart(std::span(listed).first(1), source, root, &unchanged, 0),
              std::vector<std::int64_t>{aID});
    EXPECT_EQ(lookUps(log), 1);
  }
  EXPECT_EQ(stored(source, "a").revision, "1");
  EXPECT_EQ(stored(source, "a").state, AnalysisState::pending) << "a changed revision sends it back to the queue";
}

// A folder the listing could not read may still hold its photos: what lies
// below it stays, whole or in parts, and so does everything when the chosen
// folder itself was read only in part.
TEST_F(AssetIndexApplyTests, ASnapshotKeepsWhatLiesBelowFoldersItCouldNotRead) {
  // Below means after a slash: unread "Urlaub" keeps "Urlaub/a.jpg" but not "Urlaubsbilder/c.jpg"
  // or "Urlaub.jpg". In the second case "Urlaub/2024" keeps b.jpg, while a.jpg one level up goes.
  // An unread folder without photos, such as "Arbeit", changes nothing.
  const struct {
    std::vector<std::string> unread;
    std::set<std::string> left;
  } cases[] = {
      {{"Urlaub"}, {"IMG.jpg", "Urlaub/a.jpg", "Urlaub/2024/b.jpg"}},
      {{"Urlaub/2024", "Arbeit"}, {"IMG.jpg", "Urlaub/2024/b.jpg"}},
      {{""}, {"IMG.jpg", "Urlaub/a.jpg", "Urlaub/2024/b.jpg", "Urlaubsbilder/c.jpg", "Urlaub.jpg"}},
  };
  for (const bool inParts : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.unread.front() << (inParts ? " in parts" : " whole"));
      // Differs for each run, so no rows are shared. The root in the branch for parts is built
      // from the same pieces and has to match this name.
      const auto source = addSource("Quelle" + std::to_string(inParts) + c.unread.front());
      std::vector<RemoteChange> everything;
      for (const char* path : {"IMG.jpg", "Urlaub/a.jpg", "Urlaub/2024/b.jpg", "Urlaubsbilder/c.jpg", "Urlaub.jpg"})
        everything.push_back(RemoteChange::upsert(item(path, path)));
      applyPage(index_, page(everything, "before"), source);

      const RemoteItem listed = item("IMG.jpg", "IMG.jpg");
      if (inParts) {
        const AssetIndex::SourceRoot root{"/Quelle" + std::to_string(inParts) + c.unread.front(), std::nullopt};
        const RemoteItem* part[] = {&listed};
        const auto rows = index_.applySnapshotPart(part, source, root);
        ASSERT_TRUE(rows);
        ASSERT_TRUE(index_.finishSnapshot(*rows, "after", source, root, c.unread));
      } else {
        auto snapshot = page({RemoteChange::upsert(listed)}, "after", true);
        snapshot.unreadFolders = c.unread;
        applyPage(index_, snapshot, source);
      }
      EXPECT_EQ(remoteIDs(source), c.left);
    }
  }
}

TEST_F(AssetIndexApplyTests, DeletesInChunksOfFiveHundredInsideOneWrite) {
  for (const std::size_t count : {500u, 501u, 1001u}) {
    SCOPED_TRACE(count);
    const auto source = addSource("S" + std::to_string(count));
    std::vector<RemoteChange> upserts;
    for (std::size_t i = 0; i < count; ++i) upserts.push_back(RemoteChange::upsert(item(std::to_string(i))));
    applyPage(index_, page(upserts), source);

    // Read before the log starts, so that the statements counted below are those of the one call.
    const auto root = index_.source(source);
    testing::StatementLog log(index_.database());
    const auto result = *index_.applyIfRootUnchanged(page({}, "x", true), source, {root->rootPath, root->rootFolderID});
    EXPECT_EQ(result.deletedAssetIDs.size(), count);
    // Rounds up: 500 ids need (500 + 499) / 500 = 1 statement, 501 need 2 and 1001 need 3. The
    // single BEGIN shows that the chunks share one transaction, so a failure in a later one would
    // undo the earlier ones.
    EXPECT_EQ(log.count("DELETE FROM assets WHERE id IN ("), static_cast<int>((count + 499) / 500));
    EXPECT_EQ(log.count("BEGIN"), 1);
    EXPECT_EQ(index_.assetCount(source), 0);
  }
}

TEST_F(AssetIndexApplyTests, FailingWriteLeavesIndexAndCursorAsTheyWere) {
  const auto source = addSource();
  applyPage(
      index_,
      page({RemoteChange::upsert({"a", "/a", kListed, 10, 10, "v1", std::nullopt, std::nullopt, "h", std::nullopt}),
            RemoteChange::upsert(item("b"))},
           "before"),
      source);
  // Moves a off the pending state, so that the final comparison also notices a reset that was not
  // undone: revision "v2" would send it back to pending.
  index_.setState(AnalysisState::thumbnailed, std::vector<std::int64_t>{*stored(source, "a").id});
  const Asset a = stored(source, "a");
  // The cursor is the last statement; making it fail must undo everything before it.
  sql("CREATE TRIGGER refuse BEFORE UPDATE OF syncCursor ON sources WHEN NEW.syncCursor = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  // The page changes a, adds new and deletes b before the cursor 'boom' sets off the trigger.
  // RAISE(ABORT) takes back its own statement alone, so undoing the rest depends on the whole page
  // being one transaction.
  EXPECT_THROW(
      applyPage(
          index_,
          page({RemoteChange::upsert({"a", "/a", kListed, 10, 10, "v2", std::nullopt, std::nullopt, "h", std::nullopt}),
                RemoteChange::upsert(item("new")), RemoteChange::deleted("b")},
               "boom", true),
          source),
      DatabaseError);
  EXPECT_EQ(index_.syncCursor(source), "before");
  EXPECT_EQ(remoteIDs(source), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(stored(source, "a"), a);
}

}  // namespace
}  // namespace pelvaro
