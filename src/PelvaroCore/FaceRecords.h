#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/DatabaseConnection.h"
#include "Platform/FaceRecognitionTypes.h"

namespace pelvaro {

// One photo waiting for the face scan: where to fetch it and the quarter turn
// to apply before detection.
struct FaceScanItem {
  std::int64_t id = 0;
  std::int64_t sourceID = 0;
  std::string remoteID;
  int rotation = 0;

  static FaceScanItem fromRow(const Row& row);
  friend bool operator==(const FaceScanItem&, const FaceScanItem&) = default;
};

// Progress of the face scan over the photos that take part in it.
struct FaceScanCounts {
  std::int64_t done = 0;
  std::int64_t total = 0;

  static FaceScanCounts fromRow(const Row& row);
  friend bool operator==(const FaceScanCounts&, const FaceScanCounts&) = default;
};

// A face as the faces views show it. `score`: the suggestion's score where
// suggestions are listed, the detection quality elsewhere.
struct FaceThumb {
  std::int64_t id = 0;
  std::int64_t assetID = 0;
  std::optional<double> score;

  static FaceThumb fromRow(const Row& row);
  friend bool operator==(const FaceThumb&, const FaceThumb&) = default;
};

// A group of unknown faces formed by recognition: its cluster id, the number of
// its faces on visible photos, and up to 12 of its faces, best quality first.
struct UnknownGroup {
  std::int64_t id = 0;
  std::int64_t count = 0;
  std::vector<FaceThumb> faces;

  friend bool operator==(const UnknownGroup&, const UnknownGroup&) = default;
};

// The input of a recognition pass: every usable face, and the [face id, person
// id] pairs the user rejected, both read from one state of the index.
struct FaceSamples {
  std::vector<FaceSample> samples;
  std::set<std::pair<std::int64_t, std::int64_t>> rejected;

  friend bool operator==(const FaceSamples&, const FaceSamples&) = default;
};

}  // namespace pelvaro
