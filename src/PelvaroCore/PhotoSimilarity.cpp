#include "PelvaroCore/PhotoSimilarity.h"

#include <algorithm>
#include <bit>
#include <thread>
#include <unordered_set>

#include "Platform/Concurrency.h"
#include "Platform/ImageServices.h"
#include "Platform/ImageTransform.h"

namespace pelvaro::PhotoSimilarity {

namespace {

constexpr int kHashSourceSize = 64;

std::uint8_t grey(const std::uint8_t* rgba) {
  return static_cast<std::uint8_t>((299 * rgba[0] + 587 * rgba[1] + 114 * rgba[2] + 500) / 1000);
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
    if (!bitmap) return std::nullopt;
    const RgbaImage picture = rgbaImage(*bitmap);
    if (!picture.isWellFormed()) return std::nullopt;
    const RgbaImage small = resizedImage(picture, 9, 8);
    std::uint64_t hash = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        hash <<= 1;
        if (grey(small.pixel(x, y)) < grey(small.pixel(x + 1, y))) hash |= 1;
      }
    }
    return hash;
  } catch (...) {
    // Out of memory or a failure inside OpenCV: this photo simply gets no hash.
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

std::int64_t hashMissing(const ThumbnailCache& thumbnails, Database& db) {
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
          c.execute("UPDATE assets SET perceptualHash = ? WHERE id = ?", {std::bit_cast<std::int64_t>(*hashes[i]), ids[i]});
        else
          failed.insert(ids[i]);
      }
    });
  }
  return regroup(db);
}

std::int64_t regroup(Database& db) {
  struct Snapshot {
    std::unordered_map<std::int64_t, std::int64_t> current;
    std::unordered_map<std::int64_t, std::int64_t> grouped;
  };
  const auto snapshot = db.read([](Connection& c) {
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
    Snapshot s;
    c.forEachRow("SELECT id, similarTo FROM assets WHERE similarTo IS NOT NULL", {}, [&](const Row& row) {
      s.current.emplace(row.get<std::int64_t>("id"), row.get<std::int64_t>("similarTo"));
    });
    s.grouped = series(std::move(candidates));
    return s;
  });

  std::vector<std::int64_t> stale;
  for (const auto& [id, best] : snapshot.current)
    if (!snapshot.grouped.contains(id)) stale.push_back(id);
  std::vector<std::pair<std::int64_t, std::int64_t>> changes;
  for (const auto& [member, best] : snapshot.grouped) {
    const auto found = snapshot.current.find(member);
    if (found == snapshot.current.end() || found->second != best) changes.emplace_back(member, best);
  }
  if (!stale.empty() || !changes.empty()) {
    db.write([&](Connection& c) {
      for (const auto id : stale) c.execute("UPDATE assets SET similarTo = NULL WHERE id = ?", {id});
      // The guard skips a member whose best photo was deleted since the read.
      for (const auto& [member, best] : changes)
        c.execute("UPDATE assets SET similarTo = ? WHERE id = ? AND EXISTS (SELECT 1 FROM assets WHERE id = ?)",
                  {best, member, best});
    });
  }
  return static_cast<std::int64_t>(snapshot.grouped.size());
}

}  // namespace pelvaro::PhotoSimilarity
