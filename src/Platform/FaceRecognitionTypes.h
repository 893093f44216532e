#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace pelvaro {

// One stored face handed to recognition: its row id, capture quality, decoded
// embedding, the person of its manual assignment (none for an unnamed face) and
// whether the user hid it from the unknown faces.
struct FaceSample {
  std::int64_t faceID = 0;
  double quality = 0;
  std::vector<float> vector;
  std::optional<std::int64_t> personID;
  bool ignored = false;

  friend bool operator==(const FaceSample&, const FaceSample&) = default;
};

// A person suggested for an unnamed face, with the similarity of the face to the
// person's closest reference face.
struct FaceSuggestion {
  std::int64_t faceID = 0;
  std::int64_t personID = 0;
  double score = 0;

  friend bool operator==(const FaceSuggestion&, const FaceSuggestion&) = default;
};

}  // namespace pelvaro
