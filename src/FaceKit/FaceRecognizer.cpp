/*
 * Sorts samples into reference rows per person and unnamed faces, scores the unnamed faces against
 * the reference rows by dot product, and groups those left without a suggestion among themselves.
 * A dot product is a cosine similarity only for unit-length vectors, so the thresholds presume
 * normalised samples. Faces and references point into the samples' vectors, which must stay alive
 * and unchanged until the call returns. Grouping has to come second because it needs to know which
 * faces got a suggestion.
 */
#include "FaceKit/FaceRecognizer.h"

#include <algorithm>
#include <optional>
#include <stop_token>
#include <thread>

#include "FaceKit/VectorMath.h"
#include "Platform/Concurrency.h"

namespace pelvaro {

FaceRecognizer::Result FaceRecognizer::recognize(const std::vector<FaceSample>& samples, const Rejections& rejections,
                                                 int minimumGroupSize, bool withGrouping) const {
  const auto first = std::find_if(samples.begin(), samples.end(), [](auto& s) { return !s.vector.empty(); });
  if (first == samples.end()) return {};
  // At least 1 from here on, which the divisions by length in suggestions rely on.
  const std::size_t length = first->vector.size();

  References references;
  std::vector<Face> unnamed;
  for (const FaceSample& sample : samples) {
    if (sample.vector.size() != length) continue;
    if (sample.personID) {
      auto& rows = references[*sample.personID];
      // The earliest samples fill the quota. With a quota of 0 the person keeps an empty list,
      // which suggestions skips.
      if (rows.size() < samplesPerPerson) rows.push_back(sample.vector.data());
    } else if (!sample.ignored) {
      unnamed.push_back({sample.faceID, sample.quality, sample.vector.data()});
    }
  }

  Result result;
  result.suggestions = suggestions(unnamed, references, length, rejections);
  if (withGrouping) {
    // Quality limits grouping alone; a face of low quality can still receive a suggestion.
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

std::vector<FaceSuggestion> FaceRecognizer::suggestions(const std::vector<Face>& unnamed, const References& references,
                                                        std::size_t length, const Rejections& rejections) const {
  if (unnamed.empty() || references.empty()) return {};
  // Reference rows grouped by person, in person order.
  struct PersonRows {
    std::int64_t person;
    std::size_t begin, end;
  };
  std::vector<float> matrix;
  std::vector<PersonRows> persons;
  for (const auto& [person, rows] : references) {
    if (rows.empty()) continue;
    // Row numbers follow from the floats stored so far: persons with 3 and 2 rows get the ranges 0
    // to 3 and 3 to 5, ends excluded, and n is 5.
    const std::size_t begin = matrix.size() / length;
    for (const float* row : rows) matrix.insert(matrix.end(), row, row + length);
    persons.push_back({person, begin, matrix.size() / length});
  }
  const std::size_t n = matrix.size() / length;
  if (n == 0) return {};

  // The best and second-best persons of one face; of equal scores the first
  // person wins. A person whose every score is -1 or less (or NaN) is no candidate.
  const auto bestPerson = [&](std::int64_t faceID, const float* row) -> std::optional<FaceSuggestion> {
    std::optional<std::pair<std::int64_t, float>> first;
    // The best score of a different person, not the second-best row: with 0.80 and 0.78 for one
    // person and 0.60 for another, the lead is 0.20.
    std::optional<float> second;
    for (const PersonRows& rows : persons) {
      float personBest = -1;
      for (std::size_t j = rows.begin; j < rows.end; ++j) personBest = row[j] > personBest ? row[j] : personBest;
      if (!(personBest > -1)) continue;
      // A rejected person is left out entirely, so it does not narrow the lead of the others
      // either.
      if (!rejections.empty() && isRejected(rejections, faceID, rows.person)) continue;
      if (!first || personBest > first->second) {
        if (first) second = first->second;
        first = {rows.person, personBest};
      } else if (!second || personBest > *second) {
        second = personBest;
      }
    }
    if (!first || !(first->second >= suggestion)) return std::nullopt;
    // A sole candidate is measured against -1, the lowest cosine: a score of 0.42 leads by 1.42.
    const float lead = second ? first->second - *second : first->second + 1;
    if (!(lead >= margin)) return std::nullopt;
    return FaceSuggestion{faceID, first->first, static_cast<double>(first->second)};
  };

  const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<FaceSuggestion> result;
  std::vector<float> chunk, scores;
  std::vector<std::optional<FaceSuggestion>> found;
  // Working in chunks bounds the score table to chunkSize rows of n floats; 2500 faces run as
  // 1024, 1024 and 452.
  for (std::size_t start = 0; start < unnamed.size(); start += chunkSize) {
    const std::size_t m = std::min(chunkSize, unnamed.size() - start);
    chunk.clear();
    for (std::size_t i = 0; i < m; ++i)
      chunk.insert(chunk.end(), unnamed[start + i].vector, unnamed[start + i].vector + length);
    // Values left from the previous chunk do no harm, as the product overwrites all m * n entries.
    scores.resize(m * n);
    VectorMath::dotProducts(chunk.data(), m, matrix.data(), n, length, scores.data());

    // Reading the scores costs about as much as the product; faces in blocks on every core.
    found.assign(m, std::nullopt);
    constexpr std::size_t kBlock = 64;
    // The block count is rounded up: 452 faces make 8 blocks, the last with 4. Each block writes
    // only its own slots of found, so no lock is needed, but all blocks must be done when this
    // call returns because the slots are read next.
    runSlidingWindow((m + kBlock - 1) / kBlock, workers, std::stop_token(), [&](std::size_t block) {
      for (std::size_t i = block * kBlock; i < std::min(m, (block + 1) * kBlock); ++i) {
        found[i] = bestPerson(unnamed[start + i].id, scores.data() + i * n);
      }
    });
    // Reading the slots by index keeps input order, whatever order the blocks finished in.
    for (const auto& best : found) {
      if (best) result.push_back(*best);
    }
  }
  return result;
}

std::map<std::int64_t, std::int64_t> FaceRecognizer::group(std::vector<Face> pool, std::size_t length,
                                                           int minimumGroupSize) const {
  // The best faces come first and so found the groups; the stable sort keeps input order among
  // equal qualities, which makes the result repeatable.
  std::stable_sort(pool.begin(), pool.end(), [](auto& a, auto& b) { return a.quality > b.quality; });

  struct Group {
    std::vector<std::int64_t> members;
    // Kept unnormalised so that each member weighs the same; only the copy in centroids is scaled
    // to unit length.
    std::vector<float> sum;
  };
  std::vector<Group> groups;
  std::vector<float> centroids;  // one unit row of `length` floats per group
  const auto setCentroid = [&](std::size_t index, const std::vector<float>& sum) {
    const std::vector<float> unit = VectorMath::normalized(sum);
    std::copy(unit.begin(), unit.end(), centroids.begin() + static_cast<std::ptrdiff_t>(index * length));
  };

  // Greedy: a face is placed once and stays there, even if the centroid later drifts away from it.
  for (const Face& face : pool) {
    std::optional<std::size_t> chosen;
    if (!groups.empty()) {
      std::size_t bestIndex = 0;
      float bestScore = VectorMath::dot(centroids.data(), face.vector, length);
      for (std::size_t g = 1; g < groups.size(); ++g) {
        const float s = VectorMath::dot(centroids.data() + g * length, face.vector, length);
        // The strict comparison lets the earliest group win a tie.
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
      // Must precede setCentroid, which writes into the new row. Existing rows keep their place
      // because the row width is fixed.
      centroids.resize(groups.size() * length);
      setCentroid(groups.size() - 1, groups.back().sum);
    }
  }

  std::map<std::int64_t, std::int64_t> result;
  for (const Group& g : groups) {
    // A negative minimum is raised to 0 first, as the cast would turn it into a huge number and
    // drop every group.
    if (g.members.size() < static_cast<std::size_t>(std::max(minimumGroupSize, 0))) continue;
    // The label does not depend on joining order: members 9, 4 and 7 all map to 4.
    const std::int64_t id = *std::min_element(g.members.begin(), g.members.end());
    for (std::int64_t member : g.members) result[member] = id;
  }
  return result;
}

bool FaceRecognizer::isRejected(const Rejections& rejections, std::int64_t faceID, std::int64_t personID) {
  return rejections.contains({faceID, personID});
}

}  // namespace pelvaro
