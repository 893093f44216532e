/*
 * Checks Ed25519 signatures with OpenSSL. Keys and signatures arrive as Base64 text and are
 * length-checked after decoding; verify takes the decoded key, builds its OpenSSL objects anew on
 * each call and keeps no state between calls.
 */
#include "Platform/Ed25519.h"

#include <memory>

#include <openssl/evp.h>

#include "Platform/Base64.h"

namespace pelvaro::ed25519 {

std::optional<PublicKey> publicKeyFromBase64(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes || bytes->size() != PublicKey{}.size()) return std::nullopt;
  PublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

bool verify(std::span<const std::uint8_t> message, std::string_view signatureBase64, const PublicKey& key) {
  auto signature = base64::decode(signatureBase64);
  if (!signature || signature->size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!publicKey || !context) return false;
  // Ed25519 signs the message itself: no digest of our choosing.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
  // OpenSSL returns 1 only for a match and may return a negative number on errors, which would
  // count as true without the comparison.
  return EVP_DigestVerify(context.get(), signature->data(), signature->size(), message.data(), message.size()) == 1;
}

}  // namespace pelvaro::ed25519
