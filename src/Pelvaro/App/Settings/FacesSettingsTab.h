#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include "Pelvaro/App/Settings/FacesSettingsContent.h"

#include "Pelvaro/Model/FaceModel.h"
#include "Pelvaro/Model/FaceRecognition.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace pelvaro {

class SettingsSection;

// The tab "Gesichter" of the settings window: the switch of face recognition
// with what the model and the scan are doing, the footer on what recognition
// does and where it computes, and removing the model while recognition is off.
// It keeps no state: it draws what the model says and calls the model.
class FacesSettingsTab final : public QWidget {
  Q_OBJECT

 public:
  // What the tab shows and switches.
  struct Features {
    FaceModel& faceModel;
    FaceRecognition& recognition;
    // The user's switch of recognition, stored with the settings.
    std::function<bool()> recognizesFaces;
    std::function<void(bool)> setRecognizesFaces;
    // The maker's web site ("WebsiteURL"); empty when not configured.
    std::string websiteURL;
  };

  explicit FacesSettingsTab(Features features, QWidget* parent = nullptr);

  // Draws the tab anew; the main window calls it when the switch's setting
  // changes elsewhere.
  void refresh();

  // What the tab shows now.
  const FacesTabContent& content() const { return content_; }

  QCheckBox* recognitionSwitch() const { return switch_; }
  QLabel* statusLabel() const { return status_; }
  QPushButton* installButton() const { return install_; }
  // Each is shown only while its content says so.
  QWidget* downloadRow() const { return download_.row; }
  QLabel* downloadText() const { return download_.valueText; }
  QWidget* preparingRow() const { return preparing_.row; }
  QWidget* scanRow() const { return scan_.row; }
  SettingsSection* removalSection() const { return removal_; }
  QPushButton* removeButton() const { return remove_; }
  // Nothing when the maker's web site is not configured.
  QLabel* noticeLink() const { return notice_; }

 Q_SIGNALS:
  // Rows came or went: the window may take another height.
  void contentChanged();

 private:
  // A label and its value text on one line, the bar below them.
  struct BarRow {
    QWidget* row;
    QLabel* valueText;
    QProgressBar* bar;
  };
  static BarRow barRow(const QString& label, QWidget* parent);
  static void showBar(const BarRow& row, const std::optional<ProgressBarContent>& content);

  // The steps of the constructor: the tab's two sections, then the models and
  // controls it follows.
  SettingsSection* makeRecognitionSection();
  SettingsSection* makeRemovalSection();
  void followModels();

  void switched(bool on);
  void installModel();

  Features features_;
  FacesTabContent content_;
  QCheckBox* switch_;
  QLabel* status_;
  QPushButton* install_;
  BarRow download_;
  BarRow preparing_;
  BarRow scan_;
  SettingsSection* removal_;
  QPushButton* remove_;
  QLabel* notice_ = nullptr;
};

}  // namespace pelvaro
