/*
 * Checks how query rows become record types such as FaceTag and MapPoint, and how those and
 * related value types compare. Literal SELECTs without a FROM take the place of stored data, so a
 * test decides exactly which columns and NULLs the decoder meets. The later tests work on plain
 * values and need no rows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PelvaroCore/OrganizingRecords.h"
#include "PelvaroCore/PelvaroDatabase.h"

namespace pelvaro {
namespace {

using ::testing::ElementsAre;

class OrganizingRecordsTests : public ::testing::Test {
 protected:
  // T appears only in the result, so callers must name it. A decoding error thrown inside the read
  // comes out of this call, which the EXPECT_THROW checks rely on.
  template <class T>
  std::vector<T> fetch(const char* sql) {
    return db_->read([&](Connection& c) { return c.fetchAll<T>(sql); });
  }

  std::shared_ptr<Database> db_ = PelvaroDatabase::inMemory();
};

TEST_F(OrganizingRecordsTests, FaceTagsDecodeAbsentPersonsAndFlags) {
  // The first SELECT of a UNION ALL names the columns, so the second needs no aliases.
  EXPECT_THAT(fetch<FaceTag>("SELECT 4 AS id, 0.1 AS boxX, 0.2 AS boxY, 0.3 AS boxWidth, 0.4 AS boxHeight,"
                             " NULL AS personID, NULL AS personName, 0 AS isSuggestion"
                             " UNION ALL SELECT 5, 0, 0, 0, 0, 9, 'Anna', 1"),
              ElementsAre(FaceTag{4, 0.1, 0.2, 0.3, 0.4, std::nullopt, std::nullopt, false},
                          FaceTag{5, 0, 0, 0, 0, 9, "Anna", true}));
  // A box counts only when both sides are non-zero: 0 by 0.2 is no box.
  const struct {
    double width, height;
    bool hasBox;
  } boxes[] = {{0.2, 0.2, true}, {0, 0.2, false}, {0.2, 0, false}, {0, 0, false}};
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  for (const auto& b : boxes) EXPECT_EQ((FaceTag{1, 0.5, 0.5, b.width, b.height, {}, {}, false}.hasBox()), b.hasBox);
}

TEST_F(OrganizingRecordsTests, ARequiredColumnOrAKindThatDoesNotDecodeFailsTheRead) {
  // A NULL path is allowed and becomes nullopt. The same row with a NULL sourceName fails below.
  EXPECT_THAT(fetch<DuplicateCopy>("SELECT 3 AS id, 'dropbox' AS sourceKind, 'Dropbox' AS sourceName, NULL AS path"),
              ElementsAre(DuplicateCopy{3, SourceKind::dropbox, "Dropbox", std::nullopt}));
  EXPECT_THROW(fetch<DuplicateCopy>("SELECT 3 AS id, 'dropbox' AS sourceKind, NULL AS sourceName, NULL AS path"),
               DecodingError);
  // The first row is valid; the unknown kind in the second still fails the whole read instead of
  // being skipped.
  EXPECT_THROW(fetch<AlbumSummary>("SELECT 1 AS id, 'category' AS kind, 'A' AS name, 0 AS count"
                                   " UNION ALL SELECT 2, 'Galerie', 'B', 0"),
               DecodingError);
  EXPECT_THROW(fetch<SourceSummary>(
                   "SELECT 1 AS id, 'icloud' AS kind, 'X' AS displayName, 0 AS count, 0 AS pending, 0 AS duplicates"),
               DecodingError);
  EXPECT_THROW(fetch<MapPoint>("SELECT 1 AS id, NULL AS latitude, 5.0 AS longitude"), DecodingError);
  // The optional fourth field may be absent from the result altogether, so the failure above comes
  // from the NULL latitude.
  EXPECT_THAT(fetch<MapPoint>("SELECT 1 AS id, 1.5 AS latitude, 5 AS longitude"),
              ElementsAre(MapPoint{1, 1.5, 5.0, std::nullopt}));
}

TEST_F(OrganizingRecordsTests, FiltersCompareCaseAndPayload) {
  const MapRegion region{1, 2, 3, 4};
  // Same payload, different case: the number 5 alone must not make two filters equal.
  EXPECT_NE(TimelineFilter::album(5), TimelineFilter::person(5));
  EXPECT_NE(TimelineFilter::album(5), TimelineFilter::album(6));
  EXPECT_EQ(TimelineFilter::region(region), TimelineFilter::region(MapRegion{1, 2, 3, 4}));
  EXPECT_NE(TimelineFilter::region(region), TimelineFilter::region(MapRegion{1, 2, 3, 5}));
  EXPECT_EQ(TimelineFilter::all(), TimelineFilter::all());
  EXPECT_NE(TimelineFilter::all(), TimelineFilter::hidden());
  // A payload of zero is still a payload and must not pass for the filter without one.
  EXPECT_NE(TimelineFilter::source(0), TimelineFilter::all());
}

TEST_F(OrganizingRecordsTests, FaceBoxesCompareTheirEmbeddings) {
  const FaceBox box{0.1, 0.2, 0.3, 0.4, 0.9, std::vector<float>{1, 2, 3}};
  EXPECT_EQ(box, (FaceBox{0.1, 0.2, 0.3, 0.4, 0.9, std::vector<float>{1, 2, 3}}));
  EXPECT_NE(box, (FaceBox{0.1, 0.2, 0.3, 0.4, 0.9, std::vector<float>{1, 2, 4}}));
  EXPECT_NE(box, (FaceBox{0.1, 0.2, 0.3, 0.4, 0.9, std::nullopt}));
  // An empty embedding is a value of its own, distinct from having none.
  EXPECT_NE((FaceBox{0.1, 0.2, 0.3, 0.4, 0.9, std::vector<float>{}}), (FaceBox{0.1, 0.2, 0.3, 0.4, 0.9, std::nullopt}));
}

TEST_F(OrganizingRecordsTests, AlbumKindsAndTheNamingError) {
  EXPECT_EQ(storedText(AlbumKind::category), "category");
  EXPECT_EQ(storedText(AlbumKind::gallery), "gallery");
  // Stored text must match exactly: a capital letter, a trailing space or an empty string gives
  // nullopt, not a nearest match.
  for (const char* text : {"Gallery", "gallery ", "", "album"})
    EXPECT_EQ(fromStoredText(text, std::type_identity<AlbumKind>{}), std::nullopt) << text;
  // The type_identity argument carries the wanted enum, as C++ cannot pick an overload by return
  // type.
  EXPECT_EQ(fromStoredText("gallery", std::type_identity<AlbumKind>{}), AlbumKind::gallery);

  EXPECT_STREQ(OrganizingError::emptyName().what(), "Der Name darf nicht leer sein.");
  EXPECT_EQ(OrganizingError::emptyName(), OrganizingError::emptyName());
}

}  // namespace
}  // namespace pelvaro
