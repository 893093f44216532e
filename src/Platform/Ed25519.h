#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pelvaro::ed25519 {

using PublicKey = std::array<std::uint8_t, 32>;

// A public key written as Base64 of its 32 raw bytes (as the update feed's
// signing tools print it); nothing for any other text.
std::optional<PublicKey> publicKeyFromBase64(std::string_view text);

// Whether `signatureBase64` (Base64 of 64 bytes) is the key's signature of
// `message`. Malformed signatures are simply not valid.
bool verify(std::span<const std::uint8_t> message, std::string_view signatureBase64, const PublicKey& key);

}  // namespace pelvaro::ed25519
