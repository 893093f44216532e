#pragma once

#include <QDialog>

#include "Pelvaro/App/NamePrompt.h"

class QLineEdit;

namespace pelvaro {

// The text-entry alert of one name prompt: its title, a field with the
// placeholder "Name" and the prompt's button beside "Abbrechen". Return confirms,
// Escape cancels.
class NamePromptDialog final : public QDialog {
  Q_OBJECT

 public:
  NamePromptDialog(const NamePrompt& prompt, QWidget* parent = nullptr);

  const std::string& promptID() const { return promptID_; }
  QLineEdit* field() const { return field_; }

 private:
  std::string promptID_;
  QLineEdit* field_;
};

}  // namespace pelvaro
