#pragma once

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "Platform/Base64.h"
#include "Platform/Http/UpdateFeed.h"

namespace pelvaro::testing {

// A signing key made afresh for one test; nothing secret is stored anywhere.
class Ed25519TestKey {
 public:
  Ed25519TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
    if (!key_) std::abort();
  }

  // Base64 of the 32 raw bytes, as the configuration holds it.
  std::string publicKeyBase64() const {
    std::vector<std::uint8_t> raw(32);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1) std::abort();
    return base64::encode(raw);
  }

  // Base64 of the signature of `message`: of a package, its bytes, as the
  // usual signing tool of an appcast makes it.
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
      std::abort();
    return base64::encode(signature);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// An appcast with one release per entry; an empty signature leaves the
// attribute out.
struct FeedRelease {
  std::string version;
  std::string url;
  std::string signature;
};

inline std::string appcastOf(const std::vector<FeedRelease>& releases) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
      "<channel><title>Pelvaro</title>\n";
  for (const auto& release : releases) {
    xml += "<item><title>Version " + release.version + "</title><sparkle:version>" + release.version +
           "</sparkle:version><enclosure url=\"" + release.url + "\" length=\"0\" type=\"application/octet-stream\"";
    if (!release.signature.empty()) xml += " sparkle:edSignature=\"" + release.signature + "\"";
    xml += "/></item>\n";
  }
  return xml + "</channel></rss>\n";
}

}  // namespace pelvaro::testing
