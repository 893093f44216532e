#pragma once

#include <exception>
#include <stop_token>

namespace pelvaro {

// Thrown by a long task that noticed its caller's stop request. It is never a
// failure of the work itself and is never shown to the user.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "Der Vorgang wurde abgebrochen."; }
};

inline void throwIfCancelled(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CancellationError();
}

// Whether a caught failure is a cancellation (and so nothing to report).
inline bool isCancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace pelvaro
