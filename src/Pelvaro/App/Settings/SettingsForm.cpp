/*
 * Supplies the common look of the settings forms: the outer margins, framed sections with an
 * optional header and footer, and source rows whose controls change with their state. Widgets are
 * made as children of their section or row, so Qt deletes them along with it and the members are
 * plain pointers. A source row swaps its controls as a whole: setButton() empties the control area
 * before it adds the new button.
 */
#include "Pelvaro/App/Settings/SettingsForm.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace pelvaro {

namespace {

// Used both for the label's fixed size and for the pixmap asked of the icon, so the icon fills its
// label.
constexpr int kRowIconSize = 20;
constexpr int kFormMargin = 20;
constexpr int kSectionSpacing = 18;
// Orange that reads on light and dark backgrounds alike.
const QColor kWarningColor(0xd0, 0x70, 0x00);

}  // namespace

// The layout installs itself on `form`, which must not have a layout yet.
QVBoxLayout* formLayout(QWidget* form) {
  auto* layout = new QVBoxLayout(form);
  layout->setContentsMargins(kFormMargin, kFormMargin, kFormMargin, kFormMargin);
  layout->setSpacing(kSectionSpacing);
  return layout;
}

// Wrapping makes the label's height depend on its width, so a longer text can make the whole form
// taller.
QLabel* secondaryText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// Stacks the header, the frame and the footer area. `rows_` lies inside the frame and
// `footerLayout_` below it, which is why footer widgets are never framed.
SettingsSection::SettingsSection(const QString& header, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  if (!header.isEmpty()) {
    auto* title = new QLabel(header, this);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
  }
  auto* group = new QFrame(this);
  group->setFrameShape(QFrame::StyledPanel);
  rows_ = new QVBoxLayout(group);
  rows_->setContentsMargins(10, 6, 10, 6);
  rows_->setSpacing(6);
  layout->addWidget(group);
  footerLayout_ = new QVBoxLayout;
  footerLayout_->setSpacing(2);
  footer_ = secondaryText(QString(), this);
  // Hidden until setFooter() brings a text, so an empty footer takes no room.
  footer_->hide();
  footerLayout_->addWidget(footer_);
  layout->addLayout(footerLayout_);
}

void SettingsSection::addRow(QWidget* row) { rows_->addWidget(row); }

void SettingsSection::setFooter(const QString& text) {
  footer_->setText(text);
  footer_->setVisible(!text.isEmpty());
}

void SettingsSection::addFooterWidget(QWidget* widget) { footerLayout_->addWidget(widget); }

SourceRow::SourceRow(QWidget* parent)
    : QWidget(parent),
      icon_(new QLabel(this)),
      title_(new QLabel(this)),
      status_(new ElidedLabel(Qt::ElideMiddle, this)),
      controls_(new QHBoxLayout) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 2);
  icon_->setFixedSize(kRowIconSize, kRowIconSize);
  icon_->hide();
  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(6);
  titleLine->addWidget(icon_);
  // The stretch gives the title the rest of the line, also while the icon is hidden.
  titleLine->addWidget(title_, 1);
  auto* label = new QVBoxLayout;
  label->setSpacing(0);
  label->addLayout(titleLine);
  label->addWidget(status_);
  status_->setForegroundRole(QPalette::PlaceholderText);
  layout->addLayout(label, 1);
  layout->addLayout(controls_);
  layout->setAlignment(controls_, Qt::AlignVCenter);
}

void SourceRow::setTitle(const QString& title) { title_->setText(title); }

// A null icon clears the label and hides it, so the title moves up to the leading edge.
void SourceRow::setIcon(const QIcon& icon) {
  icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(kRowIconSize, kRowIconSize));
  icon_->setVisible(!icon.isNull());
}

void SourceRow::setStatus(const QString& status, bool warning) {
  status_->setText(status);
  // The label may leave out the middle of a long status; the tooltip carries it in full.
  status_->setToolTip(status);
  warning_ = warning;
  if (warning) {
    QPalette palette = status_->palette();
    // The orange is stored under WindowText, so the foreground role has to switch to that as well
    // or the label would keep its secondary colour.
    palette.setColor(QPalette::WindowText, kWarningColor);
    status_->setPalette(palette);
    status_->setForegroundRole(QPalette::WindowText);
  } else {
    // A default palette drops the orange and lets the label inherit its colours again.
    status_->setPalette(QPalette());
    status_->setForegroundRole(QPalette::PlaceholderText);
  }
  status_->update();
}

// takeAt() hands the layout item to the caller but leaves its widget alone, so the two are
// disposed of separately.
void SourceRow::clearControls() {
  while (auto* item = controls_->takeAt(0)) {
    // A button may be clearing its own row from its click: it goes once that returns.
    if (auto* widget = item->widget()) {
      // Hidden at once, since the deletion waits for the event loop and the old control would show
      // beside its successor until then.
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

// The new button has no connection yet; the caller makes it. The pointer is good only until the
// controls are next cleared.
QPushButton* SourceRow::setButton(const QString& text) {
  clearControls();
  auto* button = new QPushButton(text, this);
  controls_->addWidget(button);
  return button;
}

// The cast yields null for other widgets and for items without one, so those are passed over. A
// button already cleared but not yet deleted is no longer in the layout and is not found.
QPushButton* SourceRow::button() const {
  for (int i = 0; i < controls_->count(); ++i) {
    if (auto* button = qobject_cast<QPushButton*>(controls_->itemAt(i)->widget())) return button;
  }
  return nullptr;
}

}  // namespace pelvaro
