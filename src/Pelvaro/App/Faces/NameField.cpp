/*
 * Provides the name entry and turns Return, the button and the menu into one signal, committed.
 * Return and the button go through commit, which emits only what committedName lets through;
 * refreshButton applies the same test, so the button is enabled exactly when a press would emit.
 * Menu items bypass both and emit their own name.
 */
#include "Pelvaro/App/Faces/NameField.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "Pelvaro/App/Faces/FacesContent.h"
#include "Pelvaro/App/SymbolIcons.h"

namespace pelvaro {

namespace {

constexpr int kFieldWidth = 180;

}  // namespace

NameField::NameField(QWidget* parent)
    : QWidget(parent),
      field_(new QLineEdit(this)),
      menu_(new QToolButton(this)),
      name_(new QPushButton(QStringLiteral("Benennen"), this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  field_->setPlaceholderText(QStringLiteral("Wer ist das?"));
  field_->setFixedWidth(kFieldWidth);
  // Return names; it must not also reach a dialog's default button.
  field_->installEventFilter(this);
  menu_->setIcon(symbolIcon("person.2"));
  menu_->setAutoRaise(true);
  menu_->setPopupMode(QToolButton::InstantPopup);
  menu_->setToolTip(QStringLiteral("Bekannte Person wählen"));
  menu_->setAccessibleName(menu_->toolTip());
  // A tool button does not own its menu, so the menu gets the button as its parent.
  menu_->setMenu(new QMenu(menu_));
  // Needed at the start: setSuggestions returns early for an empty list while suggestions_ is
  // still empty, and would not hide it.
  menu_->hide();
  name_->setAutoDefault(false);
  layout->addWidget(field_, 0, Qt::AlignVCenter);
  layout->addWidget(menu_, 0, Qt::AlignVCenter);
  layout->addWidget(name_, 0, Qt::AlignVCenter);

  // textChanged also fires for setText, so the button follows text set by the owner; textEdited
  // reports only the user's own edits.
  connect(field_, &QLineEdit::textChanged, this, &NameField::refreshButton);
  connect(field_, &QLineEdit::textEdited, this, &NameField::textEdited);
  connect(name_, &QPushButton::clicked, this, &NameField::commit);
  refreshButton();
}

QString NameField::text() const { return field_->text(); }

void NameField::setText(const QString& text) {
  // Setting a line edit's text moves the cursor to the end and drops the undo history, so equal
  // text is left alone.
  if (field_->text() != text) field_->setText(text);
}

void NameField::setSuggestions(const std::vector<std::string>& names) {
  if (names == suggestions_) return;
  suggestions_ = names;
  auto* menu = menu_->menu();
  // Clearing deletes the old actions and with them their connections.
  menu->clear();
  for (const auto& suggestion : suggestions_) {
    // The name is the item: it is committed exactly as listed.
    connect(menu->addAction(QString::fromStdString(suggestion)), &QAction::triggered, this,
            [this, suggestion] { Q_EMIT committed(suggestion); });
  }
  menu_->setVisible(!suggestions_.empty());
}

void NameField::commit() {
  if (const auto name = committedName(field_->text().toStdString())) Q_EMIT committed(*name);
}

bool NameField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const auto key = static_cast<QKeyEvent*>(event)->key();
    // Return is the main key, Enter the one on the keypad. Both are consumed even when commit
    // emits nothing, so a blank field does not trigger "Fertig" either.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      commit();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void NameField::refreshButton() { name_->setEnabled(committedName(field_->text().toStdString()).has_value()); }

}  // namespace pelvaro
