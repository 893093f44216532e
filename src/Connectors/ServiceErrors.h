#pragma once

#include <stdexcept>
#include <string>

namespace pelvaro {

// The loopback listener of a browser sign-in could not listen on its port.
class LoopbackError : public std::runtime_error {
 public:
  explicit LoopbackError(const std::string& systemText)
      : std::runtime_error("Der Anmeldeport ist nicht verfügbar: " + systemText), systemText_(systemText) {}
  const std::string& systemText() const { return systemText_; }

 private:
  std::string systemText_;
};

// The answer of a browser sign-in that cannot be used.
class AuthError : public std::runtime_error {
 public:
  enum class Kind { denied, stateMismatch, missingCode };

  static AuthError denied(const std::string& text) { return AuthError(Kind::denied, text); }
  static AuthError stateMismatch() { return AuthError(Kind::stateMismatch, {}); }
  static AuthError missingCode() { return AuthError(Kind::missingCode, {}); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  AuthError(Kind kind, const std::string& text)
      : std::runtime_error(kind == Kind::denied ? "Der Zugriff wurde nicht erlaubt: " + text
                                                : "Die Antwort der Anmeldung passte nicht zu dieser Anfrage."),
        kind_(kind),
        text_(text) {}
  Kind kind_;
  std::string text_;
};

// A failure that the Dropbox service reports in its own words, or the chosen
// Dropbox folder has moved or been deleted.
class DropboxError : public std::runtime_error {
 public:
  enum class Kind { api, rootMoved };

  static DropboxError api(const std::string& text) { return DropboxError(Kind::api, text); }
  static DropboxError rootMoved() { return DropboxError(Kind::rootMoved, {}); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  friend bool operator==(const DropboxError& a, const DropboxError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  DropboxError(Kind kind, const std::string& text)
      : std::runtime_error(kind == Kind::api ? "Dropbox meldet: " + text
                                             : "Der Dropbox-Ordner ist umgezogen oder gelöscht."),
        kind_(kind),
        text_(text) {}
  Kind kind_;
  std::string text_;
};

}  // namespace pelvaro
