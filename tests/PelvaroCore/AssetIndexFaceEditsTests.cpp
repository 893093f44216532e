/*
 * These tests edit people and faces through the index and read the stored rows back to see which
 * assignments, clusters, flags and persons remain. The fixture sets up one visible photo, one
 * hidden photo, and Ada and Bob with no faces yet; the tests then write starting rows directly, so
 * a state can exist without the edit that normally leads to it. A face can hold assignments for
 * several persons at once, with the origin manual, suggested or rejected, and most edits are
 * judged by how they change that set. The group and single-face reads are checked for membership,
 * order and limits, and in one test for their query plans.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FaceStoreFixture.h"
#include "StatementLog.h"

namespace pelvaro {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Ids = std::vector<std::int64_t>;

class FaceEditsTests : public testing::FaceStoreFixture {
 protected:
  void SetUp() override {
    FaceStoreFixture::SetUp();
    photo_ = photo("p");
    hiddenPhoto_ = photo("hidden");
    sql("UPDATE assets SET hidden = 1 WHERE id = ?", {hiddenPhoto_});
    ada_ = person("Ada");
    bob_ = person("Bob");
  }

  // Keeps the order of the list, so a comparison with the result also checks how the index sorted
  // the faces.
  Ids ids(const std::vector<FaceThumb>& faces) {
    Ids result;
    for (const auto& f : faces) result.push_back(f.id);
    return result;
  }

  // Runs a read that takes a Connection instead of being called on the index, and hands back
  // whatever the body returns. The body must return values, not references to rows, because the
  // result outlives the read.
  template <class F>
  auto onConnection(F&& body) {
    return index_.database().read([&](Connection& c) { return body(c); });
  }

  std::int64_t photo_ = 0, hiddenPhoto_ = 0, ada_ = 0, bob_ = 0;
};

TEST_F(FaceEditsTests, SuggestionsAreConfirmedOrRejected) {
  const auto low = face(photo_), high = face(photo_), hiddenFace = face(hiddenPhoto_), named = face(photo_);
  assign(low, ada_, "suggested", 0.5);
  assign(high, ada_, "suggested", 0.9);
  assign(hiddenFace, ada_, "suggested", 0.99);
  assign(named, ada_, "manual");
  assign(low, bob_, "rejected");
  sql("UPDATE faces SET clusterID = ? WHERE id = ?", {low, low});
  // Best score first. The face with 0.99 is left out because its photo is hidden, and `named`
  // because its assignment is already manual.
  EXPECT_EQ(index_.suggestedFaces(ada_), (std::vector<FaceThumb>{{high, photo_, 0.9}, {low, photo_, 0.5}}));

  // Confirming replaces the whole assignment set of the face with one manual entry and takes the
  // face out of its cluster.
  index_.confirmFaces({low}, ada_);
  EXPECT_THAT(assignments(low), ElementsAre(std::pair{"Ada", "manual"})) << "the rejection for Bob goes too";
  EXPECT_EQ(cluster(low), std::nullopt);

  // Rejecting a named face for its own person leaves the person in place.
  sql("UPDATE faces SET clusterID = 3 WHERE id = ?", {named});
  // By now `named` and `low` are manual and `high` is still suggested; the three end up in the
  // same state. The cluster stays as it was, and Ada survives without a named face, unlike after
  // removing photos.
  index_.rejectFaces({named, low, high}, ada_);
  for (const auto id : {named, low, high}) EXPECT_THAT(assignments(id), ElementsAre(std::pair{"Ada", "rejected"}));
  EXPECT_EQ(cluster(named), 3);
  EXPECT_THAT(personNames(), ElementsAre("Ada", "Bob"));
  EXPECT_THROW(index_.confirmFaces({4711}, ada_), DatabaseError);
}

TEST_F(FaceEditsTests, DissolvePersonFreesItsFaces) {
  const auto named = face(photo_), onlyRejected = face(photo_), bobs = face(photo_);
  assign(named, ada_, "manual");
  assign(onlyRejected, ada_, "rejected");
  assign(bobs, bob_, "manual");
  // Two persons on one face: dissolving Ada may take her suggestion but not Bob's name.
  assign(bobs, ada_, "suggested");
  const auto tag = index_.tagPerson("Ada", photo_);
  // Both columns get values other than their cleared state, so the checks below can tell a reset
  // from a row that was left alone.
  sql("UPDATE faces SET clusterID = 9, ignored = 1 WHERE id IN (?, ?)", {named, onlyRejected});

  index_.dissolvePerson(ada_);
  // A hand tag has no detected box to fall back on, so it goes with its person, while detected
  // faces stay and become unknown again.
  EXPECT_FALSE(exists(tag));
  for (const auto id : {named, onlyRejected}) {
    EXPECT_TRUE(exists(id));
    EXPECT_THAT(assignments(id), IsEmpty());
    EXPECT_EQ(cluster(id), std::nullopt);
    EXPECT_FALSE(ignored(id));
  }
  EXPECT_THAT(assignments(bobs), ElementsAre(std::pair{"Bob", "manual"}));
  EXPECT_THAT(personNames(), ElementsAre("Bob"));
}

TEST_F(FaceEditsTests, RemovePhotosFromPersonRejectsAndSweeps) {
  const auto other = photo("other");
  // `kept` lies on another photo and stays Ada's, which is why the sweep after the first removal
  // leaves her in place.
  const auto kept = face(other), named = face(photo_), suggested = face(photo_);
  assign(kept, ada_, "manual");
  assign(named, ada_, "manual");
  assign(suggested, ada_, "suggested");
  assign(suggested, bob_, "rejected");
  const auto tag = index_.tagPerson("Bob", photo_);

  // Named and suggested faces on the photo both turn into rejections for Ada. Bob's rejection on
  // `suggested` is not touched, since the edit concerns one person.
  index_.removePhotosFromPerson(ada_, {photo_});
  EXPECT_THAT(assignments(named), ElementsAre(std::pair{"Ada", "rejected"}));
  EXPECT_THAT(assignments(suggested), ElementsAre(std::pair{"Ada", "rejected"}, std::pair{"Bob", "rejected"}));

  // The last photo of a person: the person and its rejections go; a hand tag is deleted without a rejection.
  index_.removePhotosFromPerson(bob_, {photo_, 4711});
  EXPECT_FALSE(exists(tag));
  EXPECT_THAT(personNames(), ElementsAre("Ada"));
  EXPECT_THAT(assignments(suggested), ElementsAre(std::pair{"Ada", "rejected"}));

  // An empty photo list has to return before any statement runs, the sweep included.
  testing::StatementLog log(index_.database());
  index_.removePhotosFromPerson(ada_, {});
  EXPECT_EQ(log.count(""), 0);
}

TEST_F(FaceEditsTests, MovePhotosToAnotherPerson) {
  const auto named = face(photo_), suggested = face(photo_);
  assign(named, ada_, "manual");
  assign(suggested, ada_, "suggested");
  assign(named, bob_, "suggested");
  // One named face each on photos outside the move, so that Bob and Ada are not swept when their
  // faces on `photo_` change hands.
  assign(face(photo("bob")), bob_, "manual");
  assign(face(photo("ada")), ada_, "manual");
  const auto tag = index_.tagPerson("Ada", photo_);
  sql("UPDATE faces SET clusterID = 5 WHERE id = ?", {suggested});

  index_.movePhotos(ada_, "ADA", {photo_});
  EXPECT_THAT(assignments(named), ElementsAre(std::pair{"Ada", "manual"}, std::pair{"Bob", "suggested"}))
      << "own name in other case: nothing";

  // The name is trimmed and Carol is created. Each detected face gets a rejection for Ada beside
  // the new name, and Bob's suggestion on `named` is dropped.
  index_.movePhotos(ada_, "  Carol ", {photo_});
  EXPECT_THAT(assignments(named), ElementsAre(std::pair{"Ada", "rejected"}, std::pair{"Carol", "manual"}));
  EXPECT_THAT(assignments(suggested), ElementsAre(std::pair{"Ada", "rejected"}, std::pair{"Carol", "manual"}));
  EXPECT_THAT(assignments(tag), ElementsAre(std::pair{"Carol", "manual"})) << "a hand tag gets no rejection";
  EXPECT_EQ(cluster(suggested), std::nullopt);

  index_.movePhotos(bob_, "Dora", {photo_});
  EXPECT_THAT(personNames(), ElementsAre("Ada", "Bob", "Carol")) << "no face of Bob there: Dora does not last";

  // The name is checked before the photo list, so a blank name fails even when there is nothing to
  // move. Naming a group or a list of faces works the other way round.
  EXPECT_THROW(index_.movePhotos(bob_, " ", {}), OrganizingError);
}

TEST_F(FaceEditsTests, UnknownGroupsAndSingleFaces) {
  // Cluster 100: 20 visible faces; 200: 5 visible and 1 on a hidden photo; 300: 2 visible.
  auto grouped = [&](std::int64_t clusterID, std::int64_t assetID, double quality) {
    const auto id = face(assetID, 0.1, 0.1, 0.2, 0.2, quality);
    sql("UPDATE faces SET clusterID = ? WHERE id = ?", {clusterID, id});
    return id;
  };
  // The qualities run from 0.50 to 0.69, so the best face is the one added last and cannot come
  // first by insertion order.
  for (int i = 0; i < 20; ++i) grouped(100, photo_, 0.5 + i * 0.01);
  Ids five;
  for (int i = 0; i < 5; ++i) five.push_back(grouped(200, photo_, 0.5));
  const auto onHidden = grouped(200, hiddenPhoto_, 0.99);
  for (int i = 0; i < 2; ++i) grouped(300, photo_, 0.5);
  assign(grouped(200, photo_, 0.5), ada_, "manual");    // named: not unknown
  assign(grouped(200, photo_, 0.5), ada_, "rejected");  // only rejected: still unknown

  // The arguments are the least number of counted faces and the most groups to return. Group 300
  // has 2 faces and falls below 3.
  const auto groups = onConnection([](Connection& c) { return AssetIndex::unknownGroups(c, 3, 200); });
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].id, 100);
  EXPECT_EQ(groups[0].count, 20);
  // The group carries at most 12 of its 20 faces, best quality first, and their score field holds
  // the quality: 0.5 + 19 * 0.01 = 0.69.
  EXPECT_EQ(groups[0].faces.size(), 12u);
  EXPECT_DOUBLE_EQ(*groups[0].faces.front().score, 0.69);
  EXPECT_EQ(groups[1].id, 200);
  // Five plain faces and the one with a mere rejection make 6; the named face and the one on the
  // hidden photo do not count.
  EXPECT_EQ(groups[1].count, 6);
  EXPECT_EQ(groups[1].faces.front().id, onHidden) << "listed although not counted";
  EXPECT_EQ(onConnection([](Connection& c) { return AssetIndex::unknownGroups(c, 3, 1); }).size(), 1u);

  // The full list agrees with the count of 6 and, unlike the preview above, does not start with
  // the face on the hidden photo.
  EXPECT_EQ(index_.groupFaces(200).size(), 6u);
  EXPECT_NE(ids(index_.groupFaces(200)).front(), onHidden);

  // Single faces: only the unknown, unhidden, boxed, good enough faces in no group on visible originals.
  const auto single = face(photo_, 0.1, 0.1, 0.2, 0.2, 0.3), better = face(photo_, 0.1, 0.1, 0.2, 0.2, 0.8);
  face(photo_, 0.1, 0.1, 0.2, 0.2, 0.29);
  sql("UPDATE faces SET ignored = 1 WHERE id = ?", {face(photo_)});
  index_.tagPerson("Bob", photo_);
  face(hiddenPhoto_);
  const auto copy = photo("copy");
  sql("UPDATE assets SET duplicateOf = ? WHERE id = ?", {photo_, copy});
  face(copy);
  assign(face(photo_), bob_, "suggested");
  const auto rejectedOnly = face(photo_, 0.1, 0.1, 0.2, 0.2, 0.5);
  assign(rejectedOnly, bob_, "rejected");

  const auto singles = onConnection([](Connection& c) { return AssetIndex::singleFaces(c, 300); });
  // Sorted by quality: 0.8, 0.5, 0.3. A rejection leaves a face unknown, but a suggestion for Bob
  // takes it off this list.
  EXPECT_EQ(ids(singles), (Ids{better, rejectedOnly, single}));
  EXPECT_EQ(onConnection([](Connection& c) { return AssetIndex::singleFaceCount(c); }), 3);
  EXPECT_EQ(ids(onConnection([](Connection& c) { return AssetIndex::singleFaces(c, 1); })), (Ids{better}));
}

// The sidebar and the faces view ask at every change: their reads start from
// the faces and reach each photo by its id, instead of looking for faces on
// every photo of the library (which a library without faces paid in full).
TEST_F(FaceEditsTests, FaceReadsStartFromTheFaces) {
  for (int i = 0; i < 50; ++i) photo("p" + std::to_string(i));
  face(photo_);
  testing::StatementLog log(index_.database());
  index_.database().write([](Connection& c) {
    AssetIndex::unknownGroups(c, 1, 10);
    AssetIndex::singleFaces(c, 10);
    AssetIndex::singleFaceCount(c);
  });
  const auto statements = log.statements();
  ASSERT_EQ(log.count("SELECT"), 3);
  for (const auto& statement : statements) {
    if (!statement.starts_with("SELECT")) continue;
    // Each placeholder needs a bound value before the plan can be asked for. Any number will do,
    // as EXPLAIN QUERY PLAN describes the statement without running it.
    const Arguments ones(static_cast<std::size_t>(std::ranges::count(statement, '?')), std::int64_t{1});
    const auto plan = onConnection([&](Connection& c) {
      std::string details;
      c.forEachRow("EXPLAIN QUERY PLAN " + statement, ones,
                   [&](const Row& row) { details += row.get<std::string>("detail") + "\n"; });
      return details;
    });
    // The first line of the plan is the outer loop. It must be an index search on the faces, and
    // the photo must then be a lookup by key inside it; a SCAN of the photos would grow with the
    // library.
    EXPECT_THAT(plan, ::testing::StartsWith("SEARCH f USING INDEX faces_on_clusterID")) << statement;
    EXPECT_THAT(plan, ::testing::HasSubstr("SEARCH a USING INTEGER PRIMARY KEY")) << statement;
  }
}

TEST_F(FaceEditsTests, NamingAndHidingUnknownFaces) {
  const auto a = face(photo_), b = face(hiddenPhoto_), bobs = face(photo_), lone = face(photo_);
  sql("UPDATE faces SET clusterID = 50 WHERE id IN (?, ?)", {a, b});
  sql("UPDATE faces SET clusterID = 60 WHERE id = ?", {bobs});
  assign(bobs, bob_, "manual");

  {
    testing::StatementLog log(index_.database());
    // The one face in group 60 is named, so there is nothing to name and the empty name is no
    // error. The faces are looked up before the name is checked.
    index_.nameGroup(60, "");
    index_.nameFaces({}, "");
    index_.hideFaces({});
    EXPECT_EQ(log.count("UPDATE"), 0);
    EXPECT_EQ(log.count("INSERT"), 0);
  }
  EXPECT_THROW(index_.nameGroup(50, " \n"), OrganizingError);
  EXPECT_THROW(index_.nameFaces({a}, ""), OrganizingError);

  // Naming a group reaches its face on the hidden photo too, although group counts leave that face
  // out.
  index_.nameGroup(50, "Carol");
  for (const auto id : {a, b}) EXPECT_THAT(assignments(id), ElementsAre(std::pair{"Carol", "manual"})) << id;

  // Naming stops at the first failure and keeps what it named before.
  EXPECT_THROW(index_.nameFaces({lone, 4711, bobs}, "Dora"), DatabaseError);
  EXPECT_THAT(assignments(lone), ElementsAre(std::pair{"Dora", "manual"}));
  EXPECT_THAT(assignments(bobs), ElementsAre(std::pair{"Bob", "manual"}));

  const auto x = face(photo_), y = face(hiddenPhoto_), named = face(photo_), z = face(photo_);
  sql("UPDATE faces SET clusterID = 70 WHERE id IN (?, ?, ?)", {x, y, named});
  sql("UPDATE faces SET clusterID = 80 WHERE id = ?", {z});
  assign(named, bob_, "manual");
  // Hiding takes the unknown faces of the group, including the one on a hidden photo, and clears
  // their cluster. The named face keeps both its visibility and its group.
  index_.hideGroup(70);
  for (const auto id : {x, y}) {
    EXPECT_TRUE(ignored(id));
    EXPECT_EQ(cluster(id), std::nullopt);
  }
  EXPECT_FALSE(ignored(named));
  EXPECT_EQ(cluster(named), 70);

  index_.hideFaces({z});
  EXPECT_TRUE(ignored(z));
  EXPECT_EQ(cluster(z), std::nullopt);
  // `x` and `z` now have no name and no group and lie on a visible photo, so the ignored flag
  // alone keeps them out of the count.
  EXPECT_EQ(onConnection([](Connection& c) { return AssetIndex::singleFaceCount(c); }), 0);
}

}  // namespace
}  // namespace pelvaro
