#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelvaro {

// A service's answer that does not have the shape we rely on. `path` names the
// offending value ("entries[3].size") for the log; the connector decides what
// the user reads.
class JsonShapeError : public std::runtime_error {
 public:
  explicit JsonShapeError(std::string path);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One JSON object of a service's answer, read strictly: a required key must be
// present with exactly the expected type, an optional one may be absent or
// null but must otherwise have that type, and an integer must be integral and
// fit into 64 bits. Anything else throws `JsonShapeError`, so a malformed answer
// can never turn into a default value.
class JsonObject {
 public:
  // The text must be one JSON object, nested at most `kMaxJsonDepth` deep.
  static JsonObject parse(std::string_view text);
  // The value must be an object; `path` names it in errors.
  static JsonObject of(const nlohmann::json& value, std::string path = "$");

  bool has(std::string_view key) const;  // present and not null

  std::string string(std::string_view key) const;
  std::optional<std::string> optionalString(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> optionalInteger(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> optionalNumber(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optionalBoolean(std::string_view key) const;
  JsonObject object(std::string_view key) const;
  std::optional<JsonObject> optionalObject(std::string_view key) const;
  // An array of objects; an absent optional array reads as empty.
  std::vector<JsonObject> objects(std::string_view key) const;
  std::vector<JsonObject> optionalObjects(std::string_view key) const;
  std::vector<std::string> strings(std::string_view key) const;

  const nlohmann::json& json() const { return *value_; }
  const std::string& path() const { return path_; }

 private:
  JsonObject(std::shared_ptr<const nlohmann::json> root, const nlohmann::json* value, std::string path);

  const nlohmann::json* find(std::string_view key) const;
  const nlohmann::json& require(std::string_view key) const;
  std::string pathOf(std::string_view key) const;
  std::vector<JsonObject> objectsIn(const nlohmann::json& array, std::string_view key) const;

  // Keeps a parsed answer alive while objects inside it are read.
  std::shared_ptr<const nlohmann::json> root_;
  const nlohmann::json* value_;
  std::string path_;
};

}  // namespace pelvaro
