/*
 * Answers thumbnail requests from a bounded in-memory store, or else through a first-in, first-out
 * queue whose worker threads read the disk cache and decode. The outcome goes back through the
 * executor, where a decoded image is stored in memory and the requester is called. The mutex
 * guards only the queue; the in-memory store has no lock, so `image` must be called on the
 * executor's thread.
 */
#include "Pelvaro/Model/ThumbnailLoader.h"

#include <algorithm>

#include "Platform/ImageServices.h"

namespace pelvaro {

ThumbnailLoader::Image ThumbnailLoader::Memory::peek(std::int64_t id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return nullptr;
  // Moves the node without invalidating `place`, so the back of the list stays the least recently
  // used.
  order_.splice(order_.begin(), order_, found->second.place);
  return found->second.image;
}

namespace {

std::size_t pixelBytes(const ThumbnailLoader::Image& image) { return image ? image->pixels.size() : 0; }

}  // namespace

void ThumbnailLoader::Memory::insert(std::int64_t id, Image image) {
  // A repeated id goes first: `emplace` would keep the old entry while its bytes were counted
  // again.
  remove(id);
  const std::size_t size = pixelBytes(image);
  // Without these exits the loop below would drop from an empty list, or `byteLimit_ - size` would
  // wrap. With 100 bytes allowed, 80 held and 30 new, it drops until at most 70 are held.
  if (limit_ == 0 || size > byteLimit_) return;
  while (entries_.size() >= limit_ || bytes_ > byteLimit_ - size) dropOldest();
  order_.push_front(id);
  entries_.emplace(id, Entry{std::move(image), order_.begin()});
  bytes_ += size;
}

void ThumbnailLoader::Memory::remove(std::int64_t id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  bytes_ -= pixelBytes(found->second.image);
  order_.erase(found->second.place);
  entries_.erase(found);
}

void ThumbnailLoader::Memory::dropOldest() { remove(order_.back()); }

ThumbnailLoader::ThumbnailLoader(ThumbnailCache cache, MainExecutor& executor, std::size_t workers,
                                 std::size_t memoryLimit, std::size_t memoryByteLimit)
    : cache_(std::move(cache)), executor_(executor), memory_(memoryLimit, memoryByteLimit) {
  workers = std::max<std::size_t>(workers, 1);
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this](std::stop_token stop) { work(stop); });
}

ThumbnailLoader::~ThumbnailLoader() {
  for (auto& worker : workers_) worker.request_stop();
  queued_.notify_all();
  workers_.clear();
}

ThumbnailLoader::Request ThumbnailLoader::image(std::int64_t id, Completion done) {
  if (Image hit = memory_.peek(id)) {
    done(std::move(hit));
    return {};
  }
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({id, cancelled, std::move(done)});
  }
  queued_.notify_one();
  return Request(std::move(cancelled));
}

void ThumbnailLoader::work(std::stop_token stop) {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // After a stop request this still yields true while jobs remain, so a worker returns only
      // once the queue is empty.
      if (!queued_.wait(lock, stop, [this] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A cell that scrolled away before its turn came costs nothing.
    if (job.cancelled->load()) continue;
    Image image;
    bool undecodable = false;
    if (const auto bytes = cache_.data(job.id)) {
      const auto bitmap = ImageServices::thumbnail(*bytes, kMaxDecodedSide, ThumbnailOrigin::ownThumbnail);
      if (bitmap)
        if (RgbaImage pixels = rgbaImage(*bitmap); pixels.isWellFormed())
          image = std::make_shared<const RgbaImage>(std::move(pixels));
      // Left empty or cut short by a crash (it decodes only with a warning):
      // the file goes, and the owner has the photo's thumbnail made again.
      if (!image) {
        cache_.remove(job.id);
        undecodable = true;
      }
    }
    deliver(job.id, std::move(image), job, undecodable);
  }
}

void ThumbnailLoader::deliver(std::int64_t id, Image image, const Job& job, bool undecodable) {
  executor_.post([this, alive = std::weak_ptr<bool>(alive_), id, image = std::move(image), cancelled = job.cancelled,
                  done = job.done, undecodable] {
    if (alive.expired()) return;
    // Told even for a cancelled request, since the worker has already removed the file.
    if (undecodable && undecodable_) undecodable_(id);
    // The cancel may have come during decoding; the image is then not kept in memory either.
    if (cancelled->load()) return;
    if (image) memory_.insert(id, image);
    done(image);
  });
}

}  // namespace pelvaro
