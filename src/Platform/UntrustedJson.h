#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelvaro {

// The deepest nesting of arrays and objects accepted from outside. Answers of
// the services we read nest a few levels; the JSON library copies, compares
// and prints values recursively, so a deeper document could exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses JSON that came from outside (a service's answer, a file): nothing
// when the text is not one well-formed value or nests deeper than `maxDepth`.
std::optional<nlohmann::json> parseUntrustedJson(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

}  // namespace pelvaro
