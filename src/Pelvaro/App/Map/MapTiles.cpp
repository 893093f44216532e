/*
 * Serves map tiles to the GUI thread without blocking it, while two worker threads read the disk
 * cache and the server. tile answers from memory or queues the key; a worker takes it in work,
 * gets the image through load and posts it back to remember, which fills the memory and emits
 * tileArrived. keepOnly, called with the tiles in view, drops or stops the rest. A key stays in
 * pending_ from queueing until remember or cancellation, which keeps a tile from being queued
 * twice.
 */
#include "Pelvaro/App/Map/MapTiles.h"

#include <fstream>
#include <sstream>

#include "Pelvaro/App/Map/WebMercator.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/PrivateFolders.h"

namespace pelvaro {

namespace {

constexpr std::size_t kMemoryLimit = 192;  // about 48 MB of 256-pixel tiles
constexpr std::size_t kQueueLimit = 96;
constexpr std::size_t kMaxTileBytes = 4 * 1024 * 1024;
constexpr int kMaxTileSide = 1024;
// A tile the server would not give is not asked for again at once.
constexpr auto kRetryPause = std::chrono::seconds(60);

// A null image stands for every failure: no bytes, too many, not an image, or too large a picture.
// The size check also ensures that the length fits the int taken by loadFromData.
QImage decoded(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > kMaxTileBytes) return {};
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()))) return {};
  if (image.width() > kMaxTileSide || image.height() > kMaxTileSide) return {};
  // QPainter draws this format fastest, and converting here keeps that work on the worker thread.
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A missing or unreadable file gives an empty string, which decoded turns into a null image.
  return in ? bytes.str() : std::string();
}

}  // namespace

MapTiles::MapTiles(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  // Without a server no threads start, and tile returns before it queues anything.
  if (!hasServer()) return;
  for (int i = 0; i < 2; ++i) workers_.emplace_back([this](std::stop_token stop) { work(stop); });
}

MapTiles::~MapTiles() {
  // All workers are told to stop before any is joined, so their last requests wind down at the
  // same time. clear then joins them while the mutex and queue they use still exist.
  for (auto& worker : workers_) worker.request_stop();
  wake_.notify_all();
  workers_.clear();
}

std::filesystem::path MapTiles::fileOf(const TileKey& key) const {
  return options_.cacheFolder / std::to_string(key.zoom) / std::to_string(key.x) / (std::to_string(key.y) + ".tile");
}

QImage MapTiles::tile(const TileKey& key) {
  const auto packed = key.packed();
  if (const auto found = memory_.find(packed); found != memory_.end()) {
    // Moves the entry to the front as most recently used. splice keeps list iterators valid, so
    // the one stored in memory_ needs no update.
    order_.splice(order_.begin(), order_, found->second.second);
    return found->second.first;
  }
  if (!hasServer()) return {};
  if (const auto failed = failedAt_.find(packed); failed != failedAt_.end()) {
    if (std::chrono::steady_clock::now() - failed->second < kRetryPause) return {};
    failedAt_.erase(failed);
  }
  {
    std::lock_guard lock(mutex_);
    // Repaints ask for the same missing tile again and again; only the first request queues it.
    if (!pending_.insert(packed).second) return {};
    queue_.push_front(key);
    while (queue_.size() > kQueueLimit) {
      // A dropped key must leave pending_ as well, or the line above would refuse it for good.
      pending_.erase(queue_.back().packed());
      queue_.pop_back();
    }
  }
  wake_.notify_one();
  return {};
}

void MapTiles::keepOnly(const std::vector<TileKey>& shown) {
  std::unordered_set<std::uint64_t> wanted;
  for (const auto& key : shown) wanted.insert(key.packed());
  std::lock_guard lock(mutex_);
  std::erase_if(queue_, [&](const TileKey& key) {
    if (wanted.contains(key.packed())) return false;
    pending_.erase(key.packed());
    return true;
  });
  for (auto& [packed, job] : loading_) {
    // A job already stopped is skipped, because its tile may have been queued anew since then and
    // the entry in pending_ would belong to that newer request.
    if (wanted.contains(packed) || job.stop_requested()) continue;
    job.request_stop();
    pending_.erase(packed);
  }
}

// Runs on the GUI thread through the queued call from work, so memory_, order_ and failedAt_ need
// no lock.
void MapTiles::remember(const TileKey& key, QImage image) {
  const auto packed = key.packed();
  {
    std::lock_guard lock(mutex_);
    pending_.erase(packed);
  }
  if (image.isNull()) {
    failedAt_[packed] = std::chrono::steady_clock::now();
    // Only the first failure in a row is announced, so the map can change its corner text; further
    // ones would give it nothing new to draw.
    if (!std::exchange(lastFailed_, true)) Q_EMIT tileArrived();
    return;
  }
  lastFailed_ = false;
  order_.push_front(packed);
  memory_[packed] = {std::move(image), order_.begin()};
  // Evicts the least recently used tiles; they can be queued again later, mostly to be read back
  // from disk.
  while (memory_.size() > kMemoryLimit) {
    memory_.erase(order_.back());
    order_.pop_back();
  }
  Q_EMIT tileArrived();
}

void MapTiles::work(std::stop_token stop) {
  while (!stop.stop_requested()) {
    TileKey key;
    std::stop_source job;
    {
      std::unique_lock lock(mutex_);
      // Returns false when stop is requested while the queue is empty, which ends the thread.
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      key = queue_.front();
      queue_.pop_front();
      // Copies of a stop_source share one state, so keepOnly can stop this job through the copy in
      // loading_.
      loading_.insert_or_assign(key.packed(), job);
    }
    QImage image;
    {
      // Passes the worker's own stop on to the job, so closing down also interrupts a request
      // under way.
      std::stop_callback forward(stop, [&job] { job.request_stop(); });
      image = load(key, job.get_token());
    }
    {
      std::lock_guard lock(mutex_);
      // The tile may be loading anew on another worker by now.
      if (const auto own = loading_.find(key.packed()); own != loading_.end() && own->second == job)
        loading_.erase(own);
    }
    // A tile passed over is neither kept nor counted as failed.
    if (job.stop_requested()) continue;
    QMetaObject::invokeMethod(
        this, [this, key, image = std::move(image)]() mutable { remember(key, std::move(image)); },
        Qt::QueuedConnection);
  }
}

QImage MapTiles::load(const TileKey& key, std::stop_token stop) {
  const auto file = fileOf(key);
  std::error_code error;
  const auto written = std::filesystem::last_write_time(file, error);
  QImage cached = error ? QImage() : decoded(readFile(file));
  // A copy past its age is kept in hand for the failures below. Returning it counts as success in
  // remember, so the tile is shown and no retry pause starts.
  if (!cached.isNull() && std::filesystem::file_time_type::clock::now() - written < options_.maxAge) return cached;

  HttpRequest request{mercator::tileURL(options_.urlTemplate, key.zoom, key.x, key.y)};
  request.headers.set("User-Agent", options_.userAgent);
  request.timeout = std::chrono::seconds(20);
  request.limits = HttpLimits::tile();
  HttpResponse response;
  try {
    response = client_.send(request, stop);
  } catch (const std::exception& e) {
    if (!stop.stop_requested()) log::info("Map", std::string("Kachel nicht geladen: ") + e.what());
    return cached;  // an old copy is better than none
  }
  QImage fetched = response.status == 200 ? decoded(response.body) : QImage();
  // A reply with status 200 that is no usable image, such as an HTML page, also counts as failed
  // and never reaches the cache.
  if (fetched.isNull()) {
    log::info("Map", "Kachel " + request.url + " nicht erhalten (HTTP " + std::to_string(response.status) + ")");
    return cached;
  }
  store(file, response.body);
  return fetched;
}

void MapTiles::store(const std::filesystem::path& file, const std::string& bytes) const {
  // Written beside its place first, so a reader never sees half a tile.
  // Tiles show where the user's photos were taken: folders 0700, files 0600.
  std::error_code error;
  try {
    paths::createPrivateDirectories(file.parent_path());
  } catch (const std::filesystem::filesystem_error& failure) {
    error = failure.code();
  }
  // The random name keeps two workers writing the same tile apart, which can happen when a stopped
  // tile is queued again. Being in the same folder, the file can be renamed without copying.
  const auto partial = file.parent_path() / (file.filename().string() + "." + paths::randomUUID() + ".tmp");
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the last bytes, so a full disk shows up in the check of out only after this.
  out.close();
  if (out)
    std::filesystem::permissions(partial, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 error);
  if (out && !error) std::filesystem::rename(partial, file, error);
  // A failure costs only the cached copy, since load still returns the fetched image.
  if (!out || error) {
    std::filesystem::remove(partial, error);
    log::info("Map", "Kachel ließ sich nicht im Zwischenspeicher ablegen: " + file.string());
  }
}

}  // namespace pelvaro
