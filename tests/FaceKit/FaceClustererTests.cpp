/*
 * Exercises FaceClusterer on tiny hand-made vectors whose distances can be worked out as 1 minus
 * the dot product. A run assigns vectors to clusters, merges close clusters, then moves the
 * members of clusters that are too small into a noise list. The constructor takes the join
 * threshold, the merge threshold and the minimum cluster size in that order, and tests set a merge
 * threshold of 0 or a minimum size of 1 to keep a stage from interfering. Members are indices into
 * the input.
 */
#include <gtest/gtest.h>

#include "FaceKit/FaceClusterer.h"

namespace pelvaro {
namespace {

using Cluster = FaceClusterer::Cluster;
using Vectors = std::vector<std::vector<float>>;

TEST(FaceClusterer, EmptyInputGivesNothing) {
  const auto [clusters, noise] = FaceClusterer(0.5f, 0.3f, 2).cluster({});
  EXPECT_TRUE(clusters.empty());
  EXPECT_TRUE(noise.empty());
}

TEST(FaceClusterer, JoinsBelowTheThresholdOnly) {
  // Against [1, 0] each vector's distance is 1 - x.
  struct Case {
    const char* name;
    Vectors vectors;
    float join;
    std::vector<std::vector<std::size_t>> members;
  };
  // In the third case the last vector is 0.5 from both clusters, so input order breaks the tie. In
  // the fourth it is 0.7 from the first and 0.4 from the second; both are below 0.8, and the
  // smaller distance wins.
  const Case cases[] = {
      {"distance 0.5 is below 0.6", {{1, 0}, {0.5f, 0}}, 0.6f, {{0, 1}}},
      {"distance exactly at the threshold stays apart", {{1, 0}, {0.5f, 0}}, 0.5f, {{0}, {1}}},
      {"equally near to two clusters joins the earlier", {{1, 0}, {0, 1}, {0.5f, 0.5f}}, 0.6f, {{0, 2}, {1}}},
      {"the nearest qualifying cluster wins", {{1, 0}, {0, 1}, {0.3f, 0.6f}}, 0.8f, {{0}, {1, 2}}},
  };
  for (const Case& c : cases) {
    // With a merge threshold of 0 and a minimum size of 1, the result shows the joining step
    // alone.
    const auto [clusters, noise] = FaceClusterer(c.join, 0.0f, 1).cluster(c.vectors);
    std::vector<std::vector<std::size_t>> members;
    for (const Cluster& cluster : clusters) members.push_back(cluster.members);
    EXPECT_EQ(members, c.members) << c.name;
    EXPECT_TRUE(noise.empty()) << c.name;
  }
}

TEST(FaceClusterer, KeepsASingleVectorAsItsCentroidUntilAnotherJoins) {
  FaceClusterer clusterer(2.5f, 0.0f, 1);
  // The centroid stays [3, 4] with length 5: normalising happens only once a second vector joins.
  EXPECT_EQ(clusterer.cluster({{3, 4}}).first, (std::vector<Cluster>{{{0}, {3, 4}}}));
  // [3, 4] · [3, 4] = 25, so any threshold admits the second vector; the centroid
  // becomes the normalised sum [6, 8] / 10.
  const auto [clusters, noise] = FaceClusterer(100.0f, 0.0f, 1).cluster({{3, 4}, {3, 4}});
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].members, (std::vector<std::size_t>{0, 1}));
  EXPECT_FLOAT_EQ(clusters[0].centroid[0], 0.6f);
  EXPECT_FLOAT_EQ(clusters[0].centroid[1], 0.8f);
}

TEST(FaceClusterer, MergesTheFirstClosePairAndKeepsTheOthersInPlace) {
  // Vectors 0 and 2 are 1 - 0.9 = 0.1 apart; the next closest pair, 1 and 2, is 0.9 apart.
  const Vectors vectors{{1, 0}, {0, 1}, {0.9f, 0.1f}, {-1, 0}};
  const std::vector<Cluster> singles{{{0}, {1, 0}}, {{1}, {0, 1}}, {{2}, {0.9f, 0.1f}}, {{3}, {-1, 0}}};
  // Only clusters 0 and 2 are closer than 0.2; cluster 1 stays second, 3 becomes 2.
  const auto merged = FaceClusterer::mergeClusters(singles, vectors, 0.2f);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].members, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(merged[0].centroid, FaceClusterer::centroid({0, 2}, vectors));
  EXPECT_EQ(merged[1], singles[1]);
  EXPECT_EQ(merged[2], singles[3]);

  // Centroids exactly at the merge threshold do not merge: [1, 0] and [0.5, 0] are 0.5 apart.
  EXPECT_EQ(FaceClusterer::mergeClusters({{{0}, {1, 0}}, {{1}, {0.5f, 0}}}, {{1, 0}, {0.5f, 0}}, 0.5f).size(), 2u);
}

TEST(FaceClusterer, SetsSmallClustersApartAsSortedNoise) {
  // Small clusters {0, 5} and {1}: gathered in cluster order that is 0, 5, 1.
  const Vectors vectors{{0, 1}, {-1, 0}, {1, 0}, {1, 0}, {1, 0}, {0, 1}};
  // The identical vectors 2, 3 and 4 just reach the minimum size of 3. The last check repeats the
  // run with a minimum of 1, which leaves no noise.
  const auto [clusters, noise] = FaceClusterer(0.1f, 0.0f, 3).cluster(vectors);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].members, (std::vector<std::size_t>{2, 3, 4}));
  EXPECT_EQ(noise, (std::vector<std::size_t>{0, 1, 5}));
  EXPECT_TRUE(FaceClusterer(0.1f, 0.0f, 1).cluster(vectors).second.empty());
}

TEST(FaceClusterer, ClustersCompareByMembersInOrderAndCentroid) {
  EXPECT_EQ((Cluster{{1, 2}, {0.6f, 0.8f}}), (Cluster{{1, 2}, {0.6f, 0.8f}}));
  EXPECT_NE((Cluster{{1, 2}, {0.6f, 0.8f}}), (Cluster{{2, 1}, {0.6f, 0.8f}}));
  EXPECT_NE((Cluster{{1, 2}, {0.6f, 0.8f}}), (Cluster{{1, 2}, {0.8f, 0.6f}}));
}

TEST(FaceClusterer, FindsTheNearestCentroidBelowTheThreshold) {
  const Vectors centroids{{0, 1}, {1, 0}, {1, 0}};
  // Centroids 1 and 2 are both at distance 0, and the lower index is returned. The comparison is
  // strict, so a threshold of 0 rejects even an exact match.
  EXPECT_EQ(FaceClusterer::nearestCentroid({1, 0}, centroids, 0.5f), 1u);
  EXPECT_EQ(FaceClusterer::nearestCentroid({1, 0}, centroids, 0.0f), std::nullopt);
  EXPECT_EQ(FaceClusterer::nearestCentroid({1, 0}, {}, 1.0f), std::nullopt);
  EXPECT_TRUE(FaceClusterer::centroid({}, centroids).empty());
}

}  // namespace
}  // namespace pelvaro
