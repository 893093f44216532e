/*
 * Turns the symbol names of the rules into icons of the desktop's theme. A symbol is looked up in
 * a fixed table of candidate theme names, and the candidates are tried in order until one gives an
 * icon that is not null. The lookups read Qt's process-wide theme settings, which
 * useIconThemeFallback sets up, so that has to run before the first icon is wanted. A symbol
 * without an entry, or one whose candidates all miss, gives an empty icon and no error.
 */
#include "Pelvaro/App/SymbolIcons.h"

#include <map>
#include <vector>

#include <QStandardPaths>
#include <QStringList>

namespace pelvaro {

void useIconThemeFallback() {
  // Without a desktop session (a bare X server, the offscreen platform) Qt may
  // name no theme and search no system folder for one.
  QStringList paths = QIcon::themeSearchPaths();
  // A data folder such as /usr/share adds /usr/share/icons. Paths Qt already lists keep their
  // place and are not added twice; new ones go behind them, so the existing precedence holds.
  for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    const QString icons = folder + QStringLiteral("/icons");
    if (!paths.contains(icons)) paths << icons;
  }
  QIcon::setThemeSearchPaths(paths);
  // A theme the desktop has named is kept, and just an empty name is replaced.
  if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("hicolor"));
  QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

QIcon themeIcon(const QString& name) {
  if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  // Reached when the plain name is missing: "list-add" becomes "list-add-symbolic". If that is
  // missing too, the icon is null, which symbolIcon takes as a miss.
  return QIcon::fromTheme(name + QStringLiteral("-symbolic"));
}

QIcon symbolIcon(const std::string& symbol) {
  // Several names where themes differ: the first the theme has wins.
  static const std::map<std::string, std::vector<const char*>> themeNames{
      {"photo", {"image-x-generic"}},
      {"photo.on.rectangle", {"image-x-generic"}},
      {"photo.on.rectangle.angled", {"image-x-generic"}},
      {"photo.stack", {"folder-pictures"}},
      {"map", {"find-location", "mark-location"}},
      {"eye.slash", {"view-hidden", "view-conceal"}},
      {"shippingbox", {"folder-remote", "network-server"}},
      {"externaldrive.badge.icloud", {"folder-cloud", "folder-remote"}},
      {"cloud", {"weather-overcast"}},
      {"folder", {"folder"}},
      {"rectangle.stack", {"view-paged"}},
      {"square.stack", {"edit-copy", "view-restore"}},
      {"tag", {"tag", "bookmark-new"}},
      {"person.crop.circle", {"avatar-default"}},
      {"person.crop.circle.badge.plus", {"contact-new", "avatar-default"}},
      {"person.crop.circle.badge.questionmark", {"dialog-question", "avatar-default"}},
      {"sparkles", {"starred", "emblem-favorite"}},
      {"plus", {"list-add"}},
      {"arrow.clockwise", {"view-refresh"}},
      {"arrow.down.circle", {"software-update-available", "go-down"}},
      {"airplane", {"airplane-mode", "flightmode-on"}},
      {"sparkles", {"starred", "emblem-favorite"}},
      {"ellipsis.circle", {"view-more", "open-menu"}},
      {"xmark", {"window-close", "edit-delete"}},
      {"folder.badge.questionmark", {"dialog-question", "dialog-warning"}},
      {"externaldrive.connected.to.line.below", {"folder-remote", "network-server"}},
      {"info.circle", {"dialog-information", "help-about"}},
      {"person", {"avatar-default"}},
      {"person.crop.square", {"avatar-default"}},
      {"checkmark.circle.fill", {"emblem-ok", "object-select"}},
      {"xmark.circle.fill", {"edit-clear", "window-close"}},
      {"rotate.left", {"object-rotate-left"}},
      {"rotate.right", {"object-rotate-right"}},
      {"person.2", {"system-users", "emoji-people", "avatar-default"}},
      {"person.crop.rectangle.stack", {"system-users", "avatar-default"}},
      {"person.crop.circle.badge.checkmark", {"avatar-default"}},
      {"play.fill", {"media-playback-start"}},
      {"square.and.arrow.up", {"document-export", "document-send"}},
      {"chevron.left", {"go-previous"}},
      {"exclamationmark.triangle", {"dialog-warning"}},
  };
  const auto found = themeNames.find(symbol);
  if (found == themeNames.end()) return {};
  for (const char* name : found->second) {
    // Both variants of a name come before the next name: "map" tries find-location,
    // find-location-symbolic, mark-location and then mark-location-symbolic.
    QIcon icon = themeIcon(QString::fromLatin1(name));
    if (!icon.isNull()) return icon;
  }
  return {};
}

}  // namespace pelvaro
