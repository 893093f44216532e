/*
 * Turns caught exceptions into the German sentences shown to the user, and answers yes-or-no
 * questions about what a failure means. Errors are told apart by their dynamic type and then by
 * their kind or code, so the order of the checks decides which text wins. For a source,
 * messageOfKind gets the first say and commonMessage takes whatever it leaves open; failures
 * outside a source go through failureMessage, which logs the technical text before choosing a
 * general sentence. The exception_ptr overloads rethrow through withException and hand the caught
 * reference to the same logic. Apart from the log, nothing here keeps state between calls.
 */
#include "Pelvaro/Model/ErrorMessages.h"

#include <sqlite3.h>

#include <filesystem>
#include <optional>

#include "Connectors/ConnectorError.h"
#include "Connectors/ServiceErrors.h"
#include "PelvaroCore/LibraryBackup.h"
#include "PelvaroCore/OrganizingRecords.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/DatabaseValue.h"
#include "Platform/FileOperations.h"
#include "Platform/FolderBookmark.h"
#include "Platform/Http/HttpError.h"
#include "Platform/InstanceLock.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

// Only quoted in the sentence for a busy port in commonMessage. Changing it here changes that
// text, not the port that gets opened.
constexpr int kDropboxRedirectPort = 47863;

std::string expiredSignIn(const std::string& provider) {
  return "Die Anmeldung bei " + provider +
         " ist abgelaufen oder wurde widerrufen. Melde dich unter Einstellungen > Quellen neu an.";
}

// The first stage: what a kind of source says in its own words.
std::optional<std::string> messageOfKind(const std::exception& error, SourceKind kind) {
  // The cast gives null for other error types; connectorKind is then empty and compares unequal to
  // every kind below, so no separate null check is needed.
  const auto* connector = dynamic_cast<const ConnectorError*>(&error);
  const auto connectorKind = connector ? std::optional(connector->kind()) : std::nullopt;
  using K = ConnectorError::Kind;
  switch (kind) {
    case SourceKind::dropbox:
      if (connectorKind == K::notAuthorized) return expiredSignIn("Dropbox");
      // Nothing more is needed for Dropbox, because the texts of the second stage are already
      // worded for it.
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
      // Sign-in errors of these two services have to be answered here: the second stage would
      // blame Dropbox and name its port.
      if (dynamic_cast<const LoopbackError*>(&error))
        return "Pelvaro konnte die Antwort der Anmeldung nicht empfangen, der Port ist belegt. Beende andere "
               "Programme, die ihn nutzen, und versuche es erneut.";
      if (const auto* auth = dynamic_cast<const AuthError*>(&error)) {
        if (auth->kind() == AuthError::Kind::denied) return "Der Zugriff wurde nicht erlaubt: " + auth->text();
        return "Die Antwort der Anmeldung passte nicht zu dieser Anfrage. Versuche es erneut.";
      }
      // Kinds not handled above, such as transport, go on to commonMessage.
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
  // Every case above returns, so this is reached only by a value that has no case.
  return std::nullopt;
}

constexpr const char* kUnfinished =
    "Der Vorgang ließ sich nicht abschließen. Versuche es erneut; hilft das nicht, starte Pelvaro neu.";
constexpr const char* kDiskFull =
    "Auf dem Datenträger ist kein Platz mehr für Pelvaros Datenbank und Vorschaubilder. Schaffe Platz; beim "
    "nächsten Einlesen macht Pelvaro weiter.";

// Failures of our own files during a sync; SQLite's texts are English.
std::optional<std::string> storageMessage(const std::exception& error) {
  // Asked before the type check, so that a database error caused by a full disk gets the advice to
  // make space and not the general database text.
  if (isDiskFull(error)) return kDiskFull;
  if (dynamic_cast<const DatabaseError*>(&error)) {
    return "Pelvaro konnte seine Datenbank nicht schreiben. Beim nächsten Einlesen versucht es Pelvaro erneut; hilft "
           "das nicht, starte Pelvaro neu.";
  }
  return std::nullopt;
}

// The standard library names a file failure in English; the path is the
// user's own and is quoted.
std::string fileMessage(const std::filesystem::filesystem_error& error) {
  // Only the first path is named; for an operation on two paths, such as a rename, the second one
  // does not appear in the sentence.
  const auto& path = error.path1();
  const std::string name = path.empty() ? std::string("eine Datei") : "„" + path.string() + "“";
  // commonMessage has already ruled out a full disk through storageMessage, but failureMessage
  // comes here directly and relies on this check.
  if (isDiskFull(error)) return kDiskFull;
  // Comparing with std::errc goes through the portable error conditions, so the system's own codes
  // match as well: on POSIX these are EACCES, EPERM and EROFS.
  if (error.code() == std::errc::permission_denied || error.code() == std::errc::operation_not_permitted ||
      error.code() == std::errc::read_only_file_system)
    return "Pelvaro darf " + name +
           " nicht anlegen oder schreiben. Prüfe, ob dir der Ordner gehört und beschreibbar ist, und versuche es "
           "dann erneut.";
  return "Pelvaro konnte " + name + " nicht anlegen oder lesen. Prüfe den Ordner und versuche es dann erneut.";
}

// The second stage, shared by every kind.
std::string commonMessage(const std::exception& error, SourceKind kind) {
  if (const auto* connector = dynamic_cast<const ConnectorError*>(&error)) {
    switch (connector->kind()) {
      case ConnectorError::Kind::notFound:
        // Called through userMessage, notFound arrives only for Dropbox and photoKit, since the
        // first stage answers it for the other kinds.
        return kind == SourceKind::dropbox ? "Das Foto liegt nicht mehr in deiner Dropbox."
                                           : "Das Foto ist nicht mehr in der Mediathek.";
      case ConnectorError::Kind::rateLimited:
        return "Dropbox bremst gerade zu viele Anfragen. Pelvaro versucht es beim nächsten Abgleich erneut.";
      case ConnectorError::Kind::transport:
        return connector->text();
      case ConnectorError::Kind::notAuthorized:
        // Only photoKit gets this far: the first stage returns its own text for notAuthorized with
        // every other kind.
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
    // Any other summary is quoted unchanged, so a text "abc/def" reads "Dropbox meldet: abc/def".
    return "Dropbox meldet: " + dropbox->text();
  }
  if (auto own = storageMessage(error)) return *own;
  if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    // The user reads only the sentence from fileMessage, so the system's own wording and code are
    // kept in the log.
    log::warning("Sources", error.what());
    return fileMessage(*file);
  }
  // An error that no branch knows is shown with its own text, unlike in failureMessage, which ends
  // in kUnfinished.
  return error.what();
}

// Used for failures outside a source; a database error during a source's work gets the shorter
// choice in storageMessage.
std::string databaseMessage(const DatabaseError& error) {
  if (error.diskFull()) return kDiskFull;
  // The labels are SQLite's primary result codes. An extended code such as SQLITE_BUSY_SNAPSHOT
  // (517) equals none of them and would get the default text.
  switch (error.code()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "Ein anderes Programm benutzt Pelvaros Datenbank gerade. Warte einen Moment und versuche es dann "
             "erneut.";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      return "Pelvaro darf seine Datenbank nicht schreiben. Prüfe, ob dir ihr Ordner gehört und beschreibbar ist.";
    default:
      return "Pelvaro konnte seine Datenbank nicht lesen oder schreiben. Versuche es erneut; hilft das nicht, "
             "starte Pelvaro neu.";
  }
}

// Our own errors whose what() is already the German text for the user.
bool speaksGerman(const std::exception& error) {
  // A type listed here has its what() shown to the user as it stands and is not logged, so add
  // only types whose text is written for the user.
  return dynamic_cast<const OrganizingError*>(&error) || dynamic_cast<const FolderBookmarkError*>(&error) ||
         dynamic_cast<const InstanceLockError*>(&error) || dynamic_cast<const IndexOpenError*>(&error);
}

// Rethrows the error to get at its dynamic type and passes it on by reference, which keeps the
// dynamic_casts in `body` working. `fallback` is returned for anything not derived from
// std::exception. The error must not be null, because rethrowing a null pointer is undefined. An
// exception thrown by `body` itself is not caught here.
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

std::string syncFailureMessage(std::exception_ptr error, SourceKind sourceKind) {
  // Limited to these failures because the rateLimited texts already end with the same promise,
  // which would otherwise appear twice.
  const bool retried = withException(
      error,
      [](const std::exception& e) {
        const auto* connector = dynamic_cast<const ConnectorError*>(&e);
        return (connector && connector->kind() == ConnectorError::Kind::transport) ||
               dynamic_cast<const HttpError*>(&e) != nullptr;
      },
      false);
  auto message = userMessage(error, sourceKind);
  // The leading space joins the sentence to a message that already ends with its full stop.
  if (retried) message += " Pelvaro versucht es beim nächsten Abgleich erneut.";
  return message;
}

std::string failureMessage(const std::exception& error, std::string_view category) {
  if (speaksGerman(error)) return error.what();
  log::warning(category, error.what());
  // Passing localFolder makes notFound and notAuthorized speak of a file or folder; commonMessage
  // would speak of the Fotos library instead.
  if (dynamic_cast<const ConnectorError*>(&error)) return userMessage(error, SourceKind::localFolder);
  if (const auto* database = dynamic_cast<const DatabaseError*>(&error)) return databaseMessage(*database);
  // Calls fileMessage directly, since what() was logged above and commonMessage would log it a
  // second time.
  if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) return fileMessage(*file);
  if (dynamic_cast<const std::bad_alloc*>(&error))
    return "Pelvaro hat zu wenig Arbeitsspeicher. Beende andere Programme und versuche es erneut.";
  return kUnfinished;
}

std::string failureMessage(std::exception_ptr error, std::string_view category) {
  // Something thrown that is no std::exception has no text to log, so only the general sentence is
  // returned.
  return withException(
      error, [&](const std::exception& e) { return failureMessage(e, category); }, std::string(kUnfinished));
}

bool isDiskFull(const std::exception& error) {
  // A backup error is judged by its kind alone and never reaches the general check below.
  if (const auto* backup = dynamic_cast<const LibraryBackup::BackupError*>(&error))
    return backup->kind() == LibraryBackup::BackupError::Kind::noSpace;
  return files::isDiskFull(error);
}

bool isDiskFull(std::exception_ptr error) {
  // No error counts as no full disk. The other exception_ptr functions here have no such check and
  // need a real error.
  if (!error) return false;
  return withException(
      error, [](const std::exception& e) { return isDiskFull(e); }, false);
}

bool isOfflineError(const std::exception& error) {
  const auto* http = dynamic_cast<const HttpError*>(&error);
  if (!http) return false;
  // A timeout counts as offline, while tooSlow falls to the default and is answered by
  // isTooSlowError.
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

bool isTooSlowError(std::exception_ptr error) {
  return withException(
      error,
      [](const std::exception& e) {
        const auto* http = dynamic_cast<const HttpError*>(&e);
        return http && http->code() == HttpError::Code::tooSlow;
      },
      false);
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
