/*
 * Checks how caught errors become the German sentences a user reads, and how full disks and
 * network outages are recognised. Errors are wrapped as exception pointers and handed to
 * userMessage, failureMessage, syncFailureMessage, isDiskFull or isOfflineError, which have to
 * tell them apart by type and code. Most tests are tables of an error and its expected result, run
 * by a loop at the end. Sentences are compared whole, so a change of wording has to be made here
 * too.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "Connectors/ConnectorError.h"
#include "Connectors/ServiceErrors.h"
#include "Pelvaro/Model/ErrorMessages.h"
#include "PelvaroCore/LibraryBackup.h"
#include "PelvaroCore/OrganizingRecords.h"
#include "Platform/DatabaseValue.h"
#include "Platform/Http/HttpError.h"

namespace pelvaro {
namespace {

std::string messageFor(std::exception_ptr error, SourceKind kind) { return userMessage(error, kind); }

// The exception takes the static type E, so pass the concrete error; through a reference to a base
// class the derived part would be cut off.
template <class E>
std::exception_ptr make(E error) {
  return std::make_exception_ptr(std::move(error));
}

// Crosses each error with the five source kinds, because the same error may need different advice:
// a missing photo is described by where it used to be.
TEST(ErrorMessagesTests, MessageByErrorAndSourceKind) {
  const std::string A = "Das Foto ist nicht mehr in der Mediathek.";
  const std::string B = "Das Foto liegt nicht mehr in deiner Dropbox.";
  const std::string C = "Das Foto liegt nicht mehr in deinem Google Drive.";
  const std::string D = "Das Foto liegt nicht mehr in deiner OneDrive.";
  const std::string E = "Die Datei liegt nicht mehr im Ordner, oder das Laufwerk ist nicht angeschlossen.";
  const std::string F = "Dropbox bremst gerade zu viele Anfragen. Pelvaro versucht es beim nächsten Abgleich erneut.";
  const std::string G =
      "Der Anbieter bremst gerade zu viele Anfragen. Pelvaro versucht es beim nächsten Abgleich erneut.";
  const std::string H = "Pelvaro hat keinen Zugriff auf die Fotos-Mediathek. Erlaube ihn in den Systemeinstellungen.";
  // Takes the name of whoever runs the sign-in, which may differ from the source's: Google Drive
  // says "Google" and OneDrive says "Microsoft".
  auto expired = [](const std::string& who) {
    return "Die Anmeldung bei " + who +
           " ist abgelaufen oder wurde widerrufen. Melde dich unter Einstellungen > Quellen neu an.";
  };
  const std::string L =
      "Pelvaro darf den Ordner nicht mehr lesen. Entferne ihn unter Einstellungen > Quellen und füge ihn erneut hinzu.";
  const std::string M = "Das Foto liegt nur in iCloud und konnte nicht geladen werden.";
  // The port number is part of the fixed sentence. The system's own English text in LoopbackError,
  // "Address already in use", must not appear.
  const std::string N =
      "Pelvaro konnte die Antwort von Dropbox nicht empfangen (Port 47863 ist belegt). Beende andere Programme, die "
      "ihn nutzen, und versuche es erneut.";
  const std::string O =
      "Pelvaro konnte die Antwort der Anmeldung nicht empfangen, der Port ist belegt. Beende andere Programme, die "
      "ihn nutzen, und versuche es erneut.";
  // The reason given with the refusal is appended after the colon, here "nein".
  const std::string P = "Dropbox hat den Zugriff nicht erlaubt: nein";
  const std::string Q = "Der Zugriff wurde nicht erlaubt: nein";
  const std::string R = "Die Antwort von Dropbox passte nicht zu dieser Anmeldung. Versuche es erneut.";
  const std::string S = "Die Antwort der Anmeldung passte nicht zu dieser Anfrage. Versuche es erneut.";
  const std::string T =
      "Der Dropbox-Ordner ist umgezogen oder gelöscht. Wähle ihn unter Datei > Dropbox-Ordner ändern neu.";
  // An unknown API error is quoted after "Dropbox meldet:". A summary that begins with
  // path/not_found gets a sentence of its own instead of the raw text.
  const std::string U = "Dropbox meldet: voll";
  const std::string U2 = "Der Ordner oder die Datei liegt nicht mehr in deiner Dropbox.";
  // A transport error already carries a sentence for the user, which passes through unchanged for
  // each kind.
  const std::string V = "Die Verbindung brach ab.";
  // Taken from the error itself, so the rows check that its text is passed on, not how it is
  // worded.
  const std::string W1 = ConnectorError::unsupportedFormat().what();
  // SQLite's own texts are English: the index's failures get German ones.
  const std::string W2 =
      "Pelvaro konnte seine Datenbank nicht schreiben. Beim nächsten Einlesen versucht es Pelvaro erneut; hilft das "
      "nicht, starte Pelvaro neu.";
  const std::string W3 =
      "Auf dem Datenträger ist kein Platz mehr für Pelvaros Datenbank und Vorschaubilder. Schaffe Platz; beim "
      "nächsten Einlesen macht Pelvaro weiter.";
  // The standard library's file texts are English too.
  const std::string W4 =
      "Pelvaro darf „/x“ nicht anlegen oder schreiben. Prüfe, ob dir der Ordner gehört und beschreibbar ist, und "
      "versuche es dann erneut.";

  struct Row {
    std::exception_ptr error;
    // The order has to match the kinds array below, since both are read with the same index.
    std::array<std::string, 5> texts;  // photoKit, dropbox, googleDrive, oneDrive, localFolder
  };
  // Where a sentence exists with and without the name Dropbox, googleDrive and oneDrive get the
  // neutral one and the other three kinds the one naming Dropbox. The busy port is an example: N,
  // N, O, O, N.
  const std::vector<Row> rows{
      {make(ConnectorError::notFound("x")), {A, B, C, D, E}},
      {make(ConnectorError::rateLimited(3.0)), {F, F, G, G, F}},
      {make(ConnectorError::transport(V)), {V, V, V, V, V}},
      {make(ConnectorError::notAuthorized()), {H, expired("Dropbox"), expired("Google"), expired("Microsoft"), L}},
      {make(ConnectorError::unsupportedFormat()), {W1, W1, W1, W1, W1}},
      {make(ConnectorError::notDownloaded()), {M, M, M, M, M}},
      {make(LoopbackError("Address already in use")), {N, N, O, O, N}},
      {make(AuthError::denied("nein")), {P, P, Q, Q, P}},
      {make(AuthError::stateMismatch()), {R, R, S, S, R}},
      {make(AuthError::missingCode()), {R, R, S, S, R}},
      {make(DropboxError::rootMoved()), {T, T, T, T, T}},
      {make(DropboxError::api("voll")), {U, U, U, U, U}},
      {make(DropboxError::api("path/not_found/..")), {U2, U2, U2, U2, U2}},
      {make(DatabaseError(10, 10, "disk I/O error")), {W2, W2, W2, W2, W2}},
      {make(DatabaseError(13, 13, "database or disk is full")), {W3, W3, W3, W3, W3}},
      {make(std::filesystem::filesystem_error("cannot open", std::filesystem::path("/x"),
                                              std::make_error_code(std::errc::permission_denied))),
       {W4, W4, W4, W4, W4}},
  };
  const SourceKind kinds[] = {SourceKind::photoKit, SourceKind::dropbox, SourceKind::googleDrive, SourceKind::oneDrive,
                              SourceKind::localFolder};
  // An exception pointer can be rethrown repeatedly, so one error serves all five kinds. A failure
  // prints row and column from zero: "3/1" is notAuthorized for dropbox, which expects the expired
  // Dropbox sign-in.
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t k = 0; k < 5; ++k)
      EXPECT_EQ(messageFor(rows[r].error, kinds[k]), rows[r].texts[k]) << r << "/" << k;
}

// Covers failureMessage, which takes no source kind. Unknown errors, even a thrown int that is no
// std::exception, end in one general sentence, so a text such as "bad_optional_access" stays
// hidden.
TEST(ErrorMessagesTests, FailuresOfOwnWorkNeverShowALibrarysEnglishText) {
  namespace fs = std::filesystem;
  const auto denied = std::make_error_code(std::errc::permission_denied);
  // SQLite keeps the primary code in the low byte of the extended one: 10 | (3 << 8) is 778, still
  // an I/O error. The fourth argument is the system's errno and decides the advice: ENOSPC asks
  // for space, EIO for another try. File errors name the path, and a denied permission gets
  // different advice from other failures.
  const struct {
    std::exception_ptr error;
    std::string text;
  } rows[] = {
      {make(DatabaseError(5, 5, "database is locked (BEGIN IMMEDIATE)")),
       "Ein anderes Programm benutzt Pelvaros Datenbank gerade. Warte einen Moment und versuche es dann erneut."},
      {make(DatabaseError(13, 13, "database or disk is full")),
       "Auf dem Datenträger ist kein Platz mehr für Pelvaros Datenbank und Vorschaubilder. Schaffe Platz; beim "
       "nächsten Einlesen macht Pelvaro weiter."},
      // SQLite reports a full disk as an I/O error when the write-ahead log cannot grow.
      {make(DatabaseError(10, 10 | (3 << 8), "disk I/O error", ENOSPC)),
       "Auf dem Datenträger ist kein Platz mehr für Pelvaros Datenbank und Vorschaubilder. Schaffe Platz; beim "
       "nächsten Einlesen macht Pelvaro weiter."},
      {make(DatabaseError(10, 10 | (3 << 8), "disk I/O error", EIO)),
       "Pelvaro konnte seine Datenbank nicht lesen oder schreiben. Versuche es erneut; hilft das nicht, starte "
       "Pelvaro neu."},
      {make(fs::filesystem_error("cannot create directories", fs::path("/home/a/.local"), denied)),
       "Pelvaro darf „/home/a/.local“ nicht anlegen oder schreiben. Prüfe, ob dir der Ordner gehört und beschreibbar "
       "ist, und versuche es dann erneut."},
      {make(fs::filesystem_error("cannot open", fs::path("/x"), std::make_error_code(std::errc::io_error))),
       "Pelvaro konnte „/x“ nicht anlegen oder lesen. Prüfe den Ordner und versuche es dann erneut."},
      {make(std::runtime_error("bad_optional_access")),
       "Der Vorgang ließ sich nicht abschließen. Versuche es erneut; hilft das nicht, starte Pelvaro neu."},
      {std::make_exception_ptr(42),
       "Der Vorgang ließ sich nicht abschließen. Versuche es erneut; hilft das nicht, starte Pelvaro neu."},
      // Our own errors already speak to the user.
      {make(OrganizingError::emptyName()), "Der Name darf nicht leer sein."},
  };
  // "Test" appears in none of the expected sentences, so the second argument must not leak into
  // what the user reads.
  for (const auto& row : rows) EXPECT_EQ(failureMessage(row.error, "Test"), row.text);
}

// A sync runs again by itself: what failed on the service's side says so, and
// what the user must mend keeps its own advice.
TEST(ErrorMessagesTests, ASyncsFailureSaysWhatPelvaroDoesNext) {
  // Begins with a space because it is appended to a finished sentence.
  const std::string again = " Pelvaro versucht es beim nächsten Abgleich erneut.";
  // Transport and HTTP failures get the promise of another try appended. The rate limit's own
  // sentence already ends with it and must not say it twice. A missing authorisation gets none,
  // because another sync cannot mend it; the user has to sign in or add the folder again.
  const struct {
    std::exception_ptr error;
    SourceKind kind;
    std::string text;
  } rows[] = {
      {make(ConnectorError::transport("Dropbox antwortet gerade nicht.")), SourceKind::dropbox,
       "Dropbox antwortet gerade nicht." + again},
      {make(ConnectorError::transport("OneDrive liefert eine Liste ohne Ende.")), SourceKind::oneDrive,
       "OneDrive liefert eine Liste ohne Ende." + again},
      {make(HttpError(HttpError::Code::tooSlow)), SourceKind::googleDrive,
       "Der Server antwortet zu langsam (Zeitüberschreitung)." + again},
      {make(ConnectorError::rateLimited(std::nullopt)), SourceKind::dropbox,
       "Dropbox bremst gerade zu viele Anfragen. Pelvaro versucht es beim nächsten Abgleich erneut."},
      {make(ConnectorError::notAuthorized()), SourceKind::googleDrive,
       "Die Anmeldung bei Google ist abgelaufen oder wurde widerrufen. Melde dich unter Einstellungen > Quellen neu "
       "an."},
      {make(ConnectorError::notAuthorized()), SourceKind::localFolder,
       "Pelvaro darf den Ordner nicht mehr lesen. Entferne ihn unter Einstellungen > Quellen und füge ihn erneut "
       "hinzu."},
  };
  for (const auto& row : rows) EXPECT_EQ(syncFailureMessage(row.error, row.kind), row.text);
}

// A full disk may be reported by SQLite, the file system, a plain system error or the backup, and
// an exhausted quota (EDQUOT) counts as well.
TEST(ErrorMessagesTests, AFullDiskIsKnownByWhicheverLayerTellsIt) {
  namespace fs = std::filesystem;
  // std::errc has no value for EDQUOT, so that row builds its code from the raw number. The ENOSPC
  // row uses the system category, so the check has to work across error categories and not just
  // for the generic one.
  const struct {
    std::exception_ptr error;
    // The code decides, not the wording: a runtime_error saying "No space left on device" is
    // false. A null pointer means no error and is false too.
    bool full;
  } rows[] = {
      {make(DatabaseError(13, 13, "database or disk is full")), true},
      {make(DatabaseError(10, 10 | (3 << 8), "disk I/O error", ENOSPC)), true},
      {make(DatabaseError(10, 10 | (3 << 8), "disk I/O error", EDQUOT)), true},
      {make(DatabaseError(10, 10 | (3 << 8), "disk I/O error", EIO)), false},
      {make(fs::filesystem_error("copy", fs::path("/x"), std::make_error_code(std::errc::no_space_on_device))), true},
      {make(fs::filesystem_error("copy", fs::path("/x"), std::error_code(EDQUOT, std::generic_category()))), true},
      {make(std::system_error(ENOSPC, std::system_category())), true},
      {make(fs::filesystem_error("copy", fs::path("/x"), std::make_error_code(std::errc::io_error))), false},
      {make(LibraryBackup::BackupError::noSpace()), true},
      {make(LibraryBackup::BackupError::noSpaceToWrite()), true},
      {make(LibraryBackup::BackupError::damaged()), false},
      {make(std::runtime_error("No space left on device")), false},
      {nullptr, false},
  };
  for (const auto& row : rows) {
    // Used only to name the row when a check fails. It stays "none" for the null row.
    std::string text = "none";
    try {
      // Rethrowing a null pointer is undefined, hence the guard. The handler takes std::exception
      // only, so a row with a thrown value of another type would escape and end the test.
      if (row.error) std::rethrow_exception(row.error);
    } catch (const std::exception& error) {
      text = error.what();
    }
    EXPECT_EQ(isDiskFull(row.error), row.full) << text;
  }
}

// Offline means that the network or the host could not be reached. A bad answer from a server that
// was reached, a cancelled request or an unclassified failure does not count.
TEST(ErrorMessagesTests, OnlyNetworkOutagesAreOffline) {
  using Code = HttpError::Code;
  for (auto code : {Code::notConnectedToInternet, Code::networkConnectionLost, Code::timedOut, Code::cannotFindHost,
                    Code::cannotConnectToHost, Code::dataNotAllowed})
    EXPECT_TRUE(isOfflineError(make(HttpError(code, "offline"))));
  for (auto code : {Code::badServerResponse, Code::cancelled, Code::other})
    EXPECT_FALSE(isOfflineError(make(HttpError(code, "x"))));
  // The text speaks of an unreachable network, but a ConnectorError carries no HttpError code, so
  // it is not taken for an outage.
  EXPECT_FALSE(isOfflineError(make(ConnectorError::transport("Das Netzwerk ist nicht erreichbar."))));
  // These are curl's results for an unresolved host and for a timeout. Both map to codes from the
  // offline list above, so such failures of a transfer are recognised as outages.
  EXPECT_EQ(HttpError::codeForCurlResult(6), Code::cannotFindHost);
  EXPECT_EQ(HttpError::codeForCurlResult(28), Code::timedOut);
}

}  // namespace
}  // namespace pelvaro
