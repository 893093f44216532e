#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PelvaroCore/IndexStore.h"
#include "PelvaroCore/Records.h"

namespace pelvaro {

// Which photos are copies of another, across all sources.
class DuplicateStore : public IndexStore {
 public:
  using IndexStore::IndexStore;

  // One photo as duplicate detection sees it. `organized`: in an album, or a
  // face of it has any assignment to a person.
  struct DuplicateCandidate {
    std::int64_t id = 0;
    std::int64_t sourceID = 0;
    SourceKind kind = SourceKind::localFolder;
    std::optional<Date> capturedAt;
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<std::string> contentHash;
    bool organized = false;
    bool located = false;  // has a latitude
    std::optional<std::int64_t> duplicateOf;
  };

  // Marks which photos are copies of another and stores it in `duplicateOf`:
  // equal content hash within a source; across sources equal pixel size
  // (either orientation) and capture times at most 14 hours apart with the same
  // second within the quarter hour; equal capture times are paired before the
  // quarter hour is tried, and a group holds one photo of each source. The
  // primary is the organized copy, else the Photos library's, else the lowest
  // id; a primary without a location takes one copy's. Looks only at the groups of the photos whose evidence, mark or
  // location changed since the last run (the index notes them): their content
  // twins and the photos of their buckets within 14 hours, and so on; at the
  // whole index on its first run or when most of it changed. The result is the
  // same as a run over all. Returns the number of copies.
  std::int64_t detectDuplicates() const;
};

}  // namespace pelvaro
