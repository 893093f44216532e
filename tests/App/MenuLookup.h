#pragma once

#include <QAction>
#include <QMenu>
#include <QString>

namespace pelvaro::testing {

// The action titled `text` in the menu or any of its submenus; nothing when
// there is none.
inline QAction* menuAction(QMenu* menu, const QString& text) {
  for (auto* item : menu->actions()) {
    if (item->text() == text) return item;
    if (item->menu())
      if (auto* inner = menuAction(item->menu(), text)) return inner;
  }
  return nullptr;
}

}  // namespace pelvaro::testing
