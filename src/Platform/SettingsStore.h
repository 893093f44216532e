#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pelvaro {

// The user's settings: a small key-value store of JSON values.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
  virtual void setValue(const std::string& key, const nlohmann::json& value) = 0;

  // The stored truth value, or `fallback` when the key is absent or holds anything else.
  bool boolValue(const std::string& key, bool fallback) const {
    auto stored = value(key);
    return stored && stored->is_boolean() ? stored->get<bool>() : fallback;
  }
};

// Settings kept in one JSON file ("$XDG_CONFIG_HOME/Pelvaro/settings.json" in the
// application). Every change rewrites the file atomically (a temporary file in the
// same folder, then a rename), so a crash never leaves half a file. A file that
// cannot be read or parsed counts as empty and is replaced at the next change.
class JsonSettingsStore final : public SettingsStore {
 public:
  explicit JsonSettingsStore(std::filesystem::path file);
  std::optional<nlohmann::json> value(const std::string& key) const override;
  // Keeps the value in memory even when the file cannot be written.
  void setValue(const std::string& key, const nlohmann::json& value) override;

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;  // guards values_ and the file
  nlohmann::json values_ = nlohmann::json::object();
};

// Settings in memory only, for tests.
class MemorySettingsStore final : public SettingsStore {
 public:
  std::optional<nlohmann::json> value(const std::string& key) const override;
  void setValue(const std::string& key, const nlohmann::json& value) override;
  int writes() const { return writes_; }

 private:
  mutable std::mutex mutex_;  // guards values_ and writes_
  std::map<std::string, nlohmann::json> values_;
  int writes_ = 0;
};

// Writes `contents` to `file` atomically: a temporary file beside it, flushed,
// then renamed over it. Throws std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& file, const std::string& contents);

}  // namespace pelvaro
