#include "Pelvaro/Model/ErrorMessages.h"

#include <sqlite3.h>

#include <filesystem>
#include <optional>

#include "Connectors/ConnectorError.h"
#include "Connectors/ServiceErrors.h"
#include "Platform/DatabaseValue.h"
#include "Platform/Http/HttpError.h"

namespace pelvaro {

namespace {

constexpr int kDropboxRedirectPort = 47863;

std::string expiredSignIn(const std::string& provider) {
  return "Die Anmeldung bei " + provider +
         " ist abgelaufen oder wurde widerrufen. Melde dich unter Einstellungen > Quellen neu an.";
}

// The first stage: what a kind of source says in its own words.
std::optional<std::string> messageOfKind(const std::exception& error, SourceKind kind) {
  const auto* connector = dynamic_cast<const ConnectorError*>(&error);
  const auto connectorKind = connector ? std::optional(connector->kind()) : std::nullopt;
  using K = ConnectorError::Kind;
  switch (kind) {
    case SourceKind::dropbox:
      if (connectorKind == K::notAuthorized) return expiredSignIn("Dropbox");
      return std::nullopt;
    case SourceKind::googleDrive:
    case SourceKind::oneDrive: {
      const bool google = kind == SourceKind::googleDrive;
      if (connectorKind == K::notFound)
        return google ? "Das Foto liegt nicht mehr in deinem Google Drive."
                      : "Das Foto liegt nicht mehr in deiner OneDrive.";
      if (connectorKind == K::rateLimited)
        return "Der Anbieter bremst gerade zu viele Anfragen. Pelvaro versucht es beim nächsten Abgleich erneut.";
      if (connectorKind == K::notAuthorized) return expiredSignIn(google ? "Google" : "Microsoft");
      if (dynamic_cast<const LoopbackError*>(&error))
        return "Pelvaro konnte die Antwort der Anmeldung nicht empfangen, der Port ist belegt. Beende andere "
               "Programme, die ihn nutzen, und versuche es erneut.";
      if (const auto* auth = dynamic_cast<const AuthError*>(&error)) {
        if (auth->kind() == AuthError::Kind::denied) return "Der Zugriff wurde nicht erlaubt: " + auth->text();
        return "Die Antwort der Anmeldung passte nicht zu dieser Anfrage. Versuche es erneut.";
      }
      return std::nullopt;
    }
    case SourceKind::localFolder:
      if (connectorKind == K::notFound)
        return "Die Datei liegt nicht mehr im Ordner, oder das Laufwerk ist nicht angeschlossen.";
      if (connectorKind == K::notAuthorized)
        return "Pelvaro darf den Ordner nicht mehr lesen. Entferne ihn unter Einstellungen > Quellen und füge ihn "
               "erneut hinzu.";
      return std::nullopt;
    case SourceKind::photoKit:
      return std::nullopt;
  }
  return std::nullopt;
}

// Failures of our own files during a sync; SQLite's texts are English.
std::optional<std::string> storageMessage(const std::exception& error) {
  constexpr const char* kDiskFull =
      "Auf dem Datenträger ist kein Platz mehr für Pelvaros Datenbank und Vorschaubilder. Schaffe Platz; beim "
      "nächsten Einlesen macht Pelvaro weiter.";
  if (const auto* database = dynamic_cast<const DatabaseError*>(&error)) {
    if (database->code() == SQLITE_FULL) return kDiskFull;
    return "Pelvaro konnte seine Datenbank nicht schreiben. Beim nächsten Einlesen versucht es Pelvaro erneut; hilft "
           "das nicht, starte Pelvaro neu.";
  }
  if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    if (file->code() == std::errc::no_space_on_device) return kDiskFull;
  }
  return std::nullopt;
}

// The second stage, shared by every kind.
std::string commonMessage(const std::exception& error, SourceKind kind) {
  if (const auto* connector = dynamic_cast<const ConnectorError*>(&error)) {
    switch (connector->kind()) {
      case ConnectorError::Kind::notFound:
        return kind == SourceKind::dropbox ? "Das Foto liegt nicht mehr in deiner Dropbox."
                                           : "Das Foto ist nicht mehr in der Mediathek.";
      case ConnectorError::Kind::rateLimited:
        return "Dropbox bremst gerade zu viele Anfragen. Pelvaro versucht es beim nächsten Abgleich erneut.";
      case ConnectorError::Kind::transport:
        return connector->text();
      case ConnectorError::Kind::notAuthorized:
        return "Pelvaro hat keinen Zugriff auf die Fotos-Mediathek. Erlaube ihn in den Systemeinstellungen.";
      case ConnectorError::Kind::notDownloaded:
        return "Das Foto liegt nur in iCloud und konnte nicht geladen werden.";
      case ConnectorError::Kind::unsupportedFormat:
        return error.what();
    }
  }
  if (dynamic_cast<const LoopbackError*>(&error))
    return "Pelvaro konnte die Antwort von Dropbox nicht empfangen (Port " + std::to_string(kDropboxRedirectPort) +
           " ist belegt). Beende andere Programme, die ihn nutzen, und versuche es erneut.";
  if (const auto* auth = dynamic_cast<const AuthError*>(&error)) {
    if (auth->kind() == AuthError::Kind::denied) return "Dropbox hat den Zugriff nicht erlaubt: " + auth->text();
    return "Die Antwort von Dropbox passte nicht zu dieser Anmeldung. Versuche es erneut.";
  }
  if (const auto* dropbox = dynamic_cast<const DropboxError*>(&error)) {
    if (dropbox->kind() == DropboxError::Kind::rootMoved)
      return "Der Dropbox-Ordner ist umgezogen oder gelöscht. Wähle ihn unter Datei > Dropbox-Ordner ändern neu.";
    // Dropbox's error summaries are English tags; the common one gets words.
    if (dropbox->text().starts_with("path/not_found"))
      return "Der Ordner oder die Datei liegt nicht mehr in deiner Dropbox.";
    return "Dropbox meldet: " + dropbox->text();
  }
  if (auto own = storageMessage(error)) return *own;
  return error.what();
}

template <class F>
auto withException(std::exception_ptr error, F&& body, decltype(body(std::declval<const std::exception&>())) fallback) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return body(e);
  } catch (...) {
    return fallback;
  }
}

}  // namespace

std::string userMessage(const std::exception& error, SourceKind sourceKind) {
  if (auto own = messageOfKind(error, sourceKind)) return *own;
  return commonMessage(error, sourceKind);
}

std::string userMessage(std::exception_ptr error, SourceKind sourceKind) {
  return withException(
      error, [&](const std::exception& e) { return userMessage(e, sourceKind); },
      std::string("Der Vorgang konnte nicht abgeschlossen werden."));
}

bool isOfflineError(const std::exception& error) {
  const auto* http = dynamic_cast<const HttpError*>(&error);
  if (!http) return false;
  switch (http->code()) {
    case HttpError::Code::notConnectedToInternet:
    case HttpError::Code::networkConnectionLost:
    case HttpError::Code::timedOut:
    case HttpError::Code::cannotFindHost:
    case HttpError::Code::cannotConnectToHost:
    case HttpError::Code::dataNotAllowed:
      return true;
    default:
      return false;
  }
}

bool isOfflineError(std::exception_ptr error) {
  return withException(
      error, [](const std::exception& e) { return isOfflineError(e); }, false);
}

bool isNotAuthorized(std::exception_ptr error) {
  return withException(
      error,
      [](const std::exception& e) {
        const auto* connector = dynamic_cast<const ConnectorError*>(&e);
        return connector && connector->kind() == ConnectorError::Kind::notAuthorized;
      },
      false);
}

}  // namespace pelvaro
