/*
 * Turns the state of the photo sources into the German texts, symbols and buttons that the
 * settings rows show, without touching a widget. Each function works from its arguments alone, so
 * a row is brought up to date by computing it again. Buttons carry an action value instead of a
 * callback, which leaves carrying it out to the caller. The two account rows work out their
 * signed-in status first and hand it to accountRow(), which decides from the account state whether
 * it is shown.
 */
#include "Pelvaro/App/Settings/SourcesSettingsContent.h"

namespace pelvaro {

SettingsSectionTexts photoLibrarySectionTexts() {
  return {"Fotos-Mediathek",
          "Pelvaro liest die Mediathek der App Fotos. Auf diesem Computer liegen nur Vorschaubilder; ein Original "
          "wird erst beim Öffnen geladen."};
}

// The waiting times and the shortcut are plain text here, so they have to be changed by hand
// whenever the behaviour they describe changes.
SettingsSectionTexts folderSectionTexts() {
  return {"Ordner auf diesem Computer und im Netz (NAS)",
          "Pelvaro liest die Ordner samt Unterordnern und darf darin nichts verändern oder löschen. Die Vorschaubilder "
          "erzeugt Pelvaro selbst. Neue Fotos erscheinen nach spätestens fünf Minuten, auf einem NAS nach einer "
          "halben Stunde, mit Strg+R sofort. Für ein NAS verbinde die Freigabe im Dateimanager und wähle dann den "
          "Ordner darin. Ist ein Laufwerk nicht angeschlossen, bleiben seine Fotos sichtbar, und Pelvaro liest "
          "weiter, sobald es wieder da ist. „Entfernen“ nimmt den Ordner nur aus Pelvaro."};
}

SettingsSectionTexts dropboxSectionTexts() {
  return {"Dropbox",
          "Pelvaro liest nur. Die Fotos bleiben in deiner Dropbox; auf diesem Computer liegen nur Vorschaubilder. Das "
          "Aufnahmedatum kommt aus dem Dateinamen (Kamera-Uploads, Telefone), sonst aus dem Änderungsdatum der "
          "Datei."};
}

// `service` becomes the heading, while `provider` is set into the sentence after "von" and so has
// to fit there grammatically.
SettingsSectionTexts cloudSectionTexts(const std::string& service, const std::string& provider) {
  return {service, "Pelvaro liest nur, direkt über die Schnittstelle von " + provider +
                       ", nicht über den Sync-Ordner im Dateimanager: dort würde jedes Original heruntergeladen. Auf "
                       "diesem Computer liegen nur Vorschaubilder; Aufnahmedatum und Ort kommen vom Anbieter."};
}

// Only the unconnected and connected cases get a button; the other two set nothing but a status.
// The help text is filled in whatever the access is, and stays empty when no reason is given.
PhotoLibraryRow photoLibraryRow(PhotoLibrarySource::Access access, bool canConnect,
                                const SyncEngine::Progress& combined,
                                const std::optional<std::string>& unavailableReason) {
  using Access = PhotoLibrarySource::Access;
  // Where connecting is impossible, an unconnected library is shown as blocked, so no button
  // offers what cannot work. The other cases ignore `canConnect`: an existing connection stays
  // "Verbunden".
  if (access == Access::notConnected && !canConnect) access = Access::restricted;
  PhotoLibraryRow row;
  row.title = "iCloud-Fotos";
  row.helpText = unavailableReason.value_or("");
  switch (access) {
    case Access::notConnected:
      row.status = "Nicht verbunden";
      row.buttonText = "Verbinden …";
      row.action = PhotoLibraryAction::connect;
      break;
    case Access::denied:
      // The desktop has no privacy pane for a photo library to send the user to.
      row.status = "Kein Zugriff";
      break;
    case Access::restricted:
      row.status = "Auf diesem Computer gesperrt";
      break;
    case Access::connected:
      row.status = "Verbunden";
      row.buttonText = "Neu einlesen";
      row.action = PhotoLibraryAction::refreshAllSources;
      // While any sync phase other than idle runs, the button stays visible but cannot be pressed.
      row.buttonEnabled = combined.phase == SyncEngine::Phase::idle;
      break;
  }
  return row;
}

// The flags can be set together, and each field ranks them its own way. A network folder "Bilder"
// that is missing keeps "Bilder (Netzlaufwerk)" as its title, but gets the question mark symbol
// and "Nicht erreichbar: " before its path. If it also needs choosing, the path line asks for that
// instead and `unreachable` becomes false, while the symbol stays.
FolderRow folderRow(const LocalFolder& folder) {
  FolderRow row;
  row.id = folder.id;
  row.title = folder.isNetwork ? folder.name + " (Netzlaufwerk)" : folder.name;
  // Missing comes before network, so the question mark replaces the drive symbol.
  row.symbol = folder.missing     ? "folder.badge.questionmark"
               : folder.isNetwork ? "externaldrive.connected.to.line.below"
                                  : "folder";
  // A folder waiting to be chosen again is not out of reach: the row says what to do.
  row.pathLine = folder.needsChoosing ? "Bitte den Ordner erneut wählen: " + folder.path
                 : folder.missing     ? "Nicht erreichbar: " + folder.path
                                      : folder.path;
  row.unreachable = folder.missing && !folder.needsChoosing;
  return row;
}

namespace {

constexpr const char* kNoFolderYet = "Angemeldet, noch kein Ordner gewählt";

std::string missingFolderStatus(const std::string& folder) {
  return "Ordner „" + folder + "“ nicht gefunden – bitte neu wählen";
}

// What the two account rows share: everything but the signed-in status and
// the words of the disconnect help text.
AccountRow accountRow(AccountState state, std::string title, const std::string& signedInStatus, bool hasFolder,
                      const std::string& disconnectHelp) {
  // `signedInStatus` and `hasFolder` count only in the signed-in case; callers may pass them in
  // any state.
  AccountRow row;
  row.title = std::move(title);
  // Made once because both the signed-in and the expired account offer it, so an account whose
  // sign-in has lapsed can still be removed.
  const AccountButton disconnect{"Trennen", AccountAction::disconnect, disconnectHelp};
  switch (state) {
    case AccountState::unavailable:
      row.status = "In diesem Build nicht eingerichtet";
      break;
    case AccountState::signedOut:
      row.status = "Nicht verbunden";
      row.buttons = {{"Verbinden …", AccountAction::connect, ""}};
      break;
    case AccountState::signingIn:
      row.status = "Anmeldung im Browser …";
      row.spinner = true;
      row.buttons = {{"Abbrechen", AccountAction::cancelSignIn, ""}};
      break;
    case AccountState::signedIn:
      row.status = signedInStatus;
      // The action is the same with or without a folder; only the wording changes.
      row.buttons = {{hasFolder ? "Ordner ändern …" : "Ordner wählen …", AccountAction::chooseFolder, ""}, disconnect};
      break;
    case AccountState::expired:
      row.status = "Anmeldung abgelaufen";
      // Signing in again uses the same action as the first connection, under another label.
      row.buttons = {{"Neu anmelden …", AccountAction::connect, ""}, disconnect};
      break;
  }
  return row;
}

}  // namespace

// `folder` has three meanings: no value is nothing chosen yet, an empty string is the whole
// Dropbox, and anything else is one folder.
AccountRow dropboxRow(AccountState state, const std::optional<std::string>& accountName,
                      const std::optional<std::string>& folder, bool folderMissing) {
  // A missing folder is checked first, so it wins over the other texts. The empty string must be
  // told apart from no value: it counts as a choice, so the status reads "Ganze Dropbox" and the
  // button offers to change the folder.
  const std::string status = folderMissing     ? missingFolderStatus(folder.value_or(""))
                             : !folder         ? kNoFolderYet
                             : folder->empty() ? "Ganze Dropbox"
                                               : "Ordner " + *folder;
  return accountRow(state, accountName ? "Dropbox – " + *accountName : "Dropbox", status, folder.has_value(),
                    "Meldet Pelvaro bei Dropbox ab und entfernt die Dropbox-Fotos aus der Zeitleiste. In deiner "
                    "Dropbox ändert sich nichts.");
}

AccountRow cloudSourceRow(AccountState state, const std::string& service, const std::string& provider,
                          const std::optional<std::string>& accountName, const std::optional<CloudSource>& source) {
  // A source may exist before a folder is chosen, so only its folder ID counts as a choice.
  const bool hasFolder = source && source->folderID;
  // No source and a source without a folder ID read the same. A missing folder is reported before
  // the ID is looked at, and if it still has its ID the button offers to change it. A chosen
  // folder without a known name falls back to "Ordner gewählt".
  const std::string status = !source           ? kNoFolderYet
                             : source->missing ? missingFolderStatus(source->folderName.value_or(""))
                             : hasFolder       ? source->folderName.value_or("Ordner gewählt")
                                               : kNoFolderYet;
  return accountRow(state, accountName ? service + " – " + *accountName : service, status, hasFolder,
                    "Meldet Pelvaro bei " + provider +
                        " ab und entfernt diese Fotos aus der Zeitleiste. Beim Anbieter ändert sich nichts.");
}

}  // namespace pelvaro
