#pragma once

class QCoreApplication;
class QFileDialog;

namespace pelvaro {

// Qt's own dialogs and buttons (the folder chooser, message boxes) speak German
// like the rest of the application: loads Qt's German catalogue from the
// system's translations and sets German as Qt's default locale. Returns whether
// the catalogue was found; without it Qt's own texts stay English.
bool installGermanTranslations(QCoreApplication& application);

// Qt's own file dialog (not the desktop's) in German whatever the system's
// locale: its file model writes dates and sizes in the system's locale, which
// the default locale does not reach, and sizes its columns for English
// samples, which cut German texts such as "Verzeichnis". Call it after the
// dialog's options are set.
void germanFileDialog(QFileDialog& dialog);

}  // namespace pelvaro
