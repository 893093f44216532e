#include "FaceKit/FaceRecognizer.h"

#include <algorithm>
#include <optional>

#include "FaceKit/VectorMath.h"

namespace pelvaro {

FaceRecognizer::Result FaceRecognizer::recognize(const std::vector<FaceSample>& samples, const Rejections& rejections,
                                                 int minimumGroupSize, bool withGrouping) const {
  const auto first = std::find_if(samples.begin(), samples.end(), [](auto& s) { return !s.vector.empty(); });
  if (first == samples.end()) return {};
  const std::size_t length = first->vector.size();

  References references;
  std::vector<Face> unnamed;
  for (const FaceSample& sample : samples) {
    if (sample.vector.size() != length) continue;
    if (sample.personID) {
      auto& rows = references[*sample.personID];
      if (rows.size() < samplesPerPerson) rows.push_back(sample.vector.data());
    } else if (!sample.ignored) {
      unnamed.push_back({sample.faceID, sample.quality, sample.vector.data()});
    }
  }

  Result result;
  result.suggestions = suggestions(unnamed, references, length, rejections);
  if (withGrouping) {
    std::set<std::int64_t> suggested;
    for (const FaceSuggestion& s : result.suggestions) suggested.insert(s.faceID);
    std::vector<Face> pool;
    for (const Face& face : unnamed) {
      if (!suggested.contains(face.id) && face.quality >= minimumQuality) pool.push_back(face);
    }
    result.groups = group(std::move(pool), length, minimumGroupSize);
  }
  return result;
}

std::vector<FaceSuggestion> FaceRecognizer::suggestions(const std::vector<Face>& unnamed,
                                                        const References& references, std::size_t length,
                                                        const Rejections& rejections) const {
  if (unnamed.empty() || references.empty()) return {};
  std::vector<float> matrix;
  std::vector<std::int64_t> rowPerson;
  for (const auto& [person, rows] : references) {
    for (const float* row : rows) {
      matrix.insert(matrix.end(), row, row + length);
      rowPerson.push_back(person);
    }
  }
  const std::size_t n = rowPerson.size();
  if (n == 0) return {};

  std::vector<FaceSuggestion> result;
  std::vector<float> chunk, scores;
  std::vector<std::pair<std::int64_t, std::optional<float>>> candidates;
  std::vector<std::pair<std::int64_t, float>> best;
  for (std::size_t start = 0; start < unnamed.size(); start += chunkSize) {
    const std::size_t m = std::min(chunkSize, unnamed.size() - start);
    chunk.clear();
    for (std::size_t i = 0; i < m; ++i) chunk.insert(chunk.end(), unnamed[start + i].vector, unnamed[start + i].vector + length);
    scores.assign(m * n, 0.0f);
    VectorMath::dotProducts(chunk.data(), m, matrix.data(), n, length, scores.data());

    for (std::size_t i = 0; i < m; ++i) {
      const std::int64_t faceID = unnamed[start + i].id;
      // Rows are grouped by person, so a person's best score is the running one.
      // A person whose every score is -1 or less (or NaN) is no candidate.
      candidates.clear();
      for (std::size_t j = 0; j < n; ++j) {
        const float s = scores[i * n + j];
        if (candidates.empty() || candidates.back().first != rowPerson[j]) candidates.emplace_back(rowPerson[j], std::nullopt);
        std::optional<float>& personBest = candidates.back().second;
        if (personBest ? s > *personBest : s > -1) personBest = s;
      }
      best.clear();
      for (const auto& [person, score] : candidates) {
        if (score && !isRejected(rejections, faceID, person)) best.emplace_back(person, *score);
      }
      std::sort(best.begin(), best.end(), [](auto& a, auto& b) { return a.second > b.second; });
      if (best.empty() || !(best[0].second >= suggestion)) continue;
      const float lead = best.size() > 1 ? best[0].second - best[1].second : best[0].second + 1;
      if (lead >= margin) result.push_back({faceID, best[0].first, static_cast<double>(best[0].second)});
    }
  }
  return result;
}

std::map<std::int64_t, std::int64_t> FaceRecognizer::group(std::vector<Face> pool, std::size_t length,
                                                           int minimumGroupSize) const {
  std::stable_sort(pool.begin(), pool.end(), [](auto& a, auto& b) { return a.quality > b.quality; });

  struct Group {
    std::vector<std::int64_t> members;
    std::vector<float> sum;
  };
  std::vector<Group> groups;
  std::vector<float> centroids;  // one unit row of `length` floats per group
  const auto setCentroid = [&](std::size_t index, const std::vector<float>& sum) {
    const std::vector<float> unit = VectorMath::normalized(sum);
    std::copy(unit.begin(), unit.end(), centroids.begin() + static_cast<std::ptrdiff_t>(index * length));
  };

  for (const Face& face : pool) {
    std::optional<std::size_t> chosen;
    if (!groups.empty()) {
      std::size_t bestIndex = 0;
      float bestScore = VectorMath::dot(centroids.data(), face.vector, length);
      for (std::size_t g = 1; g < groups.size(); ++g) {
        const float s = VectorMath::dot(centroids.data() + g * length, face.vector, length);
        if (s > bestScore) {
          bestScore = s;
          bestIndex = g;
        }
      }
      if (bestScore >= grouping) chosen = bestIndex;
    }
    if (chosen) {
      Group& target = groups[*chosen];
      target.members.push_back(face.id);
      for (std::size_t e = 0; e < length; ++e) target.sum[e] += face.vector[e];
      setCentroid(*chosen, target.sum);
    } else {
      groups.push_back({{face.id}, std::vector<float>(face.vector, face.vector + length)});
      centroids.resize(groups.size() * length);
      setCentroid(groups.size() - 1, groups.back().sum);
    }
  }

  std::map<std::int64_t, std::int64_t> result;
  for (const Group& g : groups) {
    if (g.members.size() < static_cast<std::size_t>(std::max(minimumGroupSize, 0))) continue;
    const std::int64_t id = *std::min_element(g.members.begin(), g.members.end());
    for (std::int64_t member : g.members) result[member] = id;
  }
  return result;
}

bool FaceRecognizer::isRejected(const Rejections& rejections, std::int64_t faceID, std::int64_t personID) {
  return rejections.contains({faceID, personID});
}

}  // namespace pelvaro
