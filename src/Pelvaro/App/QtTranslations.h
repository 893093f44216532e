#pragma once

class QCoreApplication;

namespace pelvaro {

// Qt's own dialogs and buttons (the folder chooser, message boxes) speak German
// like the rest of the application: loads Qt's German catalogue from the
// system's translations and sets German as Qt's default locale. Returns whether
// the catalogue was found; without it Qt's own texts stay English.
bool installGermanTranslations(QCoreApplication& application);

}  // namespace pelvaro
