/*
 * Passes streamed bytes to one waiting caller through a promise. append and finish may race;
 * whichever sets done_ first under the lock takes the promise out and fulfils it, so it is never
 * set twice.
 */
#include "Connectors/HeaderCollector.h"

#include "Connectors/OriginalHeader.h"

namespace pelvaro {

HeaderCollector::HeaderCollector() : continuation_(std::in_place) { result_ = continuation_->get_future(); }

bool HeaderCollector::append(std::span<const std::uint8_t> chunk) {
  std::size_t length = 0;
  {
    std::lock_guard guard(lock_);
    if (done_) return false;
    data_.insert(data_.end(), chunk.begin(), chunk.end());
    length = data_.size();
  }
  if (length < kOriginalHeaderBytes) return false;
  // finish takes the same non-recursive lock, so it is called after the guard is released.
  finish(nullptr);
  return true;
}

void HeaderCollector::finish(std::exception_ptr error) {
  std::optional<std::promise<std::vector<std::uint8_t>>> continuation;
  std::vector<std::uint8_t> bytes;
  {
    std::lock_guard guard(lock_);
    if (done_) return;
    done_ = true;
    continuation.swap(continuation_);
    // Copied, not moved, because setRequestID still reads the size of data_ after the end.
    bytes = data_;
  }
  // The waiting caller resumes outside the lock.
  if (!continuation) return;
  if (error && bytes.empty()) {
    continuation->set_exception(error);
  } else {
    continuation->set_value(std::move(bytes));
  }
}

bool HeaderCollector::setRequestID(std::int32_t requestID) {
  std::lock_guard guard(lock_);
  requestID_ = requestID;
  return done_ && data_.size() >= kOriginalHeaderBytes;
}

std::int32_t HeaderCollector::requestID() const {
  std::lock_guard guard(lock_);
  return requestID_;
}

// May be called only once, since get leaves the future without a result.
std::vector<std::uint8_t> HeaderCollector::wait() { return result_.get(); }

}  // namespace pelvaro
