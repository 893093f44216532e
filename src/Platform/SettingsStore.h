#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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
//
// A change is kept in memory and returns at once; the file is written by the
// store's own writer thread, which always writes the newest values: changes made
// while a write runs end in one write after it. Reading never waits for a write.
// The destructor writes what is still pending before it returns.
class JsonSettingsStore final : public SettingsStore {
 public:
  // Writes `contents` to `file`; throws on failure. Tests hold or fail writes with it.
  using WriteFile = std::function<void(const std::filesystem::path& file, const std::string& contents)>;

  explicit JsonSettingsStore(std::filesystem::path file, WriteFile write = {});
  JsonSettingsStore(const JsonSettingsStore&) = delete;
  JsonSettingsStore& operator=(const JsonSettingsStore&) = delete;
  ~JsonSettingsStore() override;

  std::optional<nlohmann::json> value(const std::string& key) const override;
  // Keeps the value in memory even when the file cannot be written.
  void setValue(const std::string& key, const nlohmann::json& value) override;
  // Waits until every change made before the call is written (or its write failed).
  void flush();

 private:
  void writeChanges();

  const std::filesystem::path file_;
  const WriteFile write_;
  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  nlohmann::json values_ = nlohmann::json::object();
  std::uint64_t changes_ = 0;  // changes made so far
  std::uint64_t written_ = 0;  // changes in the file (or whose write failed)
  bool closing_ = false;
  std::thread writer_;  // last: starts once the members above are made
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
