/*
 * Writes records to a fresh in-memory database and reads them back, to pin down what the stored
 * form must keep and what reading must refuse. The fixture puts in source 1 first, because the
 * assets refer to it by id. An insert fills in the id of the record it is called on, and the tests
 * use that id for the read or for the next record. The last test needs no database and checks
 * which pairs of flags a batch accepts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PelvaroCore/PelvaroDatabase.h"
#include "PelvaroCore/Records.h"
#include "PelvaroCore/RemoteChange.h"

namespace pelvaro {
namespace {

class RecordsTests : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = PelvaroDatabase::inMemory();
    db_->write(
        [](Connection& c) { c.execute("INSERT INTO sources (id, kind, displayName) VALUES (1, 'dropbox', 'D')"); });
  }
  std::shared_ptr<Database> db_;
};

TEST_F(RecordsTests, AssetRoundTripsEveryField) {
  // Counted from 1970 this is 1969-12-30 23:59:59.999: negative and not a whole second, so
  // rounding toward zero would show.
  Asset asset = Asset::make(1, "r", "/Bilder/a.jpg", dateFromMilliseconds(-86'400'001));
  asset.latitude = 48.5;
  asset.longitude = -9.25;
  asset.pixelWidth = 4000;
  asset.pixelHeight = 3000;
  // The top bit is set, so the cast gives a negative number. SQLite integers are signed 64-bit,
  // and all bits must survive the round trip.
  asset.perceptualHash = static_cast<std::int64_t>(0xF00D'0000'0000'BEEFull);
  asset.revision = "12-34";
  asset.state = AnalysisState::facesDone;
  asset.hidden = true;
  asset.facesScannedAt = dateFromMilliseconds(1714548600250);
  asset.detailsCheckedAt = dateFromMilliseconds(1);
  asset.contentHash = "abc";
  asset.rotation = 270;
  const Asset read = db_->write([&](Connection& c) {
    asset.insert(c);
    return *c.fetchOne<Asset>("SELECT * FROM assets WHERE id = ?", {*asset.id});
  });
  EXPECT_EQ(read, asset);
  EXPECT_LT(*read.perceptualHash, 0);
  EXPECT_EQ(static_cast<std::uint64_t>(*read.perceptualHash), 0xF00D'0000'0000'BEEFull);
}

TEST_F(RecordsTests, ReadingFailsOnUnknownCasesAndMissingRequiredColumns) {
  db_->write([](Connection& c) {
    c.execute(
        "INSERT INTO assets (id, sourceID, remoteID, state) VALUES (1, 1, 'a', 'facesDone'), (2, 1, 'b', 'weird')");
  });
  db_->read([](Connection& c) {
    EXPECT_EQ(c.fetchOne<Asset>("SELECT * FROM assets WHERE id = 1")->state, AnalysisState::facesDone);
    EXPECT_EQ(c.fetchOne<Asset>("SELECT * FROM assets WHERE id = 1")->capturedAt, std::nullopt);
    EXPECT_THROW(c.fetchOne<Asset>("SELECT * FROM assets WHERE id = 2"), DecodingError);
    // A NULL capturedAt reads as no value, but a row without rotation fails, both when the column
    // is absent, as here, and when it is NULL, as in the next query.
    EXPECT_THROW(c.fetchOne<Asset>("SELECT id, sourceID, remoteID, state, hidden FROM assets WHERE id = 1"),
                 DecodingError);
    EXPECT_THROW(
        c.fetchOne<Asset>(
            "SELECT *, NULL AS rotation FROM (SELECT id, sourceID, remoteID, state, hidden FROM assets) WHERE id = 1"),
        DecodingError);
  });
}

TEST_F(RecordsTests, InsertedIdsAreNeverReused) {
  db_->write([](Connection& c) {
    SourceAccount a{std::nullopt, SourceKind::localFolder, "A", std::nullopt, "/a", std::nullopt};
    a.insert(c);
    // The fixture's source took id 1. A plain SQLite rowid would give 2 again once row 2 is
    // deleted, so the 3 below shows that a used id stays used up.
    EXPECT_EQ(a.id, 2);
    c.execute("DELETE FROM sources WHERE id = 2");
    SourceAccount b{std::nullopt, SourceKind::localFolder, "B", std::nullopt, "/b", std::nullopt};
    b.insert(c);
    EXPECT_EQ(b.id, 3);
  });
}

TEST_F(RecordsTests, AutomaticAssignmentsAreStoredAsSuggested) {
  db_->write([](Connection& c) {
    Asset asset = Asset::make(1, "a", std::nullopt, std::nullopt);
    asset.insert(c);
    Face face{std::nullopt, *asset.id, 0.1, 0.2, 0.3, 0.4, 0.9, Blob{1, 2, 3, 4}, std::nullopt};
    face.insert(c);
    Person person{std::nullopt, "Ada", face.id, std::nullopt};
    person.insert(c);
    // The face and the person must be inserted first, since this row is made of their two ids.
    FaceAssignment{*face.id, *person.id, AssignmentOrigin::automatic}.insert(c);
    EXPECT_EQ(*c.fetchOne<std::string>("SELECT origin FROM face_assignments"), "suggested");
    EXPECT_EQ(c.fetchOne<FaceAssignment>("SELECT * FROM face_assignments")->origin, AssignmentOrigin::automatic);
    EXPECT_EQ(*c.fetchOne<Face>("SELECT * FROM faces"), face);
    EXPECT_EQ(*c.fetchOne<Person>("SELECT * FROM persons"), person);
  });
}

TEST(RemoteChangeTests, AFullSnapshotIsNeverOnlyPartOfAPage) {
  EXPECT_NO_THROW(ChangeBatch({}, "c", false, true));
  EXPECT_NO_THROW(ChangeBatch({}, "c", true, false));
  EXPECT_THROW(ChangeBatch({}, "c", true, true), std::invalid_argument);
}

}  // namespace
}  // namespace pelvaro
