#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "Platform/FaceRecognitionTypes.h"

namespace pelvaro {

// Suggests named persons for unnamed faces and groups the unnamed faces that got no
// suggestion. A plain value that reads nothing but its inputs; any thread may run it.
class FaceRecognizer {
 public:
  // [faceID, personID] pairs the user rejected: that person is never suggested for that face.
  using Rejections = std::set<std::pair<std::int64_t, std::int64_t>>;

  struct Result {
    std::vector<FaceSuggestion> suggestions;      // at most one per unnamed face, in input order
    std::map<std::int64_t, std::int64_t> groups;  // face id -> smallest face id of its group

    friend bool operator==(const Result&, const Result&) = default;
  };

  float suggestion = 0.42f;            // least similarity for suggesting a person
  float margin = 0.05f;                // least lead of the best person over the second
  float grouping = 0.45f;              // least similarity for joining a group
  double minimumQuality = 0.4;         // least capture quality of a face to be grouped
  std::size_t samplesPerPerson = 300;  // most reference faces used per named person

  static constexpr std::size_t chunkSize = 1024;

  // Only vectors as long as the first non-empty one take part. Reference faces are
  // the samples with a person (also when ignored); unnamed faces those without a
  // person that are not ignored. Never fails.
  Result recognize(const std::vector<FaceSample>& samples, const Rejections& rejections, int minimumGroupSize,
                   bool withGrouping) const;

  // One unnamed face: its id and the vector, which lives in the samples.
  struct Face {
    std::int64_t id;
    double quality;
    const float* vector;
  };
  // Reference vectors per person, in input order, at most samplesPerPerson each.
  using References = std::map<std::int64_t, std::vector<const float*>>;

  std::vector<FaceSuggestion> suggestions(const std::vector<Face>& unnamed, const References& references,
                                          std::size_t length, const Rejections& rejections) const;
  std::map<std::int64_t, std::int64_t> group(std::vector<Face> pool, std::size_t length, int minimumGroupSize) const;
  static bool isRejected(const Rejections& rejections, std::int64_t faceID, std::int64_t personID);
};

}  // namespace pelvaro
