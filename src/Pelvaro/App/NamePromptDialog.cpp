/*
 * Builds the dialog from a prompt's texts and turns its two buttons into accept and reject. It
 * does not run the prompt's commit: it keeps the prompt's id, and the edited text stays in the
 * field for whoever handles the result.
 */
#include "Pelvaro/App/NamePromptDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelvaro {

NamePromptDialog::NamePromptDialog(const NamePrompt& prompt, QWidget* parent)
    : QDialog(parent), promptID_(prompt.id), field_(new QLineEdit(this)) {
  const auto title = QString::fromStdString(prompt.title);
  setWindowTitle(title);
  auto* heading = new QLabel(title, this);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  heading->setWordWrap(true);

  field_->setPlaceholderText(QStringLiteral("Name"));
  // Typing changes the field and not the prompt, which is const here.
  field_->setText(QString::fromStdString(prompt.text));

  auto* buttons = new QDialogButtonBox(this);
  auto* confirm = buttons->addButton(QString::fromStdString(prompt.action), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
  // Return in the text field triggers the default button.
  confirm->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(field_);
  layout->addWidget(buttons);
  setMinimumWidth(280);
}

}  // namespace pelvaro
