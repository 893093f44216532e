#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace pelvaro {

// The line in which unknown faces get a name: the field "Wer ist das?", a menu
// of the persons already named (only when there are any) and "Benennen". Return
// and "Benennen" commit the typed name trimmed of spaces and tabs, and only when
// something is left; a name chosen from the menu is committed as listed, and
// the field keeps its text. The field never clears itself: its owner decides
// where the text lives and when it goes.
class NameField final : public QWidget {
  Q_OBJECT

 public:
  explicit NameField(QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  // The names of the menu, in this order; none hides the menu's button.
  void setSuggestions(const std::vector<std::string>& names);
  // The typed name, when it is not blank.
  void commit();

  QLineEdit* field() const { return field_; }
  QToolButton* menuButton() const { return menu_; }
  QPushButton* nameButton() const { return name_; }

 Q_SIGNALS:
  void textEdited(const QString& text);
  void committed(const std::string& name);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refreshButton();

  QLineEdit* field_;
  QToolButton* menu_;
  QPushButton* name_;
  std::vector<std::string> suggestions_;
};

}  // namespace pelvaro
