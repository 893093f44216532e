#include "Connectors/DropboxAuth.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "Connectors/ServiceErrors.h"
#include "Platform/Base64.h"

namespace pelvaro::DropboxAuth {

namespace {

std::string base64Url(std::span<const std::uint8_t> bytes) {
  std::string text = base64::encode(bytes);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  std::erase(text, '=');
  return text;
}

}  // namespace

std::string makeVerifier() {
  std::array<std::uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("Es sind keine Zufallszahlen verfügbar.");
  return base64Url(bytes);
}

std::string codeChallenge(std::string_view verifier) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    throw std::runtime_error("SHA-256 ist nicht verfügbar.");
  return base64Url(digest);
}

std::optional<std::string> queryValue(std::string_view name, const std::vector<QueryItem>& items) {
  for (const auto& item : items)
    if (item.name == name) return item.value;
  return std::nullopt;
}

std::string codeFromRedirect(const std::vector<QueryItem>& items, std::string_view state) {
  const auto sent = queryValue("state", items);
  if (!sent || *sent != state) throw AuthError::stateMismatch();
  if (const auto error = queryValue("error", items)) {
    auto description = queryValue("error_description", items);
    if (!description) throw AuthError::denied(*error);
    std::replace(description->begin(), description->end(), '+', ' ');
    throw AuthError::denied(*description);
  }
  auto code = queryValue("code", items);
  if (!code || code->empty()) throw AuthError::missingCode();
  return std::move(*code);
}

}  // namespace pelvaro::DropboxAuth
