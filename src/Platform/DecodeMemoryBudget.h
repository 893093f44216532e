#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace pelvaro {

// Memory shared by all decodes running at once, counted by what each decode
// declares it will need before it starts. A decode waits until its share is
// free; one that alone would need more than the whole budget never starts.
class DecodeMemoryBudget {
 public:
  explicit DecodeMemoryBudget(std::int64_t capacity) : capacity_(capacity) {}
  DecodeMemoryBudget(const DecodeMemoryBudget&) = delete;
  DecodeMemoryBudget& operator=(const DecodeMemoryBudget&) = delete;

  // Holds its bytes until destroyed.
  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.bytes_ = 0; }
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation() {
      if (bytes_ > 0) budget_.release(bytes_);
    }

   private:
    friend class DecodeMemoryBudget;
    Reservation(DecodeMemoryBudget& budget, std::int64_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodeMemoryBudget& budget_;
    std::int64_t bytes_;
  };

  // Waits until `bytes` are free and takes them, or gives nothing at once when
  // `bytes` exceed the capacity.
  std::optional<Reservation> reserve(std::int64_t bytes) {
    if (bytes > capacity_) return std::nullopt;
    std::unique_lock lock(mutex_);
    ++waiting_;
    freed_.wait(lock, [&] { return inUse_ + bytes <= capacity_; });
    --waiting_;
    inUse_ += bytes;
    return Reservation(*this, bytes);
  }

  // How many decodes are inside `reserve` now, waiting for their share.
  int waiting() {
    const std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  void release(std::int64_t bytes) {
    {
      const std::lock_guard lock(mutex_);
      inUse_ -= bytes;
    }
    freed_.notify_all();
  }

  const std::int64_t capacity_;
  std::mutex mutex_;  // guards inUse_ and waiting_
  std::condition_variable freed_;
  std::int64_t inUse_ = 0;
  int waiting_ = 0;
};

}  // namespace pelvaro
