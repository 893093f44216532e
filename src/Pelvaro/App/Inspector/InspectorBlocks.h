#pragma once

#include <QFrame>
#include <QLayout>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pelvaro {

// A titled block of the inspector: the title in bold, its content 6 points below.
class InspectorSection : public QWidget {
  Q_OBJECT

 public:
  InspectorSection(const QString& title, QWidget* parent = nullptr);
  QString title() const { return title_; }
  // Adds a piece of content under the title (and under earlier pieces).
  void addContent(QWidget* content);
  void addContent(QLayout* content);

 private:
  QString title_;
  QVBoxLayout* layout_;
};

// Sets its items side by side at their ideal size and wraps them into further
// lines when the width runs out; `spacing` between items and between lines.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent, double spacing);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return {}; }

 private:
  double spacing_;
  QList<QLayoutItem*> items_;
};

// The editor of one face's name: a field, up to six matching names to pick,
// "Namen entfernen" (for a named face) and "Sichern". `done` receives the name,
// or nothing to remove it; whoever shows the editor closes it.
class NameEditor : public QFrame {
  Q_OBJECT

 public:
  NameEditor(std::optional<std::string> current, std::vector<std::string> suggestions,
             std::function<void(std::optional<std::string>)> done, QWidget* parent = nullptr);

  QLineEdit& field() { return *field_; }
  // The names offered now, in order.
  std::vector<std::string> shownSuggestions() const { return shown_; }
  bool canSave() const;
  bool offersRemoval() const { return remove_ != nullptr; }
  void save();

 private:
  void refresh();

  std::optional<std::string> current_;
  std::vector<std::string> suggestions_;
  std::function<void(std::optional<std::string>)> done_;
  std::vector<std::string> shown_;
  QLineEdit* field_;
  QWidget* suggestionBox_;
  QPushButton* remove_ = nullptr;
  QPushButton* saveButton_;
};

}  // namespace pelvaro
