#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelvaro {

// The application's configuration keys (client ids of the cloud services, the
// update key): JSON objects read from an installed default file and a user file,
// the later file overriding single keys of the earlier one. Nothing secret is
// compiled in.
class Configuration {
 public:
  Configuration() = default;
  explicit Configuration(nlohmann::json values);

  // Reads the files in order; a missing or unreadable file adds nothing.
  static Configuration load(const std::vector<std::filesystem::path>& files);
  // "<executable folder>/../share/pelvaro/config.json", then
  // "$XDG_CONFIG_HOME/Pelvaro/config.json".
  static std::vector<std::filesystem::path> defaultFiles(const std::filesystem::path& executableFolder);

  // The text under `key`, or nothing when it is absent, not a text, empty, only
  // white space, or an unexpanded placeholder beginning with "$(".
  std::optional<std::string> string(const std::string& key) const;

 private:
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace pelvaro
