/*
 * Supplies building blocks for the inspector: a titled section, a layout that flows its items into
 * lines, and a small editor for a name. The flow layout keeps only the items and leaves the
 * arithmetic to the inspector functions, which get the items' size hints. The name editor stores
 * nothing outside itself: each way of finishing calls done_, with a name to set or with nullopt to
 * remove it. Its refresh runs on each change of text and keeps suggestions and save button in step
 * with the field.
 */
#include "Pelvaro/App/Inspector/InspectorBlocks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "Pelvaro/App/Inspector/InspectorRows.h"

namespace pelvaro {

// The title is also the object name, so a section can be looked up by its heading. Content added
// later is placed below the heading in the order of the calls.
InspectorSection::InspectorSection(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(6);
  auto* heading = new QLabel(title, this);
  heading->setObjectName(QStringLiteral("sectionTitle"));
  QFont font = heading->font();
  font.setBold(true);
  heading->setFont(font);
  layout_->addWidget(heading);
  setObjectName(title);
}

void InspectorSection::addContent(QWidget* content) { layout_->addWidget(content); }
void InspectorSection::addContent(QLayout* content) { layout_->addLayout(content); }

namespace {

// One size per item in the same order, so setGeometry can use one index for items, sizes and
// positions.
std::vector<inspector::Size> itemSizes(const QList<QLayoutItem*>& items) {
  std::vector<inspector::Size> sizes;
  for (const auto* item : items) {
    const auto hint = item->sizeHint();
    sizes.push_back({static_cast<double>(hint.width()), static_cast<double>(hint.height())});
  }
  return sizes;
}

}  // namespace

FlowLayout::FlowLayout(QWidget* parent, double spacing) : QLayout(parent), spacing_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items but not the widgets in them. takeAt returns null once the list is
// empty, which ends the loop.
FlowLayout::~FlowLayout() {
  while (auto* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// Ownership of the item passes to the caller. An index out of range gives null, as QLayout
// expects.
QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// Measured without a given width. Fractions are rounded up, 40.2 to 41, so the last item is not
// cut.
QSize FlowLayout::sizeHint() const {
  const auto size = inspector::flowSize(itemSizes(items_), spacing_, std::nullopt);
  return {static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height))};
}

// The largest minimum in each direction, since items can go on separate lines: 40 by 20 and 60 by
// 10 give 60 by 20.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const auto* item : items_) size = size.expandedTo(item->minimumSize());
  return size;
}

int FlowLayout::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(inspector::flowSize(itemSizes(items_), spacing_, width).height));
}

// Positions count from the corner of rect, so its origin is added to each. Items get the size of
// their hint and are not stretched to fill a line.
void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const auto sizes = itemSizes(items_);
  const auto positions = inspector::flowPositions(sizes, spacing_, rect.width());
  for (qsizetype i = 0; i < items_.size(); ++i)
    items_[i]->setGeometry(QRect(rect.x() + static_cast<int>(positions[i].x),
                                 rect.y() + static_cast<int>(positions[i].y), static_cast<int>(sizes[i].width),
                                 static_cast<int>(sizes[i].height)));
}

// The callback decides what happens next; the editor does not close itself. With no current name
// there is nothing to remove, so remove_ is created only when current_ is set.
NameEditor::NameEditor(std::optional<std::string> current, std::vector<std::string> suggestions,
                       std::function<void(std::optional<std::string>)> done, QWidget* parent)
    : QFrame(parent),
      current_(std::move(current)),
      suggestions_(std::move(suggestions)),
      done_(std::move(done)),
      field_(new QLineEdit(this)),
      suggestionBox_(new QWidget(this)),
      saveButton_(new QPushButton(QStringLiteral("Sichern"), this)) {
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(8);
  setFixedWidth(240);
  field_->setPlaceholderText(QStringLiteral("Name"));
  field_->setText(QString::fromStdString(current_.value_or("")));
  layout->addWidget(field_);
  auto* suggestionLayout = new QVBoxLayout(suggestionBox_);
  suggestionLayout->setContentsMargins(0, 0, 0, 0);
  suggestionLayout->setSpacing(2);
  layout->addWidget(suggestionBox_);
  auto* buttons = new QHBoxLayout;
  if (current_) {
    remove_ = new QPushButton(QStringLiteral("Namen entfernen"), this);
    remove_->setObjectName(QStringLiteral("removeName"));
    QObject::connect(remove_, &QPushButton::clicked, this, [this] { done_(std::nullopt); });
    buttons->addWidget(remove_);
  }
  buttons->addStretch(1);
  saveButton_->setDefault(true);
  buttons->addWidget(saveButton_);
  layout->addLayout(buttons);
  QObject::connect(saveButton_, &QPushButton::clicked, this, &NameEditor::save);
  QObject::connect(field_, &QLineEdit::returnPressed, this, &NameEditor::save);
  QObject::connect(field_, &QLineEdit::textChanged, this, &NameEditor::refresh);
  // The text was set before textChanged was connected, so the first suggestions and the button's
  // state have to be worked out here.
  refresh();
  field_->setFocus();
}

bool NameEditor::canSave() const { return inspector::savedName(field_->text().toStdString()).has_value(); }

// Checks the text again because Return in the field also leads here, even while the save button is
// disabled. A text that yields no name does nothing.
void NameEditor::save() {
  if (const auto name = inspector::savedName(field_->text().toStdString())) done_(*name);
}

// Replaces all suggestion buttons. The old ones are deleted at once, not deferred, so this must
// not run from inside the click of one of them; such a click goes straight to done_.
void NameEditor::refresh() {
  shown_ = inspector::visibleSuggestions(suggestions_, field_->text().toStdString());
  qDeleteAll(suggestionBox_->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly));
  for (const auto& name : shown_) {
    auto* button = new QPushButton(QString::fromStdString(name), suggestionBox_);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("text-align: left; color: palette(link);"));
    // name is copied, because shown_ is replaced at the next refresh. A suggestion is handed over
    // as it stands, without passing through savedName.
    QObject::connect(button, &QPushButton::clicked, this, [this, name] { done_(name); });
    suggestionBox_->layout()->addWidget(button);
  }
  suggestionBox_->setVisible(!shown_.empty());
  saveButton_->setEnabled(canSave());
}

}  // namespace pelvaro
