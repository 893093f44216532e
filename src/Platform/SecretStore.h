#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace pelvaro {

// A failure of the user's secret store. Its text is German and never holds the
// secret; the store's own (English) text goes to the log only.
class KeychainError : public std::runtime_error {
 public:
  enum class Kind {
    unavailable,  // no Secret Service answers on the session bus
    locked,       // the keyring is locked and was not unlocked
    failed,       // anything else; `status` is the store's code
  };

  KeychainError(Kind kind, int status);
  Kind kind() const { return kind_; }
  int status() const { return status_; }

 private:
  Kind kind_;
  int status_;
};

// The user's store of secrets, one text per account key of one service. Reads
// and deletions never fail (a store that cannot be read holds nothing); a save
// either stores the text or throws KeychainError. There is no fallback that
// keeps a secret anywhere else. Safe from any thread; calls block.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual std::optional<std::string> read(const std::string& account) = 0;
  // Adds the item, labelled `label`, or replaces the text of the existing one.
  virtual void save(const std::string& account, const std::string& text, const std::string& label) = 0;
  virtual void remove(const std::string& account) = 0;

  // The desktop's Secret Service (gnome-keyring, KWallet) through libsecret:
  // generic items of the schema `service` with the attributes "service" and
  // "account", in the default collection.
  static std::shared_ptr<SecretStore> system(std::string service = "de.brumsted.pelvaro");
};

}  // namespace pelvaro
