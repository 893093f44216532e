/*
 * Feeds the recognizer small hand-made vectors, so that a score can be read off the test data, and
 * compares its suggestions and groups with exact expected values. Named faces serve as references
 * for their person; an unnamed face gets a suggestion, joins a group, or gets nothing. The third
 * argument of recognize is the smallest group that counts and the fourth switches grouping on, so
 * tests that look at suggestions alone pass false there. Many cases sit in pairs just at and just
 * below a default limit, so changing a default breaks them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FaceKit/FaceRecognizer.h"

namespace pelvaro {
namespace {

using Groups = std::map<std::int64_t, std::int64_t>;

// The person id is what makes a face a reference. Quality is fixed at 0.9, since no case varies it
// for named faces.
FaceSample named(std::int64_t id, std::vector<float> vector, std::int64_t person, bool ignored = false) {
  return {id, 0.9, std::move(vector), person, ignored};
}

FaceSample unnamed(std::int64_t id, std::vector<float> vector, double quality = 0.9, bool ignored = false) {
  return {id, quality, std::move(vector), std::nullopt, ignored};
}

// The unnamed face [1, 0] scores exactly x against a reference [x, 0].
const std::vector<float> probe{1, 0};

TEST(FaceRecognizer, SuggestsOnlyAClearBestPerson) {
  struct Case {
    const char* name;
    std::vector<FaceSample> samples;
    FaceRecognizer::Rejections rejections;
    std::vector<FaceSuggestion> expected;
  };
  // The expected scores are floats widened to double, because the comparison is exact: 0.60f
  // becomes 0.6000000238418579, not 0.6. In that case person 7 leads person 8 by 0.60 - 0.50 = 0.1
  // and passes, while 0.60 - 0.57 = 0.03 does not. With one candidate there is no second score to
  // lead, so only the threshold of 0.42 decides.
  const Case cases[] = {
      {"one person at the threshold: the lead is score + 1",
       {named(1, {0.42f, 0}, 7), unnamed(100, probe)},
       {},
       {{100, 7, static_cast<double>(0.42f)}}},
      {"one person just below the threshold", {named(1, {0.4199f, 0}, 7), unnamed(100, probe)}, {}, {}},
      {"lead 0.03 is below the margin",
       {named(1, {0.60f, 0}, 7), named(2, {0.57f, 0}, 8), unnamed(100, probe)},
       {},
       {}},
      {"lead 0.1 passes",
       {named(1, {0.50f, 0}, 8), named(2, {0.60f, 0}, 7), unnamed(100, probe)},
       {},
       {{100, 7, 0.6000000238418579}}},
      {"tied best persons", {named(1, {0.6f, 0}, 7), named(2, {0.6f, 0}, 8), unnamed(100, probe)}, {}, {}},
      {"a person's best reference counts",
       {named(1, {0.2f, 0}, 7), named(2, {0.5f, 0}, 8), named(3, {0.7f, 0}, 7), unnamed(100, probe)},
       {},
       {{100, 7, static_cast<double>(0.7f)}}},
      {"a rejected best person is removed before the lead",
       {named(1, {0.9f, 0}, 7), named(2, {0.7f, 0}, 8), named(3, {0.6f, 0}, 9), unnamed(100, probe)},
       {{100, 7}},
       {{100, 8, static_cast<double>(0.7f)}}},
      {"the rejection names this face only",
       {named(1, {0.9f, 0}, 7), named(2, {0.7f, 0}, 8), unnamed(100, probe)},
       {{101, 7}},
       {{100, 7, static_cast<double>(0.9f)}}},
      {"an ignored named face is still a reference",
       {named(1, {0.8f, 0}, 7, true), unnamed(100, probe)},
       {},
       {{100, 7, static_cast<double>(0.8f)}}},
      {"ignored unnamed faces get nothing", {named(1, {0.8f, 0}, 7), unnamed(100, probe, 0.9, true)}, {}, {}},
      {"vectors of another length take no part",
       {unnamed(99, {}), named(1, {0.8f, 0}, 7), named(2, {0.9f, 0, 0}, 8), unnamed(100, probe),
        unnamed(101, {1, 0, 0})},
       {},
       {{100, 7, static_cast<double>(0.8f)}}},
      {"suggestions follow the input order",
       {unnamed(300, probe), named(1, {0.8f, 0}, 7), unnamed(200, probe)},
       {},
       {{300, 7, static_cast<double>(0.8f)}, {200, 7, static_cast<double>(0.8f)}}},
  };
  for (const Case& c : cases) {
    const auto result = FaceRecognizer().recognize(c.samples, c.rejections, 3, false);
    EXPECT_EQ(result.suggestions, c.expected) << c.name;
    EXPECT_TRUE(result.groups.empty()) << c.name;
  }
}

TEST(FaceRecognizer, OfTiedPersonsTheFirstWinsAndAPersonWithoutAScoreIsNoCandidate) {
  FaceRecognizer recognizer;
  // A tie has a lead of 0, which only a margin of 0 lets through. Person 7 is expected although
  // person 8's reference comes first in the input, so the order of the samples does not settle the
  // tie.
  recognizer.margin = 0;
  const std::vector<FaceSample> tied{named(1, {0.6f, 0}, 8), named(2, {0.6f, 0}, 7), unnamed(100, probe)};
  EXPECT_EQ(recognizer.recognize(tied, {}, 3, false).suggestions,
            (std::vector<FaceSuggestion>{{100, 7, static_cast<double>(0.6f)}}));

  // Person 8 scores NaN, person 9 -1: neither leads person 7 by less than its own score.
  recognizer.margin = 0.05f;
  // Comparisons with NaN are false, so a NaN score left among the candidates could upset the
  // search for the best and the second best. Person 7 must still win with 0.5.
  const std::vector<FaceSample> unscored{named(1, {0.5f, 0}, 7), named(2, {std::nanf(""), 0}, 8), named(3, {-1, 0}, 9),
                                         unnamed(100, probe)};
  EXPECT_EQ(recognizer.recognize(unscored, {}, 3, false).suggestions,
            (std::vector<FaceSuggestion>{{100, 7, static_cast<double>(0.5f)}}));
}

TEST(FaceRecognizer, UsesOnlyTheFirstReferencesOfEachPerson) {
  // The weak reference has to come first: with both in use the best score is 0.9, with one only
  // 0.3 is left, which is below 0.42, and with none there is no candidate at all.
  const std::vector<FaceSample> samples{named(1, {0.3f, 0}, 7), named(2, {0.9f, 0}, 7), unnamed(100, probe)};
  FaceRecognizer recognizer;
  EXPECT_EQ(recognizer.recognize(samples, {}, 3, false).suggestions.size(), 1u);
  recognizer.samplesPerPerson = 1;
  EXPECT_TRUE(recognizer.recognize(samples, {}, 3, false).suggestions.empty());
  recognizer.samplesPerPerson = 0;
  EXPECT_TRUE(recognizer.recognize(samples, {}, 3, false).suggestions.empty());
}

TEST(FaceRecognizer, ScoresEveryChunkOfUnnamedFaces) {
  std::vector<FaceSample> samples{named(1, {0.8f, 0}, 7)};
  // Two chunks' worth of faces and three more, so that both a chunk boundary and the remainder are
  // crossed.
  const std::int64_t count = FaceRecognizer::chunkSize * 2 + 3;
  for (std::int64_t id = 0; id < count; ++id) samples.push_back(unnamed(1000 + id, probe));
  const auto suggestions = FaceRecognizer().recognize(samples, {}, 3, false).suggestions;
  // Stops the test on a wrong count, because front() and back() must not be called on an empty
  // vector.
  ASSERT_EQ(suggestions.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(suggestions.front().faceID, 1000);
  EXPECT_EQ(suggestions.back().faceID, 1000 + count - 1);
}

TEST(FaceRecognizer, GivesNothingWithoutVectors) {
  EXPECT_EQ(FaceRecognizer().recognize({}, {}, 3, true), FaceRecognizer::Result{});
  // A face with an empty vector takes no part, named or not, even with grouping on.
  EXPECT_EQ(FaceRecognizer().recognize({unnamed(1, {}), named(2, {}, 7)}, {}, 3, true), FaceRecognizer::Result{});
  EXPECT_EQ(FaceRecognizer().recognize({unnamed(1, probe), unnamed(2, probe)}, {}, 3, false), FaceRecognizer::Result{});
}

TEST(FaceRecognizer, GroupsUnnamedFacesAtTheGroupingThreshold) {
  // Against the centroid [1, 0] the second face scores exactly its x.
  const float y45 = std::sqrt(1 - 0.45f * 0.45f);
  struct Case {
    const char* name;
    std::vector<FaceSample> samples;
    int minimumGroupSize;
    // Maps a face id to its group's id, the smallest face id in that group: 10, 20 and 30 together
    // all map to 10. Faces whose group stays below the minimum size are absent.
    Groups expected;
  };
  const Case cases[] = {
      {"0.45 joins", {unnamed(5, {1, 0}), unnamed(6, {0.45f, y45}, 0.8)}, 2, {{5, 5}, {6, 5}}},
      {"0.4499 opens a new group", {unnamed(5, {1, 0}), unnamed(6, {0.4499f, y45}, 0.8)}, 2, {}},
      {"a group of two is too small for three", {unnamed(5, {1, 0}), unnamed(6, {0.45f, y45}, 0.8)}, 3, {}},
      {"the smallest id names the group, whatever the order",
       {unnamed(30, {1, 0}, 0.9), unnamed(10, {0.9f, 0.1f}, 0.5), unnamed(20, {0.95f, 0.05f}, 0.7)},
       3,
       {{10, 10}, {20, 10}, {30, 10}}},
      {"quality below 0.4 is never grouped, 0.4 is",
       {unnamed(1, {1, 0}, 0.9), unnamed(2, {1, 0}, 0.4), unnamed(3, {1, 0}, 0.39)},
       2,
       {{1, 1}, {2, 1}}},
      {"ignored faces are never grouped", {unnamed(1, {1, 0}), unnamed(2, {1, 0}, 0.9, true)}, 2, {}},
      {"two separate groups",
       {unnamed(1, {1, 0}), unnamed(2, {0, 1}), unnamed(3, {0.99f, 0.1f}), unnamed(4, {0.1f, 0.99f})},
       2,
       {{1, 1}, {3, 1}, {2, 2}, {4, 2}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FaceRecognizer().recognize(c.samples, {}, c.minimumGroupSize, true).groups, c.expected) << c.name;
  }
}

TEST(FaceRecognizer, NeverGroupsAFaceThatGotASuggestion) {
  // Faces 10 and 11 score 1 and 0.99 against person 7, faces 20 and 21 only 0 and 0.1. Since 10
  // and 11 also resemble each other, they would form a second group if suggested faces were not
  // left out of the grouping.
  const std::vector<FaceSample> samples{named(1, {1, 0}, 7), unnamed(10, {1, 0}), unnamed(11, {0.99f, 0.1f}),
                                        unnamed(20, {0, 1}), unnamed(21, {0.1f, 0.99f})};
  const auto full = FaceRecognizer().recognize(samples, {}, 2, true);
  ASSERT_EQ(full.suggestions.size(), 2u);
  EXPECT_EQ(full.suggestions[0].faceID, 10);
  EXPECT_EQ(full.suggestions[1].faceID, 11);
  EXPECT_EQ(full.groups, (Groups{{20, 20}, {21, 20}}));

  EXPECT_TRUE(FaceRecognizer().recognize(samples, {}, 2, false).groups.empty());
}

}  // namespace
}  // namespace pelvaro
