#pragma once

#include <QWidget>

#include "Pelvaro/App/Settings/FacesSettingsTab.h"
#include "Pelvaro/Model/SourceModels.h"

class QTabWidget;

namespace pelvaro {

class SourcesSettingsTab;
class Updates;

// The window "Einstellungen": a fixed width, the height of the chosen tab, the
// tabs "Quellen", "Gesichter" and, where the application has an updater, "Updates". It belongs to the main window, so
// it never keeps the application running by itself.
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

  QTabWidget* tabs_;
  SourcesSettingsTab* sources_;
  FacesSettingsTab* faces_;
};

}  // namespace pelvaro
