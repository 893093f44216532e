/*
 * Reads service answers through typed accessors that throw with the path of the offending value. A
 * parsed tree is held by a shared pointer, and each JsonObject is a pointer into that tree plus
 * its path from "$". Lookups go through find, which treats null like a missing key; require turns
 * that into an error, while the optional readers return nothing and otherwise use the strict
 * reader. Nested objects share the root, so they stay valid after their parent is gone.
 */
#include "Connectors/StrictJson.h"

#include <cmath>
#include <limits>

#include "Platform/UntrustedJson.h"

namespace pelvaro {

namespace {

using Json = nlohmann::json;

std::optional<std::int64_t> integerOf(const Json& value) {
  // The library counts unsigned values as integers too, so they are excluded here and
  // range-checked below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    // 9223372036854775807 still fits; one more would turn negative in the cast, so it is refused.
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (value.is_number_float()) {
    // Some services write whole numbers as 3.0; 3.5 or 1e300 is not an integer.
    const double number = value.get<double>();
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // The lower bound is inclusive and the upper one is not, because -2^63 fits and 2^63 does not.
    // The check must come before the cast, which is undefined for a value out of range.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

}  // namespace

JsonShapeError::JsonShapeError(std::string path)
    : std::runtime_error("unexpected JSON shape at " + path), path_(std::move(path)) {}

JsonObject::JsonObject(std::shared_ptr<const Json> root, const Json* value, std::string path)
    : root_(std::move(root)), value_(value), path_(std::move(path)) {}

JsonObject JsonObject::parse(std::string_view text) {
  auto parsed = parseUntrustedJson(text);
  // Text that does not parse and a top-level array or scalar give the same error, at "$".
  if (!parsed || !parsed->is_object()) throw JsonShapeError("$");
  auto root = std::make_shared<const Json>(std::move(*parsed));
  // The address is taken before root is moved away; moving the shared pointer does not move the
  // tree.
  const Json* value = root.get();
  return JsonObject(std::move(root), value, "$");
}

JsonObject JsonObject::of(const Json& value, std::string path) {
  if (!value.is_object()) throw JsonShapeError(std::move(path));
  // No root is held here, so the caller must keep the value alive as long as this object and the
  // ones read from it.
  return JsonObject(nullptr, &value, std::move(path));
}

const Json* JsonObject::find(std::string_view key) const {
  const auto found = value_->find(key);
  if (found == value_->end() || found->is_null()) return nullptr;
  return &*found;
}

const Json& JsonObject::require(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) throw JsonShapeError(pathOf(key));
  return *value;
}

std::string JsonObject::pathOf(std::string_view key) const { return path_ + "." + std::string(key); }

bool JsonObject::has(std::string_view key) const { return find(key) != nullptr; }

std::string JsonObject::string(std::string_view key) const {
  const Json& value = require(key);
  if (!value.is_string()) throw JsonShapeError(pathOf(key));
  return value.get<std::string>();
}

std::optional<std::string> JsonObject::optionalString(std::string_view key) const {
  // Only a missing or null key gives nothing; a value of the wrong type reaches string() and
  // throws. The other optional readers work the same way.
  if (!has(key)) return std::nullopt;
  return string(key);
}

std::int64_t JsonObject::integer(std::string_view key) const {
  const auto value = integerOf(require(key));
  if (!value) throw JsonShapeError(pathOf(key));
  return *value;
}

std::optional<std::int64_t> JsonObject::optionalInteger(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return integer(key);
}

double JsonObject::number(std::string_view key) const {
  const Json& value = require(key);
  // Integers pass as well: 3 is read as 3.0.
  if (!value.is_number()) throw JsonShapeError(pathOf(key));
  return value.get<double>();
}

std::optional<double> JsonObject::optionalNumber(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return number(key);
}

bool JsonObject::boolean(std::string_view key) const {
  const Json& value = require(key);
  if (!value.is_boolean()) throw JsonShapeError(pathOf(key));
  return value.get<bool>();
}

std::optional<bool> JsonObject::optionalBoolean(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return boolean(key);
}

JsonObject JsonObject::object(std::string_view key) const {
  const Json& value = require(key);
  if (!value.is_object()) throw JsonShapeError(pathOf(key));
  return JsonObject(root_, &value, pathOf(key));
}

std::optional<JsonObject> JsonObject::optionalObject(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return object(key);
}

std::vector<JsonObject> JsonObject::objectsIn(const Json& array, std::string_view key) const {
  if (!array.is_array()) throw JsonShapeError(pathOf(key));
  std::vector<JsonObject> objects;
  objects.reserve(array.size());
  for (std::size_t index = 0; index < array.size(); ++index) {
    // The fourth element of "entries" in the top object gets the path "$.entries[3]", and a bad
    // "size" inside it is reported as "$.entries[3].size".
    const std::string path = pathOf(key) + "[" + std::to_string(index) + "]";
    if (!array[index].is_object()) throw JsonShapeError(path);
    objects.push_back(JsonObject(root_, &array[index], path));
  }
  return objects;
}

std::vector<JsonObject> JsonObject::objects(std::string_view key) const { return objectsIn(require(key), key); }

std::vector<JsonObject> JsonObject::optionalObjects(std::string_view key) const {
  const Json* value = find(key);
  // Unlike an absent key, a present value that is not an array still throws.
  if (value == nullptr) return {};
  return objectsIn(*value, key);
}

std::vector<std::string> JsonObject::strings(std::string_view key) const {
  const Json& array = require(key);
  if (!array.is_array()) throw JsonShapeError(pathOf(key));
  std::vector<std::string> strings;
  strings.reserve(array.size());
  for (std::size_t index = 0; index < array.size(); ++index) {
    if (!array[index].is_string()) throw JsonShapeError(pathOf(key) + "[" + std::to_string(index) + "]");
    strings.push_back(array[index].get<std::string>());
  }
  return strings;
}

}  // namespace pelvaro
