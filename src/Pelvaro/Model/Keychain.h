#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/SecretStore.h"

namespace pelvaro {

// The stored sign-ins of the cloud services: one item per account key
// ("dropbox", "google", "microsoft") of the service "de.brumsted.pelvaro",
// labelled "Pelvaro – " and the key, holding the credentials as compact JSON.
// Only refresh tokens (and Dropbox's account id) are stored; access tokens
// live in memory. Without a secret store nothing is read and every save fails
// with KeychainError::unavailable: a sign-in is never kept in the clear.
class Keychain {
 public:
  explicit Keychain(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}

  // Nothing for a missing item, a store that cannot be read, or text that is
  // not `Credentials` (`Credentials::fromJSON`).
  template <class Credentials>
  std::optional<Credentials> read(const std::string& account) const {
    const auto text = store_ ? store_->read(account) : std::nullopt;
    return text ? Credentials::fromJSON(*text) : std::nullopt;
  }
  // Throws KeychainError.
  template <class Credentials>
  void save(const Credentials& credentials, const std::string& account) const {
    saveText(credentials.json(), account);
  }
  void saveText(const std::string& text, const std::string& account) const {
    if (!store_) throw KeychainError(KeychainError::Kind::unavailable, 0);
    store_->save(account, text, "Pelvaro – " + account);
  }
  // Never fails; a missing item is fine.
  void remove(const std::string& account) const {
    if (store_) store_->remove(account);
  }

 private:
  std::shared_ptr<SecretStore> store_;
};

}  // namespace pelvaro
