#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace pelvaro {

// Partitions embedding vectors into clusters of mutually similar vectors: a greedy
// pass to the nearest cluster, then merging of clusters whose centroids are close;
// small clusters come back as noise. Distance is VectorMath::cosineDistance; all
// vectors must have one common length. A plain value; calls may run concurrently.
class FaceClusterer {
 public:
  struct Cluster {
    std::vector<std::size_t> members;  // input positions, in joining order
    std::vector<float> centroid;

    friend bool operator==(const Cluster&, const Cluster&) = default;
  };

  float joinThreshold;             // a vector joins only below this distance to the centroid
  float mergeThreshold;            // clusters merge below this distance between centroids
  std::size_t minimumClusterSize;  // smaller clusters are noise

  FaceClusterer(float joinThreshold, float mergeThreshold, std::size_t minimumClusterSize);

  // The kept clusters and the noise positions (ascending). Never fails.
  std::pair<std::vector<Cluster>, std::vector<std::size_t>> cluster(
      const std::vector<std::vector<float>>& vectors) const;

  // The nearest centroid below `threshold`, the first of equal distances winning.
  static std::optional<std::size_t> nearestCentroid(const std::vector<float>& vector,
                                                    const std::vector<std::vector<float>>& centroids, float threshold);
  // Repeatedly joins the first pair (i < j) of clusters closer than `threshold`.
  static std::vector<Cluster> mergeClusters(std::vector<Cluster> clusters,
                                            const std::vector<std::vector<float>>& vectors, float threshold);
  // The normalised sum of the members' vectors; empty for no members.
  static std::vector<float> centroid(const std::vector<std::size_t>& members,
                                     const std::vector<std::vector<float>>& vectors);
};

}  // namespace pelvaro
