#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/Database.h"
#include "Platform/Date.h"

namespace pelvaro {

// Series of near-identical photos taken within seconds of each other. Each
// member of a series but its best photo records the best one in
// `assets.similarTo`, so that the timeline can fold the series into it.
// Similarity is judged by a 64-bit difference hash of the grid thumbnail
// (`assets.perceptualHash`, stored as the signed integer with the same bits)
// and by the capture times.
namespace PhotoSimilarity {

// A photo joins a series when it was taken at most `maxGap` after the series'
// last member and at most `maxSpan` after its first, and its hash differs from
// the last member's in at most `maxDistance` bits. All limits are inclusive.
inline constexpr std::chrono::milliseconds maxGap{15'000};
inline constexpr std::chrono::milliseconds maxSpan{120'000};
inline constexpr int maxDistance = 12;

// Photos hashed per batch; each batch is written in one transaction.
inline constexpr int batchSize = 400;

// One photo taking part in grouping. `organized`: in an album, or showing a
// face the user named by hand.
struct Candidate {
  std::int64_t id = 0;
  Date capturedAt;
  std::int64_t perceptualHash = 0;
  std::int64_t pixels = 0;
  bool organized = false;

  static Candidate fromRow(const Row& row);
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The difference hash of an image file's bytes: the picture (its Exif
// orientation applied) stretched to 9 x 8 grey pixels; bit 63 - (8 r + x) is
// set when pixel x of row r (rows from the top) is darker than its right
// neighbour. Nothing when the bytes give no picture. Never throws.
std::optional<std::uint64_t> perceptualHash(std::span<const std::uint8_t> data);

// The number of bits in which the two hashes differ.
int distance(std::uint64_t a, std::uint64_t b);

// Member id -> best id for every member of a series of two or more but its best
// photo. Candidates are walked by capture time (then id); the best is the
// organized one, else the one with more pixels, else the earliest.
std::unordered_map<std::int64_t, std::int64_t> series(std::vector<Candidate> candidates);

// What one caller's last regrouping saw: the database's count of writes to
// the tables a regrouping reads when it began, and what it returned. While
// that count stays, a regrouping would find the series as they are.
struct RegroupMemo {
  std::mutex mutex;  // guards the two below, and is held through a regrouping
  std::optional<std::uint64_t> writes;
  std::int64_t folded = 0;
};

// Hashes every thumbnailed photo that has no hash yet, in batches whose hashes
// are computed on all cores while the caller waits, then regroups and returns
// what `regroup` returns. With a `memo`, the regrouping is left out (and the
// memo's count returned) when nothing it reads was written since the memo's
// last one. A photo whose thumbnail cannot be read or decoded keeps no hash
// and is tried again at the next call. Database errors are thrown; hashes of
// earlier batches stay stored.
std::int64_t hashMissing(const ThumbnailCache& thumbnails, Database& db, RegroupMemo* memo = nullptr);

// Recomputes all series from one read (copies, hidden photos and photos
// without date or hash take no part) and writes only the `similarTo` values
// that change, in one transaction. Returns the number of photos folded into a
// best photo. The index counts every write to what series are made of; the
// transaction records the count the series are current at, unless something
// was written between the read and it. While that count stays, nothing is
// recomputed: the stored number is returned, also in a later process.
std::int64_t regroup(Database& db);

// Makes the next `regroup` recompute the series (for an index whose record of
// them cannot be trusted, such as a restored backup's).
void requireRegroup(Database& db);

}  // namespace PhotoSimilarity
}  // namespace pelvaro
