#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>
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

// Up to this many noted photos are always looked at group by group.
constexpr std::int64_t kFewChanges = 5'000;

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

// The seconds since 1970 of a capture time, floored, and its bucket.
std::optional<std::pair<std::int64_t, Key>> momentOf(const std::optional<Date>& capturedAt,
                                                     const std::optional<std::int64_t>& width,
                                                     const std::optional<std::int64_t>& height) {
  if (!capturedAt || !width || !height || *width < 1 || *height < 1) return std::nullopt;
  const std::int64_t s = floorDiv(millisecondsSince1970(*capturedAt), 1000);
  return std::pair(
      s, Key{s - floorDiv(s, kQuarterHour) * kQuarterHour, std::min(*width, *height), std::max(*width, *height)});
}

// Across sources: the same moment and pixel size. A group (a primary and its
// copies) holds at most one photo of each source, and a copy goes to the
// nearest capture time; among equally near ones, to a primary of its own
// orientation. Photos without a capture date carry their file's time, which
// copying with its times kept makes the same for every file copied at once:
// two different pictures of one size, one upright and one not, must not swap
// their copies.
//
// Equal capture times are paired first, over the whole bucket, and only the
// photos left over are paired within the quarter-hour rule (a camera whose
// clock was set to another time zone). Walked in one pass, a photo met early
// took the nearest primary of another picture that happened to show the same
// second within its quarter hour, and its real copy, met later, found that
// group's place for its source taken: a distinct picture vanished while its
// copy stayed. A group of the second pass takes in whole groups of the first,
// so the sources of all their members count.
//
// A photo is looked for only among the photos of its bucket within 14 hours:
// the photos are sorted by bucket and time once, and each looks outward from
// its own place. In a large library a bucket (one size, one second in the
// quarter hour) holds photos of many years, and walking all of its primaries
// for every photo grew with the square of the library.
void matchAcrossSources(const std::vector<const Candidate*>& candidates, CopyMap& copies) {
  struct Entry {
    Key key;
    std::int64_t seconds;
    std::size_t turn;  // place in `candidates`, the order in which photos are met
  };
  constexpr auto kNone = static_cast<std::size_t>(-1);
  std::vector<Entry> entries;
  entries.reserve(candidates.size());
  for (std::size_t turn = 0; turn < candidates.size(); ++turn) {
    const Candidate& candidate = *candidates[turn];
    if (copies.contains(candidate.id)) continue;
    if (const auto moment = momentOf(candidate.capturedAt, candidate.pixelWidth, candidate.pixelHeight))
      entries.push_back({moment->second, moment->first, turn});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.key.shortSide, a.key.longSide, a.key.quarterSecond, a.seconds, a.turn) <
           std::tie(b.key.shortSide, b.key.longSide, b.key.quarterSecond, b.seconds, b.turn);
  });
  std::vector<std::size_t> placeOf(candidates.size(), kNone);
  for (std::size_t place = 0; place < entries.size(); ++place) placeOf[entries[place].turn] = place;

  // The sources of the members of the group each photo heads, kept only while
  // it has more than its own.
  std::unordered_map<std::size_t, std::vector<std::int64_t>> groupSources;
  const auto sourcesOf = [&](std::size_t place) -> std::span<const std::int64_t> {
    if (const auto found = groupSources.find(place); found != groupSources.end()) return found->second;
    return {&candidates[entries[place].turn]->sourceID, 1};
  };
  const auto disjoint = [](std::span<const std::int64_t> a, std::span<const std::int64_t> b) {
    return std::none_of(a.begin(), a.end(),
                        [&](std::int64_t x) { return std::find(b.begin(), b.end(), x) != b.end(); });
  };
  const auto landscape = [](const Candidate& c) { return *c.pixelWidth >= *c.pixelHeight; };
  std::vector<char> isCopy(entries.size(), 0);
  std::vector<char> isPrimary(entries.size(), 0);
  const auto pairWithin = [&](std::int64_t reach) {
    std::fill(isPrimary.begin(), isPrimary.end(), 0);
    for (const std::size_t place : placeOf) {
      if (place == kNone || isCopy[place]) continue;
      const Entry& entry = entries[place];
      const Candidate& candidate = *candidates[entry.turn];
      std::size_t nearest = kNone;
      std::tuple<std::int64_t, bool, std::size_t> nearestRank;  // distance, turned, the primary's turn
      const auto consider = [&](std::size_t other) {
        if (!isPrimary[other] || !disjoint(sourcesOf(other), sourcesOf(place))) return;
        const Candidate& primary = *candidates[entries[other].turn];
        const std::int64_t seconds = entries[other].seconds;
        const std::tuple rank{seconds > entry.seconds ? seconds - entry.seconds : entry.seconds - seconds,
                              landscape(primary) != landscape(candidate), entries[other].turn};
        if (nearest == kNone || rank < nearestRank) {
          nearest = other;
          nearestRank = rank;
        }
      };
      for (std::size_t other = place;
           other-- > 0 && entries[other].key == entry.key && entry.seconds - entries[other].seconds <= reach;)
        consider(other);
      for (std::size_t other = place + 1;
           other < entries.size() && entries[other].key == entry.key && entries[other].seconds - entry.seconds <= reach;
           ++other)
        consider(other);
      if (nearest == kNone) {
        isPrimary[place] = 1;
        continue;
      }
      copies[candidate.id] = candidates[entries[nearest].turn]->id;
      isCopy[place] = 1;
      const auto joining = sourcesOf(place);
      std::vector<std::int64_t> merged(sourcesOf(nearest).begin(), sourcesOf(nearest).end());
      merged.insert(merged.end(), joining.begin(), joining.end());
      groupSources[nearest] = std::move(merged);
      groupSources.erase(place);
    }
  };
  pairWithin(0);
  pairWithin(kLargestOffset);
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

// Writes the changed marks, up to 500 rows per statement: a statement that
// writes rows carries a statement journal (a copy of every page it changes,
// to undo it alone should it fail halfway), which row-by-row updates made the
// larger part of a run. Each statement is `OR IGNORE`, which the trigger
// noting the change inherits: no constraint can fail here (no mark is written
// to a column with one, and foreign keys are off), and a statement that
// cannot fail halfway needs no journal. The rows are padded like id lists (the
// last row repeated, which sets the same mark again) so that only a few
// statement texts are ever prepared.
void storeMarks(Connection& c, std::span<const std::pair<std::int64_t, std::optional<std::int64_t>>> changed) {
  for (std::size_t start = 0; start < changed.size(); start += kIdChunkSize) {
    const auto chunk = changed.subspan(start, std::min(kIdChunkSize, changed.size() - start));
    const auto rows = paddedChunkLength(chunk.size());
    std::string sql = "UPDATE OR IGNORE assets SET duplicateOf = marks.column2 FROM (VALUES ";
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

// One run's write transaction, with foreign keys off. `duplicateOf` refers to
// its own table, and while foreign keys are on SQLite rewrites every index of a
// row whose self-referring key changes: sixteen on `assets` for each mark,
// against the four that hold it, which made writing the marks five times as
// costly. A run names as primary only photos it read in the same transaction,
// so no mark can point at a missing photo. The pragma does nothing inside a
// transaction, so the transaction is begun here, after it; the connection gets
// its foreign keys back however the run ends.
//
// Marks written all at once (the first run over a large library) change rows
// all over the table and the indexes that hold `duplicateOf`. SQLite's page
// cache (2 MB by default) is far smaller than those at 100,000 photos, so it
// would write pages out and read them back within the transaction. For many
// marks the cache is raised until the commit; afterwards it gets its size back,
// which frees the pages above it.
class DetectionTransaction {
 public:
  explicit DetectionTransaction(Connection& c)
      : c_(c), foreignKeys_(c.fetchOne<std::int64_t>("PRAGMA foreign_keys").value_or(1) != 0) {
    c_.executeScript("PRAGMA foreign_keys = OFF");
    try {
      c_.execute("BEGIN IMMEDIATE");
    } catch (...) {
      restore();
      throw;
    }
  }
  ~DetectionTransaction() { restore(); }
  DetectionTransaction(const DetectionTransaction&) = delete;
  DetectionTransaction& operator=(const DetectionTransaction&) = delete;

  void makeRoomForManyMarks() {
    if (cacheSize_) return;
    cacheSize_ = c_.fetchOne<std::int64_t>("PRAGMA cache_size").value_or(-2000);
    c_.executeScript("PRAGMA cache_size = -65536");
  }

  void commit() { c_.execute("COMMIT"); }

 private:
  void restore() noexcept {
    try {
      if (!sqlite3_get_autocommit(c_.handle())) c_.executeScript("ROLLBACK");
    } catch (...) {
      // A failed rollback leaves the connection to report it on its next statement.
    }
    try {
      if (cacheSize_) c_.executeScript("PRAGMA cache_size = " + std::to_string(*cacheSize_));
      cacheSize_.reset();
    } catch (...) {
      // The connection keeps the larger cache; nothing is lost.
    }
    try {
      if (foreignKeys_) c_.executeScript("PRAGMA foreign_keys = ON");
    } catch (...) {
      // Only fails on a broken connection, which reports it on its next statement.
    }
  }

  Connection& c_;
  bool foreignKeys_;
  std::optional<std::int64_t> cacheSize_;
};

// What is organized (in an album, or a face with an assignment) and the
// sources' kinds, for the candidates.
class CandidateFacts {
 public:
  explicit CandidateFacts(Connection& c) {
    c.forEachRow("SELECT id, kind FROM sources ORDER BY id", {},
                 [&](const Row& row) { kinds_.emplace_back(row.get<std::int64_t>(0), row.get<SourceKind>(1)); });
  }

  SourceKind kindOf(std::int64_t source) const {
    const auto found = std::lower_bound(kinds_.begin(), kinds_.end(), std::pair(source, SourceKind{}),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    return found != kinds_.end() && found->first == source ? found->second : SourceKind::localFolder;
  }

  // Whether photos of more than one source can be copies of each other.
  bool severalSources(Connection& c) const {
    return kinds_.size() > 1 && c.fetchOne<std::int64_t>(
                                     "SELECT COUNT(*) FROM (SELECT 1 FROM sources s\n"
                                     "WHERE EXISTS (SELECT 1 FROM assets WHERE sourceID = s.id) LIMIT 2)")
                                        .value_or(0) > 1;
  }

  // The organized photos among all (read apart into one sorted list instead of
  // two EXISTS lookups for every photo).
  static std::vector<std::int64_t> organizedAmongAll(Connection& c) {
    return c.fetchAll<std::int64_t>(
        "SELECT assetID FROM album_assets UNION\n"
        "SELECT f.assetID FROM faces f JOIN face_assignments fa ON fa.faceID = f.id ORDER BY 1");
  }

  // The organized photos among `ids` (sorted).
  static std::vector<std::int64_t> organizedAmong(Connection& c, std::span<const std::int64_t> ids) {
    std::vector<std::int64_t> organized;
    forEachIdChunk(ids, [&](std::span<const std::int64_t> chunk) {
      const auto list = placeholders(chunk.size());
      c.forEachRow(
          "SELECT assetID FROM album_assets WHERE assetID IN (" + list +
              ") UNION\n"
              "SELECT f.assetID FROM faces f JOIN face_assignments fa ON fa.faceID = f.id\n"
              "WHERE f.assetID IN (" +
              list + ")",
          [&] {
            Arguments arguments = idArguments(chunk);
            arguments.insert(arguments.end(), chunk.begin(), chunk.end());
            return arguments;
          }(),
          [&](const Row& row) { organized.push_back(row.get<std::int64_t>(0)); });
    });
    std::sort(organized.begin(), organized.end());
    organized.erase(std::unique(organized.begin(), organized.end()), organized.end());
    return organized;
  }

 private:
  std::vector<std::pair<std::int64_t, SourceKind>> kinds_;
};

// The columns a candidate is read from, by place (`organized` is set apart).
constexpr const char* kCandidateColumns =
    "id, sourceID, capturedAt, pixelWidth, pixelHeight, contentHash, duplicateOf, latitude IS NOT NULL";

Candidate candidateFromRow(const Row& row, const CandidateFacts& facts) {
  const auto source = row.get<std::int64_t>(1);
  return {row.get<std::int64_t>(0),
          source,
          facts.kindOf(source),
          row.get<std::optional<Date>>(2),
          row.get<std::optional<std::int64_t>>(3),
          row.get<std::optional<std::int64_t>>(4),
          row.get<std::optional<std::string>>(5),
          false,
          row.get<bool>(7),
          row.get<std::optional<std::int64_t>>(6)};
}

// Every photo as duplicate detection sees it, in id order.
std::vector<Candidate> readAllCandidates(Connection& c, const CandidateFacts& facts) {
  const std::vector<std::int64_t> organized = CandidateFacts::organizedAmongAll(c);
  std::vector<Candidate> candidates;
  candidates.reserve(static_cast<std::size_t>(c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets").value_or(0)));
  c.forEachRow(std::string("SELECT ") + kCandidateColumns + " FROM assets ORDER BY id", {}, [&](const Row& row) {
    candidates.push_back(candidateFromRow(row, facts));
    candidates.back().organized = std::binary_search(organized.begin(), organized.end(), candidates.back().id);
  });
  return candidates;
}

// The text range that holds every stored form of the capture times from second
// `from` to second `to` (whole seconds since 1970, both included): the database
// form, the same without or with fewer fractions, with a "T" between day and
// time, or a bare day for midnight. A " " sorts before a "T", so the range
// runs from the first second in the " " form (or the bare day, when that is
// midnight) to the last one in the "T" form followed by a character above any
// fraction. It holds more than those seconds at its ends (the other form's
// dates of the same days), never less. Clamped to the years a date's text can
// hold; empty (the first above the second) when nothing of it is left.
std::pair<std::string, std::string> storedTextRange(std::int64_t from, std::int64_t to) {
  constexpr std::int64_t kFirstSecond = -62'167'219'200;  // 0000-01-01 00:00:00
  constexpr std::int64_t kLastSecond = 253'402'300'799;   // 9999-12-31 23:59:59
  from = std::max(from, kFirstSecond);
  to = std::min(to, kLastSecond);
  if (from > to) return {"1", "0"};
  std::string lowest = formatDatabaseDate(dateFromMilliseconds(from * 1000)).substr(0, 19);
  if (lowest.ends_with(" 00:00:00")) lowest.resize(10);
  std::string highest = formatDatabaseDate(dateFromMilliseconds(to * 1000)).substr(0, 19);
  highest[10] = 'T';
  highest += '~';
  return {lowest, highest};
}

// A window of capture times of one bucket: whole seconds, both included.
struct MomentWindow {
  Key key;
  std::int64_t from;
  std::int64_t to;
};

// A chain's windows reach at most this many times 14 hours (some 100 years).
constexpr std::int64_t kLongestStretch = std::int64_t{1} << 16;

// What of one bucket has been read: disjoint ranges of seconds, both ends
// included, none adjacent to another.
struct BucketReads {
  std::map<std::int64_t, std::int64_t> ranges;  // from → to
  std::int64_t stretch = 1;                     // how many times 14 hours a photo's window reaches

  // Marks `from` to `to` read and returns the parts of it that were not.
  std::vector<std::pair<std::int64_t, std::int64_t>> markRead(std::int64_t from, std::int64_t to) {
    std::vector<std::pair<std::int64_t, std::int64_t>> unread;
    auto it = ranges.upper_bound(from);
    if (it != ranges.begin() && std::prev(it)->second >= from - 1) --it;
    std::int64_t next = from, mergedFrom = from, mergedTo = to;
    while (it != ranges.end() && it->first <= to + 1) {
      if (it->first > next) unread.emplace_back(next, it->first - 1);
      next = std::max(next, it->second + 1);
      mergedFrom = std::min(mergedFrom, it->first);
      mergedTo = std::max(mergedTo, it->second);
      it = ranges.erase(it);
    }
    if (next <= to) unread.emplace_back(next, to);
    ranges.emplace(mergedFrom, mergedTo);
    return unread;
  }
};

// The photos whose marks may change with what was noted since the last run:
// each noted photo, with the content hash, time and size it has now and those
// it had before, and every photo that shares a content hash within its source
// or, across sources, its bucket within 14 hours, and so on with theirs. Such a
// closed set of photos is marked exactly as a run over the whole index marks
// them: no photo outside it is a copy or the primary of one inside, since the
// cross-source pass only ever links photos of one bucket at most 14 hours
// apart. A bucket holds photos of many years; its photos are read by ranges of
// capture time (the index orders them by it), each range once.
class AffectedGroups {
 public:
  AffectedGroups(Connection& c, const CandidateFacts& facts, bool acrossSources, std::size_t limit)
      : c_(c), facts_(facts), acrossSources_(acrossSources), limit_(limit) {}

  // False when more than `limit` photos turned up.
  bool collect() {
    std::vector<std::int64_t> noted;
    c_.forEachRow("SELECT assetID, sourceID, contentHash, capturedAt, pixelWidth, pixelHeight FROM duplicate_changes",
                  {}, [&](const Row& row) {
                    noted.push_back(row.get<std::int64_t>(0));
                    if (const auto source = row.get<std::optional<std::int64_t>>(1))
                      addContent(*source, row.get<std::optional<std::string>>(2));
                    // Read as text: a value no run could read has been in no bucket.
                    const auto captured = row.get<std::optional<std::string>>(3);
                    addBucket(captured ? parseDatabaseDate(*captured) : std::nullopt,
                              row.get<std::optional<std::int64_t>>(4), row.get<std::optional<std::int64_t>>(5));
                  });
    std::sort(noted.begin(), noted.end());
    noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
    forEachIdChunk(noted, [&](std::span<const std::int64_t> chunk) {
      readInto(
          std::string("SELECT ") + kCandidateColumns + " FROM assets WHERE id IN (" + placeholders(chunk.size()) + ")",
          idArguments(chunk));
    });
    while (members_.size() <= limit_ && (!contents_.empty() || !windows_.empty())) {
      if (!contents_.empty()) {
        const std::int64_t source = contents_.back().sourceID;
        const std::string hash(contents_.back().hash);
        contents_.pop_back();
        // Most hashes are their photo's own: the index alone tells, and only
        // the rows of other photos with the same start of the hash are read.
        std::vector<std::int64_t> others;
        c_.forEachRow(
            "SELECT id FROM assets WHERE sourceID = ? AND substr(contentHash, 1, 8) = substr(?, 1, 8)"
            " AND contentHash <> ''",
            {source, hash}, [&](const Row& row) {
              if (const auto id = row.get<std::int64_t>(0); !members_.contains(id)) others.push_back(id);
            });
        std::sort(others.begin(), others.end());
        forEachIdChunk(others, [&](std::span<const std::int64_t> chunk) {
          readInto(std::string("SELECT ") + kCandidateColumns + " FROM assets WHERE id IN (" +
                       placeholders(chunk.size()) + ")",
                   idArguments(chunk), [&](const Candidate& candidate) {
                     return candidate.sourceID == source && candidate.contentHash == hash;
                   });
        });
      } else {
        const MomentWindow window = windows_.back();
        windows_.pop_back();
        readWindow(window);
      }
    }
    return members_.size() <= limit_;
  }

  // The photos found, in id order, with whether each is organized.
  std::vector<Candidate> take() {
    std::vector<Candidate> candidates;
    candidates.reserve(members_.size());
    for (auto& [id, candidate] : members_) candidates.push_back(std::move(candidate));
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
    std::vector<std::int64_t> ids;
    ids.reserve(candidates.size());
    for (const auto& candidate : candidates) ids.push_back(candidate.id);
    const auto organized = CandidateFacts::organizedAmong(c_, ids);
    for (auto& candidate : candidates)
      candidate.organized = std::binary_search(organized.begin(), organized.end(), candidate.id);
    return candidates;
  }

 private:
  // Adds the photos `sql` finds (those that `belongs` accepts) that are not
  // members yet.
  template <class F = bool (*)(const Candidate&)>
  void readInto(
      const std::string& sql, const Arguments& arguments, F&& belongs = [](const Candidate&) { return true; }) {
    c_.forEachRow(sql, arguments, [&](const Row& row) {
      const auto id = row.get<std::int64_t>(0);
      if (members_.contains(id)) return;
      auto candidate = candidateFromRow(row, facts_);
      if (!belongs(candidate)) return;
      addContent(candidate.sourceID, candidate.contentHash);
      addBucket(candidate.capturedAt, candidate.pixelWidth, candidate.pixelHeight);
      members_.emplace(id, std::move(candidate));
    });
  }

  void addContent(std::int64_t source, const std::optional<std::string>& hash) {
    if (!hash || hash->empty()) return;
    if (seenContents_.contains({source, *hash})) return;
    const ContentKey key{source, hashes_.emplace_back(*hash)};
    seenContents_.insert(key);
    contents_.push_back(key);
  }

  // Asks for the photos of the bucket within 14 hours of this moment (or
  // further: see `BucketReads::stretch`).
  void addBucket(const std::optional<Date>& capturedAt, const std::optional<std::int64_t>& width,
                 const std::optional<std::int64_t>& height) {
    if (!acrossSources_) return;
    const auto moment = momentOf(capturedAt, width, height);
    if (!moment) return;
    const std::int64_t reach = kLargestOffset * buckets_[moment->second].stretch;
    windows_.push_back({moment->second, moment->first - reach, moment->first + reach});
  }

  // Reads the photos of `window` that no earlier window of its bucket covered.
  void readWindow(const MomentWindow& window) {
    BucketReads& bucket = buckets_[window.key];
    const auto unread = bucket.markRead(window.from, window.to);
    const std::size_t before = members_.size();
    for (const auto& [from, to] : unread) {
      const auto [lowest, highest] = storedTextRange(from, to);
      if (lowest > highest) continue;
      // The same expression as the index on these columns, which SQLite then
      // uses, down to the range of capture times. The conditions of the
      // partial index are repeated as it has them, marked as nearly always
      // true: otherwise SQLite takes `pixelHeight >= 1` as the bound to search
      // by instead of the size and second, and reads every photo of the width.
      // The text range holds more than the seconds asked for (other forms of
      // a date on the days at its ends): only those within are taken.
      const Key key = window.key;
      for (const auto& [width, height] :
           {std::pair(key.shortSide, key.longSide), std::pair(key.longSide, key.shortSide)}) {
        readInto(std::string("SELECT ") + kCandidateColumns +
                     " FROM assets WHERE pixelWidth = ? AND pixelHeight = ?"
                     " AND (CAST(substr(capturedAt, 15, 2) AS INTEGER) % 15) * 60"
                     " + CAST(substr(capturedAt, 18, 2) AS INTEGER) = ? AND capturedAt IS NOT NULL"
                     " AND capturedAt >= ? AND capturedAt <= ?"
                     " AND likelihood(pixelWidth >= 1, 0.99) AND likelihood(pixelHeight >= 1, 0.99)",
                 {width, height, key.quarterSecond, lowest, highest}, [&](const Candidate& candidate) {
                   const auto moment = momentOf(candidate.capturedAt, candidate.pixelWidth, candidate.pixelHeight);
                   return moment && moment->second == key && moment->first >= from && moment->first <= to;
                 });
        if (key.shortSide == key.longSide) break;
      }
    }
    // A bucket whose reads keep finding photos is one long chain of them:
    // each further window reaches twice as far, so that a chain of n photos
    // takes some log n reads instead of n.
    if (members_.size() > before) bucket.stretch = std::min<std::int64_t>(bucket.stretch * 2, kLongestStretch);
  }

  Connection& c_;
  const CandidateFacts& facts_;
  bool acrossSources_;
  std::size_t limit_;
  std::unordered_map<std::int64_t, Candidate> members_;
  std::deque<std::string> hashes_;                               // every content hash met
  std::unordered_set<ContentKey, ContentKeyHash> seenContents_;  // viewing `hashes_`
  std::vector<ContentKey> contents_;                             // still to look up
  std::unordered_map<Key, BucketReads, KeyHash> buckets_;
  std::vector<MomentWindow> windows_;  // still to look up
};

// What a run marked: the number of copies, and the primaries without a
// location of which a copy has one.
struct Marked {
  std::int64_t copies = 0;
  std::vector<std::int64_t> toLocate;
};

// Marks the candidates (in id order) and writes the marks that differ from the
// stored ones.
Marked markAndStore(Connection& c, DetectionTransaction& transaction, std::vector<Candidate> candidates,
                    bool acrossSources) {
  // The candidate met first in this order becomes the primary of its group:
  // what the user organized, then the Photos library's copy, then the oldest
  // row. The candidates are in id order, so placing each class in turn keeps
  // that order within it (a sort of a million candidates cost half a second).
  const auto classOf = [](const Candidate& x) {
    return (x.organized ? 0 : 2) + (x.kind == SourceKind::photoKit ? 0 : 1);
  };
  std::array<std::size_t, 5> starts{};
  for (const auto& candidate : candidates) ++starts[classOf(candidate) + 1];
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  std::vector<const Candidate*> sorted(candidates.size());
  for (const auto& candidate : candidates) sorted[starts[classOf(candidate)]++] = &candidate;

  CopyMap copies;
  matchContent(sorted, copies);
  // Within one source nothing is matched by time and size.
  if (acrossSources) matchAcrossSources(sorted, copies);
  const CopyMap resolved = resolveChains(copies);

  Marked marked{static_cast<std::int64_t>(resolved.size()), {}};
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> changed;
  std::vector<std::int64_t> primariesOfLocated;
  for (const auto& candidate : candidates) {
    std::optional<std::int64_t> target;
    if (auto it = resolved.find(candidate.id); it != resolved.end()) target = it->second;
    if (target != candidate.duplicateOf) changed.emplace_back(candidate.id, target);
    if (target && candidate.located) primariesOfLocated.push_back(*target);
  }
  // Those without a location, in one pass over both lists in id order.
  std::sort(primariesOfLocated.begin(), primariesOfLocated.end());
  primariesOfLocated.erase(std::unique(primariesOfLocated.begin(), primariesOfLocated.end()), primariesOfLocated.end());
  auto candidate = candidates.begin();
  for (const auto primary : primariesOfLocated) {
    while (candidate != candidates.end() && candidate->id < primary) ++candidate;
    if (candidate != candidates.end() && candidate->id == primary && !candidate->located)
      marked.toLocate.push_back(primary);
  }
  // Many marks are written with a raised page cache, which would otherwise come
  // on top of the candidates (some 45 MB at 200,000 photos).
  sorted = {};
  candidates = {};
  CopyMap().swap(copies);
  if (changed.size() > kIdChunkSize) transaction.makeRoomForManyMarks();
  storeMarks(c, changed);
  return marked;
}

// Latitude and longitude come from one and the same copy, so that a primary
// never combines the coordinates of two places. Only the primaries that the
// marks just written left without a location while a copy has one are looked
// at, not every photo: reading the located copies of a large library back
// through the index on duplicateOf cost more than all the marks.
void copyLocationsToPrimaries(Connection& c, std::span<const std::int64_t> primaries) {
  forEachIdChunk(primaries, [&](std::span<const std::int64_t> chunk) {
    c.execute(
        "UPDATE assets SET\n"
        "(latitude, longitude) = (SELECT d.latitude, d.longitude FROM assets d\n"
        "WHERE d.duplicateOf = assets.id AND d.latitude IS NOT NULL ORDER BY d.id LIMIT 1)\n"
        "WHERE latitude IS NULL AND duplicateOf IS NULL\n"
        "AND EXISTS (SELECT 1 FROM assets d WHERE d.duplicateOf = assets.id AND d.latitude IS NOT NULL)\n"
        "AND id IN (" +
            placeholders(chunk.size()) + ")",
        idArguments(chunk));
  });
}

// What the last run left: whether a run over the whole index is due, and the
// number of copies it found. Without the bookkeeping row (an index restored
// from elsewhere) the whole index is looked at.
struct LastRun {
  bool fullRunDue = true;
  std::int64_t copies = 0;
  std::int64_t changes = 0;  // photos noted since

  static LastRun read(Connection& c) {
    LastRun last;
    c.forEachRow("SELECT fullRunDue, copies FROM duplicate_detection LIMIT 1", {}, [&](const Row& row) {
      last.fullRunDue = row.get<bool>(0);
      last.copies = row.get<std::int64_t>(1);
    });
    last.changes = c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM duplicate_changes").value_or(0);
    return last;
  }

  bool nothingToDo() const { return !fullRunDue && changes == 0; }
};

// One run inside `transaction`; returns the number of copies.
std::int64_t detectIn(Connection& c, DetectionTransaction& transaction) {
  const LastRun last = LastRun::read(c);
  if (last.nothingToDo()) return last.copies;

  const CandidateFacts facts(c);
  const bool acrossSources = facts.severalSources(c);
  // Beyond these shares of a large library one pass over all of it costs
  // less than looking the groups up one by one.
  const auto largestID = c.fetchOne<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM assets").value_or(0);
  std::optional<std::int64_t> copies;
  if (!last.fullRunDue && last.changes <= std::max<std::int64_t>(largestID / 8, kFewChanges)) {
    AffectedGroups groups(c, facts, acrossSources,
                          static_cast<std::size_t>(std::max<std::int64_t>(largestID / 4, 2 * kFewChanges)));
    if (groups.collect()) {
      copyLocationsToPrimaries(c, markAndStore(c, transaction, groups.take(), acrossSources).toLocate);
      copies = c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets WHERE duplicateOf IS NOT NULL").value_or(0);
    }
  }
  if (!copies) {
    const Marked marked = markAndStore(c, transaction, readAllCandidates(c, facts), acrossSources);
    copyLocationsToPrimaries(c, marked.toLocate);
    copies = marked.copies;
  }

  // What the marks and locations written here noted goes too.
  c.execute("DELETE FROM duplicate_changes");
  c.execute("DELETE FROM duplicate_detection");
  c.execute("INSERT INTO duplicate_detection (fullRunDue, copies) VALUES (0, ?)", {*copies});
  return *copies;
}

}  // namespace

std::int64_t DuplicateStore::detectDuplicates() const {
  return db_->writeWithoutTransaction([](Connection& c) {
    // After nothing changed (most runs during a sync) no transaction is begun:
    // the writer is held, so what is read here stays true.
    if (const LastRun last = LastRun::read(c); last.nothingToDo()) return last.copies;
    DetectionTransaction transaction(c);
    const auto copies = detectIn(c, transaction);
    transaction.commit();
    return copies;
  });
}

}  // namespace pelvaro
