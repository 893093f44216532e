/*
 * Groups vectors in two passes over one list of clusters: each input in turn joins the nearest
 * cluster or founds a new one, then close clusters are fused and those still too small are
 * dissolved into noise. Clusters hold positions in the caller's list instead of vectors, so the
 * same list has to reach every step. The result depends on input order, since a join moves the
 * centroid that later inputs are measured against.
 */
#include "FaceKit/FaceClusterer.h"

#include <algorithm>

#include "FaceKit/VectorMath.h"

namespace pelvaro {

FaceClusterer::FaceClusterer(float join, float merge, std::size_t minimumSize)
    : joinThreshold(join), mergeThreshold(merge), minimumClusterSize(minimumSize) {}

std::pair<std::vector<FaceClusterer::Cluster>, std::vector<std::size_t>> FaceClusterer::cluster(
    const std::vector<std::vector<float>>& vectors) const {
  std::vector<Cluster> clusters;
  // Repeats the centroid of the cluster at the same index, as a plain list for the search. Both
  // lists must change together, or a found index would name the wrong cluster.
  std::vector<std::vector<float>> centroids;
  for (std::size_t j = 0; j < vectors.size(); ++j) {
    if (const auto nearest = nearestCentroid(vectors[j], centroids, joinThreshold)) {
      Cluster& target = clusters[*nearest];
      target.members.push_back(j);
      // Summed afresh from the members, because a normalised centroid no longer tells how many
      // vectors it stands for.
      target.centroid = centroid(target.members, vectors);
      centroids[*nearest] = target.centroid;
    } else {
      clusters.push_back({{j}, vectors[j]});
      centroids.push_back(vectors[j]);
    }
  }
  clusters = mergeClusters(std::move(clusters), vectors, mergeThreshold);

  std::vector<Cluster> kept;
  std::vector<std::size_t> noise;
  for (Cluster& c : clusters) {
    if (c.members.size() >= minimumClusterSize)
      kept.push_back(std::move(c));
    else
      noise.insert(noise.end(), c.members.begin(), c.members.end());
  }
  // Noise is gathered cluster by cluster: with a minimum of 3, clusters {0, 3} and {1} give 0, 3,
  // 1, sorted here to 0, 1, 3.
  std::sort(noise.begin(), noise.end());
  return {std::move(kept), std::move(noise)};
}

std::optional<std::size_t> FaceClusterer::nearestCentroid(const std::vector<float>& vector,
                                                          const std::vector<std::vector<float>>& centroids,
                                                          float threshold) {
  std::optional<std::size_t> chosen;
  float chosenDistance = 0;
  for (std::size_t i = 0; i < centroids.size(); ++i) {
    const float d = VectorMath::cosineDistance(vector, centroids[i]);
    // A NaN distance fails the first test and is never chosen. With threshold 0.5, distances 0.6,
    // 0.3, 0.3 give index 1.
    if (d < threshold && (!chosen || d < chosenDistance)) {
      chosen = i;
      chosenDistance = d;
    }
  }
  return chosen;
}

std::vector<FaceClusterer::Cluster> FaceClusterer::mergeClusters(std::vector<Cluster> clusters,
                                                                 const std::vector<std::vector<float>>& vectors,
                                                                 float threshold) {
  const auto closePair = [&]() -> std::optional<std::pair<std::size_t, std::size_t>> {
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      for (std::size_t j = i + 1; j < clusters.size(); ++j) {
        if (VectorMath::cosineDistance(clusters[i].centroid, clusters[j].centroid) < threshold) return std::pair(i, j);
      }
    }
    return std::nullopt;
  };
  // The search restarts after each merge because the moved centroid may now be close to clusters
  // already passed. Every merge removes one cluster, so the loop ends.
  while (const auto pair = closePair()) {
    const auto [i, j] = *pair;
    clusters[i].members.insert(clusters[i].members.end(), clusters[j].members.begin(), clusters[j].members.end());
    clusters[i].centroid = centroid(clusters[i].members, vectors);
    // Since j is greater than i, erasing it leaves the merged cluster at its index.
    clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(j));
  }
  return clusters;
}

std::vector<float> FaceClusterer::centroid(const std::vector<std::size_t>& members,
                                           const std::vector<std::vector<float>>& vectors) {
  if (members.empty()) return {};
  std::vector<float> sum(vectors[members.front()].size(), 0.0f);
  for (std::size_t member : members) {
    const std::vector<float>& v = vectors[member];
    for (std::size_t e = 0; e < sum.size() && e < v.size(); ++e) sum[e] += v[e];
  }
  // Normalising makes a division by the member count needless: (1, 0) and (0, 1) sum to (1, 1) and
  // give about (0.71, 0.71).
  return VectorMath::normalized(std::move(sum));
}

}  // namespace pelvaro
