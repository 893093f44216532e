#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelvaro::base64 {

// Standard Base64 (RFC 4648 alphabet, "=" padding), no line breaks.
std::string encode(std::span<const std::uint8_t> bytes);

// Strict decoding of what `encode` writes: nothing when the text has characters
// outside the alphabet, white space, a wrong length or misplaced padding.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace pelvaro::base64
