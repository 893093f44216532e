/*
 * Offers the check of a person's suggestions and keeps the bar and its sheet in step with the two
 * models. A change of the timeline's filter or of the sidebar's persons runs refresh, which
 * recomputes person_, the visibility and the text, and closes a sheet that no longer fits. The
 * sheet is opened and closed through the callbacks given to setSheets.
 */
#include "Pelvaro/App/Faces/ReviewBanner.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "Pelvaro/App/Faces/FacesContent.h"
#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/App/SymbolIcons.h"

namespace pelvaro {

ReviewBanner::ReviewBanner(TimelineModel& timeline, SidebarModel& sidebar, QWidget* parent)
    : QWidget(parent),
      timeline_(timeline),
      sidebar_(sidebar),
      text_(new QLabel(this)),
      review_(new QPushButton(QStringLiteral("Prüfen …"), this)) {
  // A faint wash of the accent colour sets the bar off from the grid.
  setAutoFillBackground(true);
  QPalette tinted = palette();
  QColor wash = tinted.color(QPalette::Highlight);
  wash.setAlphaF(0.12f);
  tinted.setColor(QPalette::Window, wash);
  setPalette(tinted);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(symbolIcon("person.crop.circle.badge.plus").pixmap(20, 20));
  layout->addWidget(symbol);
  layout->addWidget(text_, 1);
  layout->addWidget(review_);
  connect(review_, &QPushButton::clicked, this, &ReviewBanner::review);

  auto* timelineBridge = new ModelBridge(timeline_, this);
  auto* sidebarBridge = new ModelBridge(sidebar_, this);
  timelineBridge->on(TimelineModel::Property::filter, this, &ReviewBanner::refresh);
  sidebarBridge->on(SidebarModel::Property::persons, this, &ReviewBanner::refresh);
  // The connections above only report changes, so the present state is read once here.
  refresh();
}

ReviewBanner::~ReviewBanner() { closeSheet(); }

void ReviewBanner::refresh() {
  person_ = reviewedPerson(timeline_.filter(), sidebar_.persons());
  setVisible(person_.has_value());
  if (person_) text_->setText(QString::fromStdString(reviewBannerText(*person_)));
  // A sheet for person 4 closes when the filter moves to person 9 or when 4 has no suggestions
  // left; a mere change in the number of suggestions leaves it open.
  if (!person_ || person_->id != sheetPerson_) closeSheet();
}

void ReviewBanner::review() {
  // One sheet at a time: sheet_ turns null by itself when the dialog is destroyed, and the button
  // works again.
  if (!person_ || !sheets_.open || sheet_) return;
  sheetPerson_ = person_->id;
  sheet_ = sheets_.open(*person_);
}

void ReviewBanner::closeSheet() {
  if (sheet_ && sheets_.close) sheets_.close(sheet_);
  sheet_ = nullptr;
}

}  // namespace pelvaro
