#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QImage>
#include <QObject>

#include "Platform/Http/HttpClient.h"

namespace pelvaro {

// One raster tile; `x` lies inside the world (0 ≤ x < 2^zoom).
struct TileKey {
  int zoom = 0;
  int x = 0;
  int y = 0;

  std::uint64_t packed() const {
    return (static_cast<std::uint64_t>(zoom) << 48) | (static_cast<std::uint64_t>(x) << 24) |
           static_cast<std::uint64_t>(y);
  }
  friend bool operator==(const TileKey&, const TileKey&) = default;
};

// The map's raster tiles: from memory, from the disk cache, else from the tile
// server, in that order. The server is asked politely, as public tile servers
// require: with an identifying User-Agent, at most two requests at a time, each
// tile once (again only when its cached copy is older than a week), and only
// for tiles the map shows right now. Files are read and fetched on worker
// threads; everything else belongs to the main thread.
class MapTiles final : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // Holds "{z}", "{x}" and "{y}"; empty means no tiles (the map draws its grid).
    std::string urlTemplate;
    std::string attribution;
    std::string userAgent;
    std::filesystem::path cacheFolder;
    std::chrono::hours maxAge = std::chrono::hours(24 * 7);
  };

  explicit MapTiles(Options options, QObject* parent = nullptr);
  ~MapTiles() override;

  bool hasServer() const { return !options_.urlTemplate.empty(); }
  // False without a server, and while the last tile asked for could not be had
  // (offline, refused): the map then says why it draws a plain grid.
  bool available() const { return hasServer() && !lastFailed_; }
  const std::string& attribution() const { return options_.attribution; }

  // The tile when it is in memory, else a null image; a tile not in memory is
  // then looked for, and `tileArrived` tells when it came.
  QImage tile(const TileKey& key);
  // Forgets queued tiles the map no longer shows and stops fetching those
  // under way, so a fast pan or zoom never fetches what was only passed over
  // and a slow server cannot hold the workers from the tiles shown.
  void keepOnly(const std::vector<TileKey>& shown);

 Q_SIGNALS:
  // Also when the tiles became unavailable or available again.
  void tileArrived();

 private:
  void work(std::stop_token stop);
  QImage load(const TileKey& key, std::stop_token stop);
  std::filesystem::path fileOf(const TileKey& key) const;
  void store(const std::filesystem::path& file, const std::string& bytes) const;
  void remember(const TileKey& key, QImage image);

  Options options_;
  HttpClient client_{HttpClient::Options{2}};

  // Main thread only.
  std::list<std::uint64_t> order_;  // most recently used first
  std::unordered_map<std::uint64_t, std::pair<QImage, std::list<std::uint64_t>::iterator>> memory_;
  std::unordered_map<std::uint64_t, std::chrono::steady_clock::time_point> failedAt_;
  bool lastFailed_ = false;

  // Guards the queue, pending_ and loading_, shared with the workers; the
  // fields above belong to the GUI thread.
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<TileKey> queue_;                                    // newest first
  std::unordered_set<std::uint64_t> pending_;                    // queued or being loaded
  std::unordered_map<std::uint64_t, std::stop_source> loading_;  // being loaded, to stop when passed over
  std::vector<std::jthread> workers_;
};

}  // namespace pelvaro
