#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Pelvaro/Model/MainExecutor.h"
#include "Pelvaro/Model/Scheduler.h"
#include "PelvaroCore/ThumbnailCache.h"
#include "Platform/RgbaImage.h"

namespace pelvaro {

// Turns the JPEG files of a ThumbnailCache into pictures for the views and keeps
// the last ones decoded in memory, so that scrolling back costs no file read and
// no decode. Files are read and decoded by a few worker threads; everything else
// (the memory, the callbacks) belongs to the main thread, whose executor
// brings results back. A missing, unreadable or damaged file gives nothing and
// is never remembered, so the next request reads it again; a file that is read
// but cannot be decoded is deleted and told to the owner.
class ThumbnailLoader {
 public:
  using Image = std::shared_ptr<const RgbaImage>;
  static constexpr std::size_t kMemoryLimit = 3000;
  // Beside the count, the decoded pixels kept may take at most this much: 3000
  // grid thumbnails of 256 x 192 would be some 590 MB. 32 MB keeps about 170 of
  // them, several screens to scroll back to, and keeps the whole application
  // within its memory aim while a library of any size is paged through.
  static constexpr std::size_t kMemoryByteLimit = 32 * 1024 * 1024;
  // Stored thumbnails are far smaller; a file claiming more is shrunk so that
  // a hostile file cannot make one picture take gigabytes.
  static constexpr int kMaxDecodedSide = 4096;

  // Decoded pictures by id, at most `limit` of them and at most `byteLimit`
  // bytes of pixels; the one used longest ago goes first. A picture larger than
  // the whole byte limit is not kept. Views peek here before they ask for a
  // decode, so a picture already decoded shows in the same frame as its cell.
  class Memory {
   public:
    explicit Memory(std::size_t limit, std::size_t byteLimit = std::numeric_limits<std::size_t>::max())
        : limit_(limit), byteLimit_(byteLimit) {}
    Image peek(std::int64_t id);
    void insert(std::int64_t id, Image image);
    void remove(std::int64_t id);
    std::size_t size() const { return entries_.size(); }
    // The pixel bytes of the pictures kept.
    std::size_t bytes() const { return bytes_; }

   private:
    using Order = std::list<std::int64_t>;
    struct Entry {
      Image image;
      Order::iterator place;
    };
    void dropOldest();

    std::size_t limit_;
    std::size_t byteLimit_;
    std::size_t bytes_ = 0;
    Order order_;  // most recently used first
    std::unordered_map<std::int64_t, Entry> entries_;
  };

  // One outstanding decode, held like a timer's handle: cancelling it, or
  // dropping it, means its callback never runs and its picture is not stored; a
  // decode that already started still runs to its end.
  using Request = TimerHandle;

  using Completion = std::function<void(Image)>;

  ThumbnailLoader(ThumbnailCache cache, MainExecutor& executor, std::size_t workers = 2,
                  std::size_t memoryLimit = kMemoryLimit, std::size_t memoryByteLimit = kMemoryByteLimit);
  // Stops the workers after the decodes they are running; results not yet
  // delivered are dropped.
  ~ThumbnailLoader();
  ThumbnailLoader(const ThumbnailLoader&) = delete;
  ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

  Memory& memory() { return memory_; }
  const ThumbnailCache& cache() const { return cache_; }

  // A memory hit runs `done` at once and returns an inactive request. A miss
  // queues a decode; `done` later runs on the main thread with the picture, or
  // with nothing when there is no decodable file. Requests are not merged: two
  // for the same id decode twice and the later result replaces the earlier.
  [[nodiscard]] Request image(std::int64_t id, Completion done);

  // Told on the main thread of each id whose file was read but did not decode
  // (and was deleted), whether or not its request was still wanted, so that
  // the owner can have it made again.
  void setUndecodableHandler(std::function<void(std::int64_t id)> handler) { undecodable_ = std::move(handler); }

 private:
  struct Job {
    std::int64_t id = 0;
    std::shared_ptr<std::atomic<bool>> cancelled;
    Completion done;
  };

  void work(std::stop_token stop);
  void deliver(std::int64_t id, Image image, const Job& job, bool undecodable);

  const ThumbnailCache cache_;
  MainExecutor& executor_;
  Memory memory_;
  std::function<void(std::int64_t)> undecodable_;
  // Posted results check it before they touch the loader.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::mutex mutex_;  // guards jobs_; the rest belongs to the main thread
  std::condition_variable_any queued_;
  std::deque<Job> jobs_;
  std::vector<std::jthread> workers_;
};

}  // namespace pelvaro
