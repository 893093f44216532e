#pragma once

#include <optional>
#include <string>

#include <QLabel>
#include <QStringList>
#include <QWidget>

class QDialog;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace pelvaro {

// The body that the folder pickers of Dropbox and the cloud drives share:
// title, explanation, a row with the back button and where the picker is, the
// folder area (loading, a failure, the folders, or none) and "Abbrechen"
// (Escape) with the choose button (Return). It only draws; the picker that
// holds it walks the folders and chooses.
class FolderPickerView final : public QWidget {
  Q_OBJECT

 public:
  enum class Area { loading, failure, folders, noFolders };

  // Lays itself out as the whole content of `dialog`, whose "Abbrechen" it wires.
  FolderPickerView(const QString& title, const QString& message, QDialog* dialog);

  // Where the picker is; when short of room its start is left out.
  void setLocation(const QString& text);
  void setCanGoUp(bool canGoUp);
  void setChooseText(const QString& text);
  // The choose button is enabled unless the picker says otherwise.
  void setCanChoose(bool canChoose);
  // The folder area: the loading indicator while a load runs, else the
  // failure's message, else the subfolders' names (none: "Keine Unterordner").
  void showContent(bool loading, const std::optional<std::string>& failure, const QStringList& names);

  Area area() const { return area_; }
  QString location() const { return location_->text(); }
  QString placeholderTitle() const { return placeholderTitle_->text(); }
  QString placeholderText() const { return placeholderText_->text(); }
  QToolButton* backButton() const { return back_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* chooseButton() const { return choose_; }
  QListWidget* list() const { return list_; }

 Q_SIGNALS:
  void upRequested();
  // The folder at this row of the names shown.
  void folderOpened(int row);
  void chooseRequested();

 private:
  // The steps of the constructor: the dialog, title, message and navigation
  // (handing on the view's layout), the pages of the folder area, the buttons,
  // and their connections.
  QVBoxLayout* layOutHeader(const QString& title, const QString& message, QDialog* dialog);
  void makePages(QVBoxLayout* layout);
  void layOutButtons(QVBoxLayout* layout);
  void connectControls(QDialog* dialog);
  void showFolders(const QStringList& names);
  void showPlaceholder(Area area, const QString& symbol, const QString& title, const QString& text);

  Area area_ = Area::loading;
  QToolButton* back_;
  QLabel* location_;
  QStackedWidget* pages_;
  QListWidget* list_;
  QLabel* placeholderIcon_;
  QLabel* placeholderTitle_;
  QLabel* placeholderText_;
  QPushButton* cancel_;
  QPushButton* choose_;
};

// The names of the folders, in their order.
template <class Folders>
QStringList folderNames(const Folders& folders) {
  QStringList names;
  for (const auto& folder : folders) names << QString::fromStdString(folder.name);
  return names;
}

}  // namespace pelvaro
