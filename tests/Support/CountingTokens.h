#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "Connectors/AccessTokens.h"
#include "Connectors/ConnectorError.h"

namespace pelvaro::testing {

// Hands out "token-1"; a token the service refused is replaced by the next number.
class CountingTokens : public AccessTokens {
 public:
  std::string accessToken(std::stop_token) override {
    std::lock_guard lock(mutex_);
    ++asked_;
    return "token-" + std::to_string(generation_);
  }
  void invalidate(const std::string& rejected) override {
    std::lock_guard lock(mutex_);
    if (rejected == "token-" + std::to_string(generation_)) ++generation_;
  }
  int asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  int generation_ = 1;
  int asked_ = 0;
};

// The ConnectorError that `call` throws.
inline ConnectorError failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ConnectorError& error) {
    return error;
  }
  ADD_FAILURE() << "no ConnectorError";
  return ConnectorError::unsupportedFormat();
}

}  // namespace pelvaro::testing
