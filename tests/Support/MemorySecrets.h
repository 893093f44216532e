/*
 * Keeps secrets in a map behind one mutex, so code written against SecretStore can read, save and
 * remove them from several threads without a real keyring.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Platform/SecretStore.h"

namespace pelvaro::testing {

// A keyring in memory: what the accounts keep, from `items` on.
class MemorySecrets final : public SecretStore {
 public:
  explicit MemorySecrets(std::map<std::string, std::string> items = {}) : items_(std::move(items)) {}

  std::optional<std::string> read(const std::string& account) override {
    std::lock_guard lock(mutex_);
    const auto found = items_.find(account);
    // An account saved with an empty text reads as an empty string, not as absent.
    return found == items_.end() ? std::nullopt : std::optional(found->second);
  }
  // Replaces an earlier text; the third argument is ignored.
  void save(const std::string& account, const std::string& text, const std::string&) override {
    std::lock_guard lock(mutex_);
    items_[account] = text;
  }
  void remove(const std::string& account) override {
    std::lock_guard lock(mutex_);
    items_.erase(account);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

}  // namespace pelvaro::testing
