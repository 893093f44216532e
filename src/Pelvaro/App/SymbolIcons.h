#pragma once

#include <string>

#include <QIcon>
#include <QString>

namespace pelvaro {

// The rules name their symbols ("photo.on.rectangle", "eye.slash", …); these are
// drawn with the desktop's icon theme. Desktops whose theme lacks a name, and
// bare sessions without any theme, fall back to Adwaita.

// Makes Adwaita the last theme asked for an icon. Call once after the
// application object exists.
void useIconThemeFallback();

// A theme icon by its freedesktop name: the full-colour icon where the theme has
// one, else its "-symbolic" variant (themes such as Adwaita keep only those).
QIcon themeIcon(const QString& name);

// The icon of a symbol name of the rules; an empty icon for a name it does not know.
QIcon symbolIcon(const std::string& symbol);

}  // namespace pelvaro
