/*
 * Draws the faces tab from a single FacesTabContent value and passes clicks on to the recognition
 * setting and the two models. Data runs in a circle: a click changes the setting or a model, and
 * refresh() recomputes the content from both and pushes it into the widgets. Changes inside the
 * models reach refresh() through two bridges. The constructor has to build both sections before it
 * connects and refreshes, since those steps use the widgets the sections create. contentChanged is
 * emitted when rows come or go or a text changes, so that the owner can fit its height again.
 */
#include "Pelvaro/App/Settings/FacesSettingsTab.h"

#include <cmath>
#include <utility>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/App/Settings/SettingsForm.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

// Progress bars count in steps of this many.
constexpr int kBarSteps = 1000;

}  // namespace

// Everything made here is a child of the row, and the row a child of `parent`, so the returned
// struct owns nothing and can be copied freely.
FacesSettingsTab::BarRow FacesSettingsTab::barRow(const QString& label, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* line = new QHBoxLayout;
  line->addWidget(new QLabel(label, row), 1);
  auto* value = new QLabel(row);
  value->setForegroundRole(QPalette::PlaceholderText);
  line->addWidget(value);
  layout->addLayout(line);
  auto* bar = new QProgressBar(row);
  bar->setTextVisible(false);
  bar->setRange(0, kBarSteps);
  layout->addWidget(bar);
  // Hidden explicitly, so showing the parent does not show the row too; it appears only once
  // refresh() makes it visible.
  row->hide();
  return {row, value, bar};
}

// Without content the row is only hidden and keeps its last text and position. With content, a
// value of 30 out of 120 gives a share of 0.25 and puts the bar at 250 of its 1000 steps.
void FacesSettingsTab::showBar(const BarRow& row, const std::optional<ProgressBarContent>& content) {
  row.row->setVisible(content.has_value());
  if (!content) return;
  row.valueText->setText(QString::fromStdString(content->valueText));
  // A total of zero or less gives an empty bar instead of a division by zero. The clamp matters
  // because QProgressBar ignores a value outside its range and would keep its old position.
  const double share = content->total > 0 ? std::clamp(content->value / content->total, 0.0, 1.0) : 0.0;
  row.bar->setValue(static_cast<int>(std::lround(share * kBarSteps)));
}

// `features_` holds references to both models, so they must outlive the tab. The contentChanged of
// this first refresh() reaches nobody, as no one can have connected yet; the owner has to do its
// first fitting itself.
FacesSettingsTab::FacesSettingsTab(Features features, QWidget* parent)
    : QWidget(parent), features_(std::move(features)) {
  auto* form = formLayout(this);
  form->addWidget(makeRecognitionSection());
  form->addWidget(makeRemovalSection());
  form->addStretch(1);
  followModels();
  refresh();
}

// The switch with its status and "Modell laden", the bars of the model's
// download, its preparation and the scan, the footer and the model's notice.
SettingsSection* FacesSettingsTab::makeRecognitionSection() {
  auto* recognition = new SettingsSection(QString(), this);
  auto* switchRow = new QWidget(recognition);
  auto* switchLayout = new QHBoxLayout(switchRow);
  switchLayout->setContentsMargins(0, 2, 0, 2);
  auto* label = new QVBoxLayout;
  label->setSpacing(0);
  label->addWidget(new QLabel(QStringLiteral("Personen wiedererkennen"), switchRow));
  status_ = secondaryText(QString(), switchRow);
  label->addWidget(status_);
  switchLayout->addLayout(label, 1);
  install_ = new QPushButton(QStringLiteral("Modell laden"), switchRow);
  switchLayout->addWidget(install_);
  switch_ = new QCheckBox(switchRow);
  switch_->setAccessibleName(QStringLiteral("Personen wiedererkennen"));
  switchLayout->addWidget(switch_);
  recognition->addRow(switchRow);

  download_ = barRow(QStringLiteral("Modell wird geladen …"), recognition);
  preparing_ = barRow(QStringLiteral("Modell wird für diesen Computer vorbereitet …"), recognition);
  preparing_.bar->setRange(0, 0);  // it cannot tell how far it is
  scan_ = barRow(QStringLiteral("Gesichter werden gesucht"), recognition);
  for (const auto& bar : {download_, preparing_, scan_}) recognition->addRow(bar.row);

  recognition->setFooter(QString::fromStdString(facesFooterText(displayLocale())));
  // Without a usable origin no label is made and `notice_` stays null, which callers of
  // noticeLink() must expect.
  if (const auto url = faceModelNoticeURL(features_.websiteURL)) {
    notice_ = new QLabel(recognition);
    // Escaped so that a quote or an ampersand in the address cannot break the href attribute.
    notice_->setText(QStringLiteral("<a href=\"%1\">Lizenz und Hinweise zum Modell</a>")
                         .arg(QString::fromStdString(*url).toHtmlEscaped()));
    notice_->setTextFormat(Qt::RichText);
    notice_->setOpenExternalLinks(true);
    QFont callout = notice_->font();
    callout.setPointSizeF(callout.pointSizeF() * 0.92);
    notice_->setFont(callout);
    recognition->addFooterWidget(notice_);
  }
  return recognition;
}

// The button and its footer sit in a section of their own, so refresh() can show or hide both
// through `removal_` alone.
SettingsSection* FacesSettingsTab::makeRemovalSection() {
  removal_ = new SettingsSection(QString(), this);
  remove_ = new QPushButton(QStringLiteral("Modell entfernen"), removal_);
  // The destructive role: drawn in the palette's red where the style has none of its own.
  QPalette red = remove_->palette();
  red.setColor(QPalette::ButtonText, QColor(0xc0, 0x1c, 0x28));
  remove_->setPalette(red);
  // Added through rows() instead of addRow() because the alignment keeps the button at its natural
  // width; without it the button would stretch across the frame.
  removal_->rows()->addWidget(remove_, 0, Qt::AlignLeft);
  removal_->setFooter(QStringLiteral("Gibt den Platz frei. Namen, die du vergeben hast, bleiben."));
  return removal_;
}

void FacesSettingsTab::followModels() {
  // `clicked` and not `toggled`: refresh() calls setChecked(), which emits only the latter, so
  // drawing the tab never counts as the user switching.
  connect(switch_, &QCheckBox::clicked, this, &FacesSettingsTab::switched);
  connect(install_, &QPushButton::clicked, this, &FacesSettingsTab::installModel);
  connect(remove_, &QPushButton::clicked, this, [this] { features_.faceModel.remove(); });
  // The bridges are children of the tab and go with it.
  auto* faceModel = new ModelBridge(features_.faceModel, this);
  auto* progress = new ModelBridge(features_.recognition, this);
  faceModel->on(FaceModel::Property::state, this, &FacesSettingsTab::refresh);
  faceModel->on(FaceModel::Property::task, this, &FacesSettingsTab::refresh);
  progress->on(FaceRecognition::Property::faceProgress, this, &FacesSettingsTab::refresh);
}

// The setting is stored before the model is looked at. With a ready model the scan starts at once;
// in any other state the install begins, and its callback tells the recognition to go on.
void FacesSettingsTab::switched(bool on) {
  log::info("App", on ? "Gesichtserkennung eingeschaltet" : "Gesichtserkennung ausgeschaltet");
  if (!on) {
    features_.recognition.stop();
  } else {
    features_.setRecognizesFaces(true);
    if (features_.faceModel.state().kind == FaceModel::State::Case::ready)
      features_.recognition.start();
    else
      installModel();
  }
  // The switch shows the stored setting, whatever the click made of it.
  refresh();
}

// Shared by the button and the switch. The callback captures the recognition and not `this`, so it
// does not depend on the tab still existing when a long install ends.
void FacesSettingsTab::installModel() {
  // The model calls this on the main thread after a successful install only,
  // never once the library (which owns both) has gone.
  features_.faceModel.install([&recognition = features_.recognition] { recognition.modelInstalled(); });
}

void FacesSettingsTab::refresh() {
  // Kept to compare with at the end. Bars are compared only by being there or not: a download
  // going from 10 to 20 percent redraws its bar without a contentChanged, while its first
  // appearance emits one.
  const auto before = content_;
  content_ = facesTabContent(features_.faceModel.state(), features_.recognizesFaces(),
                             features_.recognition.faceProgress(), features_.faceModel.isInstalling(), displayLocale());
  switch_->setChecked(content_.switchOn);
  status_->setText(QString::fromStdString(content_.status));
  install_->setVisible(content_.offersInstall);
  showBar(download_, content_.download);
  // Only the presence of the text counts here; the row keeps the label it was built with.
  preparing_.row->setVisible(content_.preparing.has_value());
  showBar(scan_, content_.scan);
  removal_->setVisible(content_.offersRemoval);
  // A new status may wrap to another number of lines, so it refits the tab too.
  if (before.status != content_.status || before.download.has_value() != content_.download.has_value() ||
      before.preparing != content_.preparing || before.scan.has_value() != content_.scan.has_value() ||
      before.offersRemoval != content_.offersRemoval)
    Q_EMIT contentChanged();
}

}  // namespace pelvaro
