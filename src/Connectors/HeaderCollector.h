#pragma once

#include <cstdint>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace pelvaro {

// Gathers the first bytes of a streamed resource for one waiting caller. The
// library's data and completion handlers and the caller's cancellation may
// arrive on different threads in any order; the first finish decides, later
// data and finishes are ignored.
class HeaderCollector {
 public:
  HeaderCollector();

  // Appends a chunk unless finished. True once at least kOriginalHeaderBytes
  // have arrived: the collector is then finished and the request is to be
  // stopped. Chunks are kept whole, so the bytes may run past that length.
  bool append(std::span<const std::uint8_t> chunk);

  // Ends the collection: with bytes when some arrived (also after an error),
  // else with `error`, or with no bytes when there was no error.
  void finish(std::exception_ptr error);

  // Records the library's id of the running request. True when enough bytes
  // arrived before the id was known, so that the request must be stopped now.
  bool setRequestID(std::int32_t requestID);
  std::int32_t requestID() const;

  // Blocks until finished: the bytes, or the error of finish.
  std::vector<std::uint8_t> wait();

 private:
  mutable std::mutex lock_;  // guards the fields below but result_, set once before any wait
  std::vector<std::uint8_t> data_;
  bool done_ = false;
  std::int32_t requestID_ = 0;
  std::optional<std::promise<std::vector<std::uint8_t>>> continuation_;
  std::future<std::vector<std::uint8_t>> result_;
};

}  // namespace pelvaro
