#pragma once

#include <QWidget>

#include "Pelvaro/App/Settings/FacesSettingsTab.h"
#include "Pelvaro/Model/SourceModels.h"

class QTabWidget;

namespace pelvaro {

class SourcesSettingsTab;
class Updates;

// The window "Einstellungen": a fixed width, the height of the chosen tab, the
// tabs "Quellen", "Gesichter" and, where the application has an updater,
// "Updates", chosen also with Ctrl+PageDown and Ctrl+PageUp. It belongs to the
// main window, so it never keeps the application running by itself.
class SettingsWindow final : public QWidget {
  Q_OBJECT

 public:
  SettingsWindow(SourceModels sources, FacesSettingsTab::Features faces, Updates* updates, QWidget* parent = nullptr);

  // Shows the window, or brings it forward when it is open.
  void present();

  QTabWidget* tabs() const { return tabs_; }
  SourcesSettingsTab* sourcesTab() const { return sources_; }
  FacesSettingsTab* facesTab() const { return faces_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitChosenTab();
  // Fits the window to `chosen`, a tab with a layout, at the fixed width.
  void fitLaidOutTab(QWidget* chosen);
  // Gives the keyboard to the chosen tab's first control that takes it.
  void focusFirstControl();

  QTabWidget* tabs_;
  SourcesSettingsTab* sources_;
  FacesSettingsTab* faces_;
  // The tab and the height the window was last fitted to.
  QWidget* fittedTab_ = nullptr;
  int fittedHeight_ = 0;
};

}  // namespace pelvaro
