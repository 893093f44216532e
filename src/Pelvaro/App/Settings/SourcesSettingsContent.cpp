#include "Pelvaro/App/Settings/SourcesSettingsContent.h"

namespace pelvaro {

SettingsSectionTexts photoLibrarySectionTexts() {
  return {"Fotos-Mediathek",
          "Pelvaro liest die Mediathek der App Fotos. Auf diesem Computer liegen nur Vorschaubilder; ein Original "
          "wird erst beim Öffnen geladen."};
}

SettingsSectionTexts folderSectionTexts() {
  return {"Ordner auf diesem Computer und im Netz (NAS)",
          "Pelvaro liest die Ordner samt Unterordnern und darf darin nichts verändern oder löschen. Die Vorschaubilder "
          "erzeugt Pelvaro selbst. Neue Fotos erscheinen nach spätestens fünf Minuten, auf einem NAS nach einer "
          "halben Stunde, mit Strg+R sofort. Für ein NAS verbinde die Freigabe im Dateimanager und wähle dann den "
          "Ordner darin. Ist ein Laufwerk nicht angeschlossen, bleiben seine Fotos sichtbar, und Pelvaro liest "
          "weiter, sobald es wieder da ist. „Entfernen“ nimmt den Ordner nur aus Pelvaro."};
}

PhotoLibraryRow photoLibraryRow(PhotoLibrarySource::Access access, bool canConnect,
                                const SyncEngine::Progress& combined,
                                const std::optional<std::string>& unavailableReason) {
  using Access = PhotoLibrarySource::Access;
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
      row.buttonEnabled = combined.phase == SyncEngine::Phase::idle;
      break;
  }
  return row;
}

FolderRow folderRow(const LocalFolder& folder) {
  FolderRow row;
  row.id = folder.id;
  row.title = folder.isNetwork ? folder.name + " (Netzlaufwerk)" : folder.name;
  row.symbol = folder.missing     ? "folder.badge.questionmark"
               : folder.isNetwork ? "externaldrive.connected.to.line.below"
                                  : "folder";
  row.pathLine = folder.missing ? "Nicht erreichbar: " + folder.path : folder.path;
  row.unreachable = folder.missing;
  return row;
}

}  // namespace pelvaro
