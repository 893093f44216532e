#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "PelvaroCore/DuplicateStore.h"
#include "PelvaroCore/IdChunks.h"

namespace pelvaro {

namespace {

// Across sources, the same photo shows the same second within its quarter hour
// whatever time zone the two capture times were recorded in, and lies at most
// 14 hours away.
constexpr std::int64_t kQuarterHour = 900;
constexpr std::int64_t kLargestOffset = 50'400;

// The bucket of the cross-source pass.
struct Key {
  std::int64_t quarterSecond;
  std::int64_t shortSide;
  std::int64_t longSide;
  friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
  std::size_t operator()(const Key& key) const {
    const auto mixed = (static_cast<std::uint64_t>(key.quarterSecond) * 0x9E3779B97F4A7C15ull) ^
                       (static_cast<std::uint64_t>(key.shortSide) << 32) ^ static_cast<std::uint64_t>(key.longSide);
    return std::hash<std::uint64_t>{}(mixed);
  }
};

// A candidate that started a group in the cross-source pass.
struct Primary {
  std::int64_t id;
  std::int64_t sourceID;
  std::int64_t seconds;
  bool landscape;
  std::vector<std::int64_t> partnerSources;  // sources that already gave it a copy

  bool tookCopyFrom(std::int64_t source) const {
    return std::find(partnerSources.begin(), partnerSources.end(), source) != partnerSources.end();
  }
};

std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t q = value / divisor;
  return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

using Candidate = DuplicateStore::DuplicateCandidate;
using CopyMap = std::unordered_map<std::int64_t, std::int64_t>;

// A content hash within its source.
struct ContentKey {
  std::int64_t sourceID;
  std::string_view hash;
  friend bool operator==(const ContentKey&, const ContentKey&) = default;
};

struct ContentKeyHash {
  std::size_t operator()(const ContentKey& key) const {
    return std::hash<std::string_view>{}(key.hash) ^ std::hash<std::int64_t>{}(key.sourceID);
  }
};

// Within one source, equal content hashes mean the same file.
void matchContent(const std::vector<const Candidate*>& candidates, CopyMap& copies) {
  std::unordered_map<ContentKey, std::int64_t, ContentKeyHash> firstWithKey;
  firstWithKey.reserve(candidates.size());
  for (const auto* candidate : candidates) {
    if (!candidate->contentHash || candidate->contentHash->empty()) continue;
    auto [it, isFirst] = firstWithKey.try_emplace({candidate->sourceID, *candidate->contentHash}, candidate->id);
    if (!isFirst) copies[candidate->id] = it->second;
  }
}

// Across sources: the same moment and pixel size. A primary takes at most one
// copy from each other source, and a copy goes to the nearest capture time;
// among equally near ones, to a primary of its own orientation. Photos without
// a capture date carry their file's time, which copying with its times kept
// makes the same for every file copied at once: two different pictures of one
// size, one upright and one not, must not swap their copies.
void matchAcrossSources(const std::vector<const Candidate*>& candidates, CopyMap& copies) {
  std::unordered_map<Key, std::vector<Primary>, KeyHash> buckets;
  for (const auto* pointer : candidates) {
    const Candidate& candidate = *pointer;
    if (copies.contains(candidate.id)) continue;
    if (!candidate.capturedAt || !candidate.pixelWidth || !candidate.pixelHeight || *candidate.pixelWidth < 1 ||
        *candidate.pixelHeight < 1)
      continue;
    const std::int64_t s = floorDiv(millisecondsSince1970(*candidate.capturedAt), 1000);
    const Key key{s - floorDiv(s, kQuarterHour) * kQuarterHour, std::min(*candidate.pixelWidth, *candidate.pixelHeight),
                  std::max(*candidate.pixelWidth, *candidate.pixelHeight)};
    auto& primaries = buckets[key];
    const bool landscape = *candidate.pixelWidth >= *candidate.pixelHeight;
    Primary* nearest = nullptr;
    std::pair<std::int64_t, bool> nearestRank;  // distance, turned
    for (auto& primary : primaries) {
      if (primary.sourceID == candidate.sourceID || primary.tookCopyFrom(candidate.sourceID)) continue;
      const std::int64_t distance = primary.seconds > s ? primary.seconds - s : s - primary.seconds;
      if (distance > kLargestOffset) continue;
      const std::pair rank{distance, primary.landscape != landscape};
      if (!nearest || rank < nearestRank) {
        nearest = &primary;
        nearestRank = rank;
      }
    }
    if (nearest) {
      copies[candidate.id] = nearest->id;
      nearest->partnerSources.push_back(candidate.sourceID);
    } else {
      primaries.push_back({candidate.id, candidate.sourceID, s, landscape, {}});
    }
  }
}

// A content copy may point at an asset that the cross-source pass made a copy
// itself; every copy is redirected to the root of its chain.
CopyMap resolveChains(const CopyMap& copies) {
  CopyMap resolved;
  resolved.reserve(copies.size());
  std::unordered_set<std::int64_t> met;
  for (const auto& [copy, target] : copies) {
    met.clear();
    met.insert(copy);
    std::int64_t current = target;
    for (auto it = copies.find(current); it != copies.end() && met.insert(current).second; it = copies.find(current))
      current = it->second;
    resolved.emplace(copy, current);
  }
  return resolved;
}

// Writes the changed marks, up to 500 rows per statement: with foreign keys
// enforced every statement that writes `duplicateOf` pays for a statement
// journal, which row-by-row updates make the larger part of a run. The rows are
// padded like id lists (the last row repeated, which sets the same mark again)
// so that only a few statement texts are ever prepared.
void storeMarks(Connection& c, std::span<const std::pair<std::int64_t, std::optional<std::int64_t>>> changed) {
  for (std::size_t start = 0; start < changed.size(); start += kIdChunkSize) {
    const auto chunk = changed.subspan(start, std::min(kIdChunkSize, changed.size() - start));
    const auto rows = paddedChunkLength(chunk.size());
    std::string sql = "UPDATE assets SET duplicateOf = marks.column2 FROM (VALUES ";
    Arguments arguments;
    arguments.reserve(rows * 2);
    for (std::size_t i = 0; i < rows; ++i) {
      const auto& row = chunk[std::min(i, chunk.size() - 1)];
      sql += i ? ",(?,?)" : "(?,?)";
      arguments.emplace_back(row.first);
      arguments.emplace_back(row.second);
    }
    sql += ") AS marks WHERE assets.id = marks.column1";
    c.execute(sql, arguments);
  }
}

// Marks written all at once (the first run over a large library) change rows
// all over the table and the four indexes that hold `duplicateOf`. SQLite's
// page cache (2 MB by default) is far smaller than those at 100,000 photos, so
// it would write pages out and read them back within the transaction; and with
// foreign keys checked at each statement's end, every statement keeps a
// journal of the pages it changes. For the marks the cache is raised and the
// check deferred to the commit, where a violation still fails the whole write;
// afterwards the cache gets its size back, which frees the pages above it.
class RoomForManyMarks {
 public:
  explicit RoomForManyMarks(Connection& c)
      : c_(c), cacheSize_(c.fetchOne<std::int64_t>("PRAGMA cache_size").value_or(-2000)) {
    c_.executeScript("PRAGMA defer_foreign_keys = ON; PRAGMA cache_size = -65536");
  }
  ~RoomForManyMarks() {
    try {
      c_.executeScript("PRAGMA cache_size = " + std::to_string(cacheSize_));
    } catch (...) {
      // The connection keeps the larger cache; nothing is lost.
    }
  }
  RoomForManyMarks(const RoomForManyMarks&) = delete;
  RoomForManyMarks& operator=(const RoomForManyMarks&) = delete;

 private:
  Connection& c_;
  std::int64_t cacheSize_;
};

// Every photo as duplicate detection sees it. What is organized is read apart
// into a sorted list, and the sources' kinds into a small table, instead of two
// EXISTS lookups and a join for every photo; columns are read by place.
std::vector<Candidate> readCandidates(Connection& c) {
  std::vector<std::int64_t> organized = c.fetchAll<std::int64_t>(
      "SELECT assetID FROM album_assets UNION\n"
      "SELECT f.assetID FROM faces f JOIN face_assignments fa ON fa.faceID = f.id ORDER BY 1");
  std::vector<std::pair<std::int64_t, SourceKind>> kinds;
  c.forEachRow("SELECT id, kind FROM sources ORDER BY id", {},
               [&](const Row& row) { kinds.emplace_back(row.get<std::int64_t>(0), row.get<SourceKind>(1)); });
  auto kindOf = [&](std::int64_t source) {
    const auto found = std::lower_bound(kinds.begin(), kinds.end(), std::pair(source, SourceKind{}),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    return found != kinds.end() && found->first == source ? found->second : SourceKind::localFolder;
  };

  std::vector<Candidate> candidates;
  candidates.reserve(static_cast<std::size_t>(c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets").value_or(0)));
  c.forEachRow(
      "SELECT id, sourceID, capturedAt, pixelWidth, pixelHeight, contentHash, duplicateOf FROM assets ORDER BY id", {},
      [&](const Row& row) {
        const auto id = row.get<std::int64_t>(0);
        const auto source = row.get<std::int64_t>(1);
        candidates.push_back(
            {id, source, kindOf(source), row.get<std::optional<Date>>(2), row.get<std::optional<std::int64_t>>(3),
             row.get<std::optional<std::int64_t>>(4), row.get<std::optional<std::string>>(5),
             std::binary_search(organized.begin(), organized.end(), id), row.get<std::optional<std::int64_t>>(6)});
      });
  return candidates;
}

}  // namespace

std::int64_t DuplicateStore::detectDuplicates() const {
  return db_->write([](Connection& c) {
    const auto candidates = readCandidates(c);

    // The candidate met first in this order becomes the primary of its group:
    // what the user organized, then the Photos library's copy, then the oldest row.
    std::vector<const DuplicateCandidate*> sorted;
    sorted.reserve(candidates.size());
    for (const auto& candidate : candidates) sorted.push_back(&candidate);
    std::sort(sorted.begin(), sorted.end(), [](const DuplicateCandidate* a, const DuplicateCandidate* b) {
      const auto rank = [](const DuplicateCandidate* x) {
        return std::tuple(!x->organized, x->kind != SourceKind::photoKit, x->id);
      };
      return rank(a) < rank(b);
    });

    CopyMap copies;
    matchContent(sorted, copies);
    matchAcrossSources(sorted, copies);
    const CopyMap resolved = resolveChains(copies);

    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> changed;
    for (const auto& candidate : candidates) {
      std::optional<std::int64_t> target;
      if (auto it = resolved.find(candidate.id); it != resolved.end()) target = it->second;
      if (target != candidate.duplicateOf) changed.emplace_back(candidate.id, target);
    }
    if (changed.size() > kIdChunkSize) {
      const RoomForManyMarks room(c);
      storeMarks(c, changed);
    } else {
      storeMarks(c, changed);
    }

    // Latitude and longitude come from one and the same copy, so that a primary
    // never combines the coordinates of two places. Only the primaries of
    // located copies are looked at (through the index on duplicateOf), not
    // every photo.
    c.execute(
        "UPDATE assets SET\n"
        "(latitude, longitude) = (SELECT d.latitude, d.longitude FROM assets d\n"
        "WHERE d.duplicateOf = assets.id AND d.latitude IS NOT NULL ORDER BY d.id LIMIT 1)\n"
        "WHERE latitude IS NULL AND duplicateOf IS NULL\n"
        "AND id IN (SELECT duplicateOf FROM assets WHERE duplicateOf IS NOT NULL AND latitude IS NOT NULL)");
    return static_cast<std::int64_t>(copies.size());
  });
}

}  // namespace pelvaro
