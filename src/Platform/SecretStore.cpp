/*
 * Keeps one text per account in the desktop keyring through libsecret's blocking calls. A single
 * store object builds the schema once and passes it to lookup, store and clear, which find an item
 * by the same service and account pair. GLib reports failures through a GError: saving turns it
 * into a KeychainError, whose German text is chosen when the exception is built, while reading and
 * removing only log it.
 */
#include "Platform/SecretStore.h"

#include <libsecret/secret.h>

#include "Platform/Log.h"

namespace pelvaro {

namespace {

// The status shows up only in the text for `failed`: status 7 gives "Schlüsselbund-Fehler 7".
std::string messageFor(KeychainError::Kind kind, int status) {
  switch (kind) {
    case KeychainError::Kind::unavailable:
      return "Pelvaro kann die Anmeldung nicht sicher speichern, weil kein Schlüsselbund-Dienst läuft (Secret "
             "Service, etwa GNOME-Schlüsselbund oder KWallet). Richte einen ein und melde dich dann erneut an.";
    case KeychainError::Kind::locked:
      return "Der Schlüsselbund ist gesperrt. Entsperre ihn und melde dich dann erneut an.";
    case KeychainError::Kind::failed:
      break;
  }
  return "Schlüsselbund-Fehler " + std::to_string(status);
}

// Owns a GError and frees it.
struct ErrorHolder {
  // Must be null when handed to a GLib call, which fills it only on failure; the destructor then
  // frees it on each way out, a throw included.
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
};

// A GError code means something only within its domain, so both are compared. Other libsecret
// errors stay `failed`.
KeychainError keychainError(const GError& error) {
  auto kind = KeychainError::Kind::failed;
  if (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_IS_LOCKED) {
    kind = KeychainError::Kind::locked;
  } else if (error.domain == G_DBUS_ERROR || error.domain == G_IO_ERROR || error.domain == G_SPAWN_ERROR) {
    // No session bus, or nobody on it provides org.freedesktop.secrets.
    kind = KeychainError::Kind::unavailable;
  }
  return KeychainError(kind, error.code);
}

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::string service) : service_(std::move(service)) {
    // The schema borrows the characters of `service_`, so that string must not change and the
    // object must stay where it was built.
    schema_.name = service_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The entry without a name ends the attribute list.
    schema_.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  std::optional<std::string> read(const std::string& account) override {
    ErrorHolder error;
    // The attribute pairs are variadic and must match the schema's names and types; the last
    // nullptr ends them.
    gchar* text = secret_password_lookup_sync(&schema_, nullptr, &error.error, "service", service_.c_str(), "account",
                                              account.c_str(), nullptr);
    if (error.error) {
      log::warning("SecretStore", std::string("not read: ") + error.error->message);
      return std::nullopt;
    }
    // Null without an error means that no item matches.
    if (!text) return std::nullopt;
    std::string value(text);
    secret_password_free(text);
    return value;
  }

  void save(const std::string& account, const std::string& text, const std::string& label) override {
    ErrorHolder error;
    const gboolean stored =
        secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                   &error.error, "service", service_.c_str(), "account", account.c_str(), nullptr);
    if (error.error) {
      log::warning("SecretStore", std::string("not saved: ") + error.error->message);
      // The code is copied into the exception before unwinding frees the GError.
      throw keychainError(*error.error);
    }
    // A prompt to unlock that the user dismissed stores nothing and says nothing.
    if (!stored) throw KeychainError(KeychainError::Kind::locked, 0);
  }

  void remove(const std::string& account) override {
    ErrorHolder error;
    secret_password_clear_sync(&schema_, nullptr, &error.error, "service", service_.c_str(), "account", account.c_str(),
                               nullptr);
    // An account that has no item sets no error, so removing it logs nothing.
    if (error.error) log::warning("SecretStore", std::string("not removed: ") + error.error->message);
  }

 private:
  std::string service_;
  SecretSchema schema_{};
};

}  // namespace

KeychainError::KeychainError(Kind kind, int status)
    : std::runtime_error(messageFor(kind, status)), kind_(kind), status_(status) {}

std::shared_ptr<SecretStore> SecretStore::system(std::string service) {
  return std::make_shared<LibsecretStore>(std::move(service));
}

}  // namespace pelvaro
