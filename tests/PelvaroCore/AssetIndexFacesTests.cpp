/*
 * These tests follow a face from detection to recognition: embeddings are packed into blobs, scans
 * are saved over earlier faces, persons are named, renamed and merged, photos wait in the scan
 * queue, and recognition results are written back. A scan may replace what the detector found but
 * must keep what the user decided, so manual and rejected assignments outlive both a new scan and
 * a recognition pass. Saving a scan also stamps the photo, which takes it out of the queue;
 * clearing that stamp puts it back. Failed saves are checked to leave rows, stamp and output list
 * unchanged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "FaceStoreFixture.h"
#include "StatementLog.h"

namespace pelvaro {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Assignments = std::vector<std::pair<std::string, std::string>>;

// Embedding blobs

TEST(FaceVectorTests, FourLittleEndianBytesPerValue) {
  // 1.0f has the bit pattern 0x3F800000, and the lowest byte is stored first.
  EXPECT_EQ(FaceVector::encode(std::vector<float>{1.0f}), (Blob{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(FaceVector::decode(Blob{0x00, 0x00, 0x80, 0x3F}), std::vector<float>{1.0f});
  EXPECT_TRUE(FaceVector::encode(std::vector<float>{}).empty());

  // A length that is no multiple of four gives no values at all, not the whole floats before the
  // odd bytes: 6 bytes decode to 0 values, not 1, while 2048 bytes give 512.
  const std::vector<std::pair<std::size_t, std::size_t>> lengths{{0, 0}, {6, 0}, {2049, 0}, {2048, 512}};
  for (const auto& [bytes, values] : lengths) EXPECT_EQ(FaceVector::decode(Blob(bytes, 0x41)).size(), values) << bytes;

  const std::vector<float> odd{-0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::denorm_min(), -123.456f};
  const auto back = FaceVector::decode(FaceVector::encode(odd));
  ASSERT_EQ(back.size(), odd.size());
  // Compared as bits because NaN is not equal to itself and -0.0 equals 0.0, so a comparison of
  // floats would fail on the one and miss a lost sign on the other.
  for (std::size_t i = 0; i < odd.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back[i]), std::bit_cast<std::uint32_t>(odd[i])) << i;
}

// Saving detected faces

class SaveFacesTests : public testing::FaceStoreFixture {
 protected:
  // Puts five faces on one photo: named, rejected, without assignment, hidden, and a hand tag. The
  // tag is created last and so has the highest id, which later tells new faces from old ones.
  void SetUp() override {
    FaceStoreFixture::SetUp();
    photo_ = photo("p.jpg");
    // Eighths and quarters are exact in binary, so a box that covers exactly half of this one can
    // be tested without rounding error.
    named_ = face(photo_, 0.125, 0.125, 0.25, 0.25, 0.5, {1, 2});
    rejected_ = face(photo_, 0.6, 0.6, 0.2, 0.2, 0.5, {3, 4});
    unnamed_ = face(photo_, 0.6, 0.1, 0.2, 0.2);
    hidden_ = face(photo_, 0.4, 0.8, 0.1, 0.1);
    sql("UPDATE faces SET ignored = 1, clusterID = 7 WHERE id = ?", {hidden_});
    ada_ = person("Ada");
    assign(named_, ada_, "manual");
    assign(rejected_, ada_, "rejected");
    tag_ = index_.tagPerson("Bob", photo_);
  }

  // Counts every face row of the photo, hand tags and hidden faces included.
  std::int64_t faceCount() { return value<std::int64_t>("SELECT COUNT(*) FROM faces WHERE assetID = ?", {photo_}); }

  std::int64_t photo_ = 0, named_ = 0, rejected_ = 0, unnamed_ = 0, hidden_ = 0, ada_ = 0, tag_ = 0;
};

TEST_F(SaveFacesTests, AnEmptyScanKeepsOnlyWhatTheUserNamedRejectedOrTagged) {
  std::vector<std::int64_t> replaced;
  // The optional third argument collects the ids of the deleted faces. Hiding a face does not
  // protect it from a new scan; a name, a rejection or a hand tag does.
  EXPECT_THAT(index_.saveFaces(photo_, {}, &replaced), IsEmpty());
  EXPECT_THAT(replaced, UnorderedElementsAre(unnamed_, hidden_));
  EXPECT_TRUE(exists(named_));
  EXPECT_TRUE(exists(rejected_));
  EXPECT_TRUE(exists(tag_));
  EXPECT_FALSE(exists(unnamed_));
  EXPECT_FALSE(exists(hidden_));
  // The stamp is set even when nothing was found, otherwise a photo without faces would be scanned
  // again and again.
  EXPECT_TRUE(index_.asset(photo_)->facesScannedAt);
  EXPECT_THAT(personNames(), ElementsAre("Ada", "Bob"));
}

// A match needs more than half of the smaller box. Box 0 shares 0.15 of its 0.25 height with
// `named_`, which is 60 %, and matches; box 1 shares 0.125, exactly half, and does not. Box 2
// covers just a quarter of `rejected_` but lies wholly inside it, which is why the smaller area is
// the measure.
TEST_F(SaveFacesTests, NewBoxesMatchKeptFacesByOverlapOfTheSmallerBox) {
  // `named_` spans 0.125 … 0.375 both ways, `rejected_` 0.6 … 0.8.
  const std::vector<FaceBox> boxes{
      {0.125, 0.225, 0.25, 0.25, 0.8, std::vector<float>{9, 9}},  // 60 % over `named_`
      {0.125, 0.25, 0.25, 0.25, 0.7, std::nullopt},               // exactly half: a new face
      {0.62, 0.62, 0.1, 0.1, 0.6, std::nullopt},                  // inside `rejected_`, no embedding
      {0.375, 0.125, 0.25, 0.25, 0.7, std::vector<float>{1}},     // touches `named_`'s edge
      {0.125, 0.125, 0, 0.25, 0.7, std::vector<float>{1}},        // no width
      {0.15, 0.15, 0.2, 0.2, 0.4, std::vector<float>{5}},         // `named_` again
      {0.4, 0.8, 0.1, 0.1, 0.9, std::vector<float>{7}},           // where the hidden face was
  };
  const auto ids = index_.saveFaces(photo_, boxes);
  // One id per box in the order of the input, so two boxes that match the same kept face return
  // the same id twice.
  ASSERT_EQ(ids.size(), boxes.size());
  EXPECT_EQ(ids[0], named_);
  EXPECT_EQ(ids[2], rejected_);
  EXPECT_EQ(ids[5], named_);
  for (const std::size_t i : {1u, 3u, 4u, 6u}) EXPECT_GT(ids[i], tag_) << "box " << i << " is a new face";
  // Three kept faces (named, rejected, tag) and the new ones from boxes 1, 3, 4 and 6; the unnamed
  // and the hidden face are gone.
  EXPECT_EQ(faceCount(), 3 + 4);

  // The last matching box wins; the kept face keeps its box.
  const auto kept = value<Face>("SELECT * FROM faces WHERE id = ?", {named_});
  // Box 0 wrote {9, 9} with 0.8 first, then box 5 overwrote both values, although its quality is
  // lower.
  EXPECT_EQ(kept.embedding, FaceVector::encode(std::vector<float>{5}));
  EXPECT_EQ(kept.quality, 0.4);
  EXPECT_EQ(kept.boxY, 0.125);
  const auto untouched = value<Face>("SELECT * FROM faces WHERE id = ?", {rejected_});
  // A match without an embedding changes nothing: the quality stays 0.5 and does not become the
  // 0.6 of box 2, so quality and embedding keep describing the same detection.
  EXPECT_EQ(untouched.embedding, FaceVector::encode(std::vector<float>{3, 4}));
  EXPECT_EQ(untouched.quality, 0.5);

  const auto inserted = value<Face>("SELECT * FROM faces WHERE id = ?", {ids[1]});
  EXPECT_TRUE(inserted.embedding.empty());
  EXPECT_EQ(inserted.quality, 0.7);
  EXPECT_FALSE(ignored(ids[6])) << "a face hidden without a name comes back unhidden";
  EXPECT_EQ(cluster(ids[6]), std::nullopt);
}

TEST_F(SaveFacesTests, AFailedSaveLeavesThePhotoAsItWas) {
  const std::vector<FaceBox> boxes{{0.5, 0.5, 0.1, 0.1, 0.9, std::nullopt},
                                   {std::nan(""), 0.5, 0.1, 0.1, 0.9, std::nullopt}};  // NULL in a required column
  // The -1 is a marker: it must still be there afterwards, as the list may be filled only once the
  // save has succeeded.
  std::vector<std::int64_t> replaced{-1};
  EXPECT_THROW(index_.saveFaces(photo_, boxes, &replaced), DatabaseError);
  EXPECT_THAT(replaced, ElementsAre(-1)) << "nothing was replaced";
  // The first box is valid and the second fails, so the deletions and the first insert have to be
  // undone together with the stamp.
  EXPECT_TRUE(exists(unnamed_));
  EXPECT_EQ(faceCount(), 5);
  EXPECT_EQ(index_.asset(photo_)->facesScannedAt, std::nullopt);
  EXPECT_THROW(index_.saveFaces(4711, {boxes[0]}), DatabaseError) << "no such photo";
}

// Naming

TEST_F(SaveFacesTests, AssignFaceTrimsFindsWithoutCaseAndSweeps) {
  const auto other = face(photo_, 0.5, 0.5, 0.1, 0.1);
  // The trimmed name finds the Bob whom the tag in SetUp created; no second person appears.
  index_.assignFace(other, " \t Bob\n");
  EXPECT_THAT(assignments(other), ElementsAre(std::pair{"Bob", "manual"}));

  index_.assignFace(unnamed_, "ada");
  EXPECT_THAT(assignments(unnamed_), ElementsAre(std::pair{"Ada", "manual"})) << "joins the person in other case";

  // A rejection for the person given now goes with every other assignment.
  index_.assignFace(rejected_, "Ada");
  EXPECT_THAT(assignments(rejected_), ElementsAre(std::pair{"Ada", "manual"}));

  // Naming the only face of a person deletes that person; a new person takes the face as representative.
  const auto carol = person("Carol");
  // Gives Carol this one face, so that the next call takes away her last named face.
  assign(hidden_, carol, "manual");
  index_.assignFace(hidden_, "Dora");
  EXPECT_THAT(personNames(), ElementsAre("Ada", "Bob", "Dora"));
  EXPECT_EQ(value<std::int64_t>("SELECT representativeFaceID FROM persons WHERE name = 'Dora'"), hidden_);

  // The last entry ends in U+2003, an em space: trimming has to know Unicode spaces, not just
  // ASCII ones.
  for (const char* empty : {"", "   ", "\n\u2003"}) {
    EXPECT_THROW(index_.assignFace(named_, empty), OrganizingError) << empty;
    EXPECT_THROW(index_.renamePerson(ada_, empty), OrganizingError) << empty;
  }
  // The name is checked before anything is written, so neither the face nor the persons have
  // changed.
  EXPECT_THAT(assignments(named_), ElementsAre(std::pair{"Ada", "manual"}));
  EXPECT_THAT(personNames(), ElementsAre("Ada", "Bob", "Dora"));
}

TEST_F(SaveFacesTests, TagPersonChecksTheNameBeforeWritingTheTag) {
  // A hand tag is a face row with an all-zero box, zero quality and no embedding.
  const auto tag = value<Face>("SELECT * FROM faces WHERE id = ?", {tag_});
  EXPECT_EQ((std::vector<double>{tag.boxX, tag.boxY, tag.boxWidth, tag.boxHeight, tag.quality}),
            (std::vector<double>{0, 0, 0, 0, 0}));
  EXPECT_TRUE(tag.embedding.empty());
  EXPECT_THAT(assignments(tag_), ElementsAre(std::pair{"Bob", "manual"}));

  EXPECT_THROW(index_.tagPerson("  ", photo_), OrganizingError);
  // The name is valid but the photo does not exist, and Eve must not stay behind as a person
  // without a face.
  EXPECT_THROW(index_.tagPerson("Eve", 4711), DatabaseError);
  EXPECT_EQ(faceCount(), 5) << "no tag is left without its person";
  EXPECT_THAT(personNames(), ElementsAre("Ada", "Bob"));
}

TEST_F(SaveFacesTests, UnassignFaceDeletesAHandTagAndKeepsADetectedFace) {
  index_.unassignFace(tag_);
  EXPECT_FALSE(exists(tag_));
  // This was Ada's last name on a face. Her rejection on `rejected_` does not count as one, so she
  // is swept as well.
  index_.unassignFace(named_);
  EXPECT_TRUE(exists(named_));
  EXPECT_THAT(assignments(named_), IsEmpty());
  EXPECT_THAT(personNames(), IsEmpty()) << "persons without a named face are swept";
  EXPECT_NO_THROW(index_.unassignFace(4711));
}

TEST_F(SaveFacesTests, RenamePersonMergesIntoAnotherOfTheSameName) {
  const auto lovelace = person("Ada Lovelace");
  // This face belongs to both persons of the coming merge, once as a suggestion and once by name.
  const auto both = face(photo_, 0.5, 0.5, 0.1, 0.1);
  assign(both, ada_, "suggested");
  assign(both, lovelace, "manual");
  assign(unnamed_, lovelace, "manual");

  // The search without case finds the person itself, which must count as a plain rename and not as
  // a merge with itself.
  EXPECT_EQ(index_.renamePerson(lovelace, "ada lovelace"), lovelace);
  EXPECT_THAT(personNames(), ElementsAre("Ada", "Bob", "ada lovelace")) << "a change of case only";

  // Returns the id of the person that remains, here not the one passed in; a caller that goes on
  // with `ada_` would hold a deleted person.
  EXPECT_EQ(index_.renamePerson(ada_, "ADA LOVELACE"), lovelace);
  EXPECT_THAT(personNames(), ElementsAre("Bob", "ada lovelace")) << "the other keeps its stored name";
  EXPECT_THAT(assignments(named_), ElementsAre(std::pair{"ada lovelace", "manual"}));
  // The two assignments of the face collapse into one for the remaining person, and the manual one
  // wins over the suggestion.
  EXPECT_THAT(assignments(both), ElementsAre(std::pair{"ada lovelace", "manual"}));
  EXPECT_THAT(assignments(unnamed_), ElementsAre(std::pair{"ada lovelace", "manual"}));
}

TEST_F(SaveFacesTests, MergingKeepsANameOverTheOthersRejection) {
  const auto lovelace = person("Lovelace");
  assign(unnamed_, lovelace, "manual");
  assign(named_, lovelace, "rejected");
  // `named_` is manual for Ada and rejected for Lovelace; after the merge both would belong to one
  // person, and the name wins. `rejected_` has no such conflict, so its rejection simply moves
  // over.
  index_.renamePerson(ada_, "lovelace");
  EXPECT_THAT(assignments(named_), ElementsAre(std::pair{"Lovelace", "manual"}));
  EXPECT_THAT(assignments(rejected_), ElementsAre(std::pair{"Lovelace", "rejected"}));
}

// Face-scan queue

using FaceScanQueueTests = testing::FaceStoreFixture;

// The queue runs from the newest photo to the oldest, with the higher id first on equal dates and
// undated photos last. A photo waits while it is in the thumbnailed state, visible, no duplicate
// and without a scan stamp.
TEST_F(FaceScanQueueTests, OrderSkippedIdsAndCounts) {
  const auto counts = [&] {
    return index_.database().read([](Connection& c) { return AssetIndex::faceScanCounts(c); });
  };
  EXPECT_EQ(counts(), (FaceScanCounts{0, 0}));

  const Date day = dateFromMilliseconds(1'700'000'000'000);
  std::vector<std::int64_t> waiting;  // in queue order
  const auto undated = photo("undated");
  for (int i = 0; i < 10; ++i)
    waiting.push_back(photo("p" + std::to_string(i), AnalysisState::thumbnailed, day - std::chrono::hours(i)));
  const auto sameDay = photo("same-day", AnalysisState::thumbnailed, day);  // later id first among equal dates
  // `sameDay` shares its date with p0 but was added later, so it goes to the front. The list then
  // holds 1 + 10 + 1 = 12 photos.
  waiting.insert(waiting.begin(), sameDay);
  waiting.push_back(undated);
  // These have the newest date, so they would turn up near the front if their state did not keep
  // them out.
  for (const auto state : {AnalysisState::pending, AnalysisState::failed, AnalysisState::facesDone})
    photo(std::string(storedText(state)), state, day);
  sql("UPDATE assets SET hidden = 1 WHERE id = ?", {photo("hidden", AnalysisState::thumbnailed, day)});
  sql("UPDATE assets SET duplicateOf = ? WHERE id = ?", {undated, photo("copy", AnalysisState::thumbnailed, day)});
  const auto scanned = photo("scanned", AnalysisState::thumbnailed, day);
  index_.saveFaces(scanned, {});
  // The rotation travels with the queue item, as the check of the first entry shows.
  sql("UPDATE assets SET rotation = 90 WHERE id = ?", {waiting[0]});

  const auto ids = [](const std::vector<FaceScanItem>& items) {
    std::vector<std::int64_t> result;
    for (const auto& item : items) result.push_back(item.id);
    return result;
  };
  const auto all = index_.pendingFaceScans(100, {});
  EXPECT_EQ(ids(all), waiting);
  EXPECT_EQ(all[0], (FaceScanItem{sameDay, source_, "same-day", 90}));

  const std::vector<std::int64_t> first8(waiting.begin(), waiting.begin() + 8);
  EXPECT_EQ(ids(index_.pendingFaceScans(8, {4711, 4712})), first8) << "skipped ids not among the rows";
  // The limit applies after skipping: two of the first ten are left out, and the call still
  // returns 8 items.
  std::vector<std::int64_t> without(waiting.begin(), waiting.begin() + 10);
  std::erase(without, waiting[1]);
  std::erase(without, waiting[9]);
  EXPECT_EQ(ids(index_.pendingFaceScans(8, {waiting[1], waiting[9]})), without);
  EXPECT_THAT(index_.pendingFaceScans(0, {}), IsEmpty());

  // Done and total: the 12 waiting photos and the one already scanned make 13. Photos in other
  // states, the hidden one and the copy are in neither number.
  EXPECT_EQ(counts(), (FaceScanCounts{1, 13}));
  // An empty result is enough to finish a photo, so the queue runs dry and the counts meet at 13.
  for (const auto id : waiting) index_.saveFaces(id, {});
  EXPECT_EQ(counts(), (FaceScanCounts{13, 13}));
  EXPECT_THAT(index_.pendingFaceScans(8, {}), IsEmpty());
}

// Recognition input and results

class RecognitionTests : public testing::FaceStoreFixture {
 protected:
  // Three faces with boxes and embeddings, of which just `a_` has a name; `b_` and `c_` are open
  // to suggestions.
  void SetUp() override {
    FaceStoreFixture::SetUp();
    photo_ = photo("p");
    a_ = face(photo_, 0.1, 0.1, 0.2, 0.2, 0.8, {1, 2});
    b_ = face(photo_, 0.5, 0.5, 0.2, 0.2, 0.7, {3, 4});
    c_ = face(photo_, 0.1, 0.5, 0.2, 0.2, 0.6, {5, 6});
    ada_ = person("Ada");
    bob_ = person("Bob");
    assign(a_, ada_, "manual");
  }

  // (face, person, score) of every stored suggestion.
  std::vector<FaceSuggestion> suggestions() {
    return index_.database().read([](Connection& c) {
      std::vector<FaceSuggestion> rows;
      c.forEachRow("SELECT faceID, personID, score FROM face_assignments WHERE origin = 'suggested' ORDER BY faceID",
                   {}, [&](const Row& row) {
                     rows.push_back({row.get<std::int64_t>(0), row.get<std::int64_t>(1), row.get<double>(2)});
                   });
      return rows;
    });
  }

  std::int64_t photo_ = 0, a_ = 0, b_ = 0, c_ = 0, ada_ = 0, bob_ = 0;
};

TEST_F(RecognitionTests, FaceSamplesAreTheUsableFaces) {
  const auto hiddenPhoto = photo("hidden");
  sql("UPDATE assets SET hidden = 1 WHERE id = ?", {hiddenPhoto});
  face(hiddenPhoto);
  const auto copyPhoto = photo("copy");
  sql("UPDATE assets SET duplicateOf = ? WHERE id = ?", {photo_, copyPhoto});
  // Faces on a duplicate photo do serve as samples, although the scan queue passes over such
  // photos. Faces on a hidden photo do not.
  const auto onCopy = face(copyPhoto, 0.1, 0.1, 0.2, 0.2, 0.5, {7, 8});
  face(photo_, 0.7, 0.1, 0.2, 0.2, 0.9, {});  // no embedding
  index_.tagPerson("Bob", photo_);
  const auto odd = face(photo_, 0.7, 0.7, 0.1, 0.1, 0.3, {1});
  // Five bytes are not empty, so the face counts as having an embedding, but they decode to no
  // values. The sample therefore arrives with an empty vector, and its last field is true because
  // the face is ignored.
  sql("UPDATE faces SET embedding = x'0102030405', ignored = 1 WHERE id = ?", {odd});
  assign(b_, bob_, "suggested");
  assign(c_, bob_, "rejected");
  assign(b_, ada_, "rejected");

  const auto input = index_.faceSamples();
  // A sample carries a person when the assignment is manual. `b_` is suggested for Bob and still
  // counts as unnamed, so a guess never feeds the next pass as fact.
  EXPECT_THAT(input.samples, UnorderedElementsAre(FaceSample{a_, 0.8, {1, 2}, ada_, false},
                                                  FaceSample{b_, 0.7, {3, 4}, std::nullopt, false},
                                                  FaceSample{c_, 0.6, {5, 6}, std::nullopt, false},
                                                  FaceSample{onCopy, 0.5, {7, 8}, std::nullopt, false},
                                                  FaceSample{odd, 0.3, {}, std::nullopt, true}));
  // Rejections come apart from the samples as pairs of face and person, since one face can be
  // rejected for several persons.
  EXPECT_EQ(input.rejected, (std::set<std::pair<std::int64_t, std::int64_t>>{{c_, bob_}, {b_, ada_}}));
}

TEST_F(RecognitionTests, SaveRecognitionReplacesSuggestionsAndGroups) {
  assign(c_, bob_, "suggested", 0.5);
  assign(b_, bob_, "rejected");
  sql("UPDATE faces SET clusterID = ? WHERE id IN (?, ?)", {b_, b_, c_});

  // `a_` already has a name and `b_` was rejected for Bob, so just the suggestion for `c_` is
  // stored, in place of its old one for Bob. The second list pairs a face with its cluster; `c_`
  // is not in it and loses its group.
  index_.saveRecognition({{a_, ada_, 0.9}, {b_, bob_, 0.8}, {c_, ada_, 0.7}}, {{b_, a_}, {a_, a_}});
  EXPECT_EQ(suggestions(), (std::vector<FaceSuggestion>{{c_, ada_, 0.7}}))
      << "never over a name or a rejection of the same pair";
  EXPECT_EQ(cluster(a_), a_);
  EXPECT_EQ(cluster(b_), a_);
  EXPECT_EQ(cluster(c_), std::nullopt);

  // Replaces the whole set of suggestions, so the one for `c_` goes. `b_` was rejected for Bob,
  // which does not stop a suggestion for Ada.
  index_.saveSuggestions({{b_, ada_, 0.6}});
  EXPECT_EQ(suggestions(), (std::vector<FaceSuggestion>{{b_, ada_, 0.6}}));
  EXPECT_EQ(cluster(b_), a_) << "a light pass keeps the groups";

  // Empty input is a valid result: it clears the old suggestions and groups instead of leaving
  // them in place.
  index_.saveRecognition({}, {});
  EXPECT_THAT(suggestions(), IsEmpty());
  EXPECT_EQ(cluster(a_), std::nullopt);
  EXPECT_EQ(cluster(b_), std::nullopt);
}

// Faces and persons may change between the read and the save of a pass.
TEST_F(RecognitionTests, SuggestionsOvertakenByEditsAreSkipped) {
  const auto gone = face(photo_, 0.8, 0.8, 0.1, 0.1);
  const auto carol = person("Carol");
  sql("DELETE FROM faces WHERE id = ?", {gone});
  sql("DELETE FROM persons WHERE id = ?", {carol});
  assign(c_, ada_, "manual");  // named while the pass ran

  // One entry for each case: a deleted face, a deleted person, a face named in the meantime, and a
  // pair that is still valid. Skipping entry by entry lets the last one through; an error would
  // lose the whole pass.
  const std::vector<FaceSuggestion> pass{{gone, bob_, 0.9}, {b_, carol, 0.8}, {c_, bob_, 0.7}, {b_, bob_, 0.6}};
  EXPECT_NO_THROW(index_.saveRecognition(pass, {{b_, b_}}));
  EXPECT_EQ(suggestions(), (std::vector<FaceSuggestion>{{b_, bob_, 0.6}}));
  EXPECT_EQ(cluster(b_), b_);
  // The light pass has to apply the same checks, since it can be overtaken in the same way.
  EXPECT_NO_THROW(index_.saveSuggestions(pass));
  EXPECT_EQ(suggestions(), (std::vector<FaceSuggestion>{{b_, bob_, 0.6}}));
  EXPECT_THAT(assignments(c_), ElementsAre(std::pair{"Ada", "manual"}));
}

TEST_F(RecognitionTests, RequeueOnlyPhotosWithABoxedFaceWithoutEmbedding) {
  // Both photos have a face without an embedding, but the one on `tagged` is a hand tag without a
  // box. A new scan would keep that tag as it is, so requeueing its photo would never come to an
  // end.
  const auto missing = photo("missing"), tagged = photo("tagged");
  face(missing, 0.1, 0.1, 0.2, 0.2, 0.9, {});
  index_.tagPerson("Bob", tagged);
  const Value scannedAt = dateFromMilliseconds(1'700'000'000'000);
  // The three photos start out as scanned, so an empty stamp afterwards can only come from the
  // requeue.
  sql("UPDATE assets SET facesScannedAt = ? WHERE id IN (?, ?, ?)", {scannedAt, photo_, missing, tagged});
  index_.requeueFacesWithoutEmbedding();
  EXPECT_EQ(index_.asset(missing)->facesScannedAt, std::nullopt);
  EXPECT_TRUE(index_.asset(tagged)->facesScannedAt);
  EXPECT_TRUE(index_.asset(photo_)->facesScannedAt);
}

}  // namespace
}  // namespace pelvaro
