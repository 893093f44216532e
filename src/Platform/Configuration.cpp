/*
 * Merges JSON files into one object, in which a later file's keys replace an earlier one's, and
 * answers string lookups from the result.
 */
#include "Platform/Configuration.h"

#include <fstream>
#include <sstream>

#include "Platform/Log.h"
#include "Platform/Paths.h"

namespace pelvaro {

Configuration::Configuration(nlohmann::json values) {
  if (values.is_object()) values_ = std::move(values);
}

Configuration Configuration::load(const std::vector<std::filesystem::path>& files) {
  nlohmann::json merged = nlohmann::json::object();
  for (const auto& file : files) {
    std::ifstream in(file);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, malformed text gives a discarded value, which is no object
    // either, so one check covers both cases.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (!parsed.is_object()) {
      log::warning("Configuration", "ignored, not a JSON object: " + file.string());
      continue;
    }
    // Only top-level keys are merged: {"a":{"x":1}} followed by {"a":{"y":2}} leaves
    // {"a":{"y":2}}.
    for (auto& [key, value] : parsed.items()) merged[key] = value;
  }
  return Configuration(std::move(merged));
}

std::vector<std::filesystem::path> Configuration::defaultFiles(const std::filesystem::path& executableFolder) {
  std::vector<std::filesystem::path> files{executableFolder / ".." / "share" / "pelvaro" / "config.json"};
  try {
    // Comes after the shared file so that the user's values win when `load` gets the list in this
    // order.
    files.push_back(paths::configHome() / "Pelvaro" / "config.json");
  } catch (const std::exception&) {
    // Without a home folder there is no user file.
  }
  return files;
}

std::optional<std::string> Configuration::string(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  // Blank text and text starting with "$(" count as not set. Since merging came first, such a
  // value in a later file also hides a usable earlier one.
  if (text.find_first_not_of(" \t\n\r\f\v") == std::string::npos || text.starts_with("$(")) return std::nullopt;
  return text;
}

}  // namespace pelvaro
