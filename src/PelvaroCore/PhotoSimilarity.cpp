#include "PelvaroCore/PhotoSimilarity.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <thread>
#include <unordered_set>
#include <utility>

#include "Platform/Concurrency.h"
#include "Platform/ImageServices.h"

namespace pelvaro::PhotoSimilarity {

namespace {

constexpr int kHashSourceSize = 64;
constexpr int kHashWidth = 9;
constexpr int kHashHeight = 8;

// The grey value of each pixel (Rec. 601 luma for colour).
std::vector<float> greyPlane(const Bitmap& bitmap) {
  std::vector<float> grey(static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height));
  const auto bands = static_cast<std::size_t>(bitmap.bands);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint8_t* p = bitmap.pixels.data() + i * bands;
    grey[i] = bands >= 3 ? 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2] : p[0];
  }
  return grey;
}

// How much of source pixel `i` lies in output cell `o` when `from` pixels are
// stretched onto `to` cells, as a share of the cell.
float coverage(int i, int o, int from, int to) {
  const double scale = static_cast<double>(from) / to;
  const double overlap = std::min<double>(i + 1, (o + 1) * scale) - std::max<double>(i, o * scale);
  return overlap > 0 ? static_cast<float>(overlap / scale) : 0.0f;
}

// The cells that each of `from` pixels along one axis falls into, with its
// share of each: worked out once per picture instead of once per row.
struct Spread {
  std::vector<std::size_t> begin;  // into parts, for each pixel and one past the last
  std::vector<std::pair<int, float>> parts;
};

Spread spread(int from, int to) {
  Spread result;
  result.begin.reserve(static_cast<std::size_t>(from) + 1);
  for (int i = 0; i < from; ++i) {
    result.begin.push_back(result.parts.size());
    for (int o = 0; o < to; ++o)
      if (const float share = coverage(i, o, from, to); share != 0) result.parts.emplace_back(o, share);
  }
  result.begin.push_back(result.parts.size());
  return result;
}

// The picture stretched onto 9 x 8 cells, each the area average of what it covers.
std::array<float, kHashWidth * kHashHeight> shrunk(const Bitmap& bitmap) {
  const auto grey = greyPlane(bitmap);
  const int w = bitmap.width;
  const int h = bitmap.height;
  const Spread across = spread(w, kHashWidth);
  std::vector<float> columns(static_cast<std::size_t>(h) * kHashWidth, 0.0f);
  for (int y = 0; y < h; ++y) {
    float* row = columns.data() + static_cast<std::size_t>(y) * kHashWidth;
    for (int x = 0; x < w; ++x) {
      const float value = grey[static_cast<std::size_t>(y * w + x)];
      for (std::size_t p = across.begin[static_cast<std::size_t>(x)]; p < across.begin[static_cast<std::size_t>(x) + 1];
           ++p)
        row[across.parts[p].first] += across.parts[p].second * value;
    }
  }
  std::array<float, kHashWidth * kHashHeight> cells{};
  for (int y = 0; y < h; ++y)
    for (int o = 0; o < kHashHeight; ++o) {
      const float share = coverage(y, o, h, kHashHeight);
      if (share == 0) continue;
      for (int x = 0; x < kHashWidth; ++x)
        cells[static_cast<std::size_t>(o * kHashWidth + x)] +=
            share * columns[static_cast<std::size_t>(y * kHashWidth + x)];
    }
  return cells;
}

// Closes a series: the best member and an entry for each of the others.
void close(std::span<const Candidate> members, std::unordered_map<std::int64_t, std::int64_t>& result) {
  if (members.size() < 2) return;
  const Candidate* best = &members.front();
  for (const Candidate& c : members) {
    if (c.organized != best->organized) {
      if (c.organized) best = &c;
    } else if (c.pixels != best->pixels) {
      if (c.pixels > best->pixels) best = &c;
    } else if (c.capturedAt < best->capturedAt || (c.capturedAt == best->capturedAt && c.id < best->id)) {
      best = &c;
    }
  }
  for (const Candidate& c : members)
    if (c.id != best->id) result.emplace(c.id, best->id);
}

}  // namespace

Candidate Candidate::fromRow(const Row& row) {
  return {row.get<std::int64_t>("id"), row.get<Date>("capturedAt"), row.get<std::int64_t>("perceptualHash"),
          row.get<std::int64_t>("pixels"), row.get<bool>("organized")};
}

std::optional<std::uint64_t> perceptualHash(std::span<const std::uint8_t> data) {
  try {
    const auto bitmap = ImageServices::thumbnail(data, kHashSourceSize, ThumbnailOrigin::decodeImage);
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0 || bitmap->bands <= 0 ||
        bitmap->pixels.size() != static_cast<std::size_t>(bitmap->width) * static_cast<std::size_t>(bitmap->height) *
                                     static_cast<std::size_t>(bitmap->bands))
      return std::nullopt;
    // Grey values are rounded to whole levels as in an 8-bit grey bitmap, so
    // that neighbours equal but for rounding noise give 0 bits.
    auto cells = shrunk(*bitmap);
    for (float& cell : cells) cell = std::round(cell);
    std::uint64_t hash = 0;
    for (int y = 0; y < kHashHeight; ++y) {
      for (int x = 0; x < kHashWidth - 1; ++x) {
        hash <<= 1;
        const auto at = static_cast<std::size_t>(y * kHashWidth + x);
        if (cells[at] < cells[at + 1]) hash |= 1;
      }
    }
    return hash;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

int distance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }

std::unordered_map<std::int64_t, std::int64_t> series(std::vector<Candidate> candidates) {
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.capturedAt != b.capturedAt ? a.capturedAt < b.capturedAt : a.id < b.id;
  });
  std::unordered_map<std::int64_t, std::int64_t> result;
  std::size_t first = 0;
  for (std::size_t i = 1; i <= candidates.size(); ++i) {
    if (i < candidates.size()) {
      const Candidate& c = candidates[i];
      const Candidate& last = candidates[i - 1];
      const bool joins = c.capturedAt - last.capturedAt <= maxGap &&
                         c.capturedAt - candidates[first].capturedAt <= maxSpan &&
                         distance(static_cast<std::uint64_t>(last.perceptualHash),
                                  static_cast<std::uint64_t>(c.perceptualHash)) <= maxDistance;
      if (joins) continue;
    }
    close(std::span(candidates).subspan(first, i - first), result);
    first = i;
  }
  return result;
}

std::int64_t hashMissing(const ThumbnailCache& thumbnails, Database& db, RegroupMemo* memo) {
  std::unordered_set<std::int64_t> failed;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  while (true) {
    // Asking for the failed ids on top keeps up to a full batch of new ones, so
    // every pass stores hashes or adds failures and the loop ends.
    auto ids = db.read([&](Connection& c) {
      return c.fetchAll<std::int64_t>(
          "SELECT id FROM assets WHERE perceptualHash IS NULL AND state IN ('thumbnailed', 'facesDone') LIMIT ?",
          {static_cast<std::int64_t>(failed.size()) + batchSize});
    });
    std::erase_if(ids, [&](std::int64_t id) { return failed.contains(id); });
    if (ids.empty()) break;

    // Each worker writes only its own slot.
    std::vector<std::optional<std::uint64_t>> hashes(ids.size());
    runSlidingWindow(ids.size(), cores, {}, [&](std::size_t i) {
      if (const auto data = thumbnails.data(ids[i])) hashes[i] = perceptualHash(*data);
    });

    db.write([&](Connection& c) {
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (hashes[i])
          c.execute("UPDATE assets SET perceptualHash = ? WHERE id = ?",
                    {std::bit_cast<std::int64_t>(*hashes[i]), ids[i]});
        else
          failed.insert(ids[i]);
      }
    });
  }
  if (!memo) return regroup(db);
  std::lock_guard lock(memo->mutex);
  // Taken before the regrouping reads: a write after this is seen next time.
  const auto writes = db.writesTo({"assets", "album_assets", "faces", "face_assignments"});
  if (memo->writes == writes) return memo->folded;
  memo->folded = regroup(db);
  memo->writes = writes;
  return memo->folded;
}

std::int64_t regroup(Database& db) {
  struct Snapshot {
    std::unordered_map<std::int64_t, std::int64_t> current;
    std::unordered_map<std::int64_t, std::int64_t> grouped;
    // The index's count of writes to what series are made of, as of this read;
    // nothing when the index does not keep it.
    std::optional<std::int64_t> writes;
    // What the stored series fold when nothing was written since they were made.
    std::optional<std::int64_t> stored;
  };
  const auto snapshot = db.read([](Connection& c) {
    Snapshot s;
    c.forEachRow("SELECT writes, regroupedAt, grouped FROM similarity_regroup LIMIT 1", {}, [&](const Row& row) {
      s.writes = row.get<std::int64_t>(0);
      if (*s.writes == row.get<std::int64_t>(1)) s.stored = row.get<std::int64_t>(2);
    });
    if (s.stored) return s;
    std::unordered_set<std::int64_t> organized;
    c.forEachRow(
        "SELECT assetID FROM album_assets\n"
        "UNION SELECT f.assetID FROM faces f JOIN face_assignments fa ON fa.faceID = f.id WHERE fa.origin = 'manual'",
        {}, [&](const Row& row) { organized.insert(row.get<std::int64_t>(0)); });
    auto candidates = c.fetchAll<Candidate>(
        "SELECT id, capturedAt, perceptualHash, COALESCE(pixelWidth * pixelHeight, 0) AS pixels, 0 AS organized\n"
        "FROM assets\n"
        "WHERE duplicateOf IS NULL AND hidden = 0 AND perceptualHash IS NOT NULL AND capturedAt IS NOT NULL");
    for (auto& candidate : candidates) candidate.organized = organized.contains(candidate.id);
    c.forEachRow("SELECT id, similarTo FROM assets WHERE similarTo IS NOT NULL", {}, [&](const Row& row) {
      s.current.emplace(row.get<std::int64_t>("id"), row.get<std::int64_t>("similarTo"));
    });
    s.grouped = series(std::move(candidates));
    return s;
  });
  if (snapshot.stored) return *snapshot.stored;

  std::vector<std::int64_t> stale;
  for (const auto& [id, best] : snapshot.current)
    if (!snapshot.grouped.contains(id)) stale.push_back(id);
  std::vector<std::pair<std::int64_t, std::int64_t>> changes;
  for (const auto& [member, best] : snapshot.grouped) {
    const auto found = snapshot.current.find(member);
    if (found == snapshot.current.end() || found->second != best) changes.emplace_back(member, best);
  }
  const auto grouped = static_cast<std::int64_t>(snapshot.grouped.size());
  if (stale.empty() && changes.empty() && !snapshot.writes) return grouped;
  db.write([&](Connection& c) {
    // The series are current only if nothing they are made of was written
    // between the read and this transaction; this one's own writes follow.
    const auto writes = c.fetchOne<std::int64_t>("SELECT writes FROM similarity_regroup LIMIT 1");
    for (const auto id : stale) c.execute("UPDATE assets SET similarTo = NULL WHERE id = ?", {id});
    // The guard skips a member whose best photo was deleted since the read.
    for (const auto& [member, best] : changes)
      c.execute("UPDATE assets SET similarTo = ? WHERE id = ? AND EXISTS (SELECT 1 FROM assets WHERE id = ?)",
                {best, member, best});
    if (writes && writes == snapshot.writes)
      c.execute("UPDATE similarity_regroup SET regroupedAt = writes, grouped = ?", {grouped});
  });
  return grouped;
}

void requireRegroup(Database& db) {
  db.write([](Connection& c) {
    c.execute("DELETE FROM similarity_regroup");
    c.execute("INSERT INTO similarity_regroup (writes, regroupedAt, grouped) VALUES (1, 0, 0)");
  });
}

}  // namespace pelvaro::PhotoSimilarity
