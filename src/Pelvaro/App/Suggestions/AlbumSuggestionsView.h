#pragma once

#include <QWidget>

#include <map>
#include <memory>
#include <string>

#include "Pelvaro/App/Suggestions/SuggestionsContent.h"
#include "Pelvaro/Model/AlbumSuggestions.h"
#include "Pelvaro/Model/ThumbnailLoader.h"

class QFont;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace pelvaro {

class SuggestionRow;

// The pane "Vorschläge": the suggested albums by kind, each with its editable
// name, a strip of up to eight photos and the buttons to adopt or dismiss it.
// It keeps only the titles the user typed (gone with the pane) and starts a new
// search each time it is shown; rows follow the model by key, so a row being
// typed in stays while the list changes around it.
class AlbumSuggestionsView final : public QWidget {
  Q_OBJECT

 public:
  // `photoLibrary`: whether this system offers a photo library to connect.
  AlbumSuggestionsView(AlbumSuggestions& model, ThumbnailLoader& thumbnails, bool photoLibrary,
                       QWidget* parent = nullptr);
  ~AlbumSuggestionsView() override;

  SuggestionsPane pane() const { return pane_; }
  const TypedTitles& titles() const { return titles_; }
  // The row of a suggestion key; nothing when it is not listed.
  SuggestionRow* row(const std::string& id) const;
  // Adopts under the shown title, trimmed; a blank title does nothing.
  void adopt(const AlbumSuggestion& suggestion, AlbumKind kind);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The steps of the constructor: the bar over the panes; the list, searching
  // and empty panes (the failure's is one label); the model it follows.
  QFont layOutBar(QVBoxLayout* layout);
  void makeListPane();
  void makeSearchingPane();
  void makeEmptyPane(const QFont& titleFont, bool photoLibrary);
  void followModel();
  void refresh();
  void refreshRows();
  void titleEdited(const std::string& id, const std::string& text);

  AlbumSuggestions& model_;
  ThumbnailLoader& thumbnails_;
  TypedTitles titles_;
  SuggestionsPane pane_ = SuggestionsPane::empty;

  QProgressBar* busy_;
  QStackedWidget* panes_;
  QWidget* list_;
  QVBoxLayout* rows_;
  QLabel* failure_;
  std::map<SuggestionKind, std::pair<QLabel*, QLabel*>> sections_;  // header, footer
  std::map<std::string, SuggestionRow*> rowsByID_;
};

// One suggestion: symbol, title field, subtitle, buttons and photo strip.
class SuggestionRow final : public QWidget {
  Q_OBJECT

 public:
  SuggestionRow(const AlbumSuggestion& suggestion, ThumbnailLoader& thumbnails, QWidget* parent = nullptr);

  void present(const AlbumSuggestion& suggestion, const std::string& title, const std::string& subtitleText);
  const AlbumSuggestion& suggestion() const { return suggestion_; }
  QLineEdit* field() const { return field_; }
  QLabel* subtitleLabel() const { return subtitle_; }
  QPushButton* adoptButton() const { return adopt_; }
  QToolButton* dismissButton() const { return dismiss_; }

 Q_SIGNALS:
  void titleEdited(const QString& text);
  void adoptRequested(pelvaro::AlbumKind kind);
  void dismissRequested();

 private:
  // The steps of the constructor: the line of texts and buttons, the strip of
  // photos, and what the controls do.
  QHBoxLayout* layOutLine();
  QHBoxLayout* layOutStrip(ThumbnailLoader& thumbnails);
  void connectControls();

  AlbumSuggestion suggestion_;
  QLineEdit* field_;
  QLabel* subtitle_;
  QPushButton* adopt_;
  QToolButton* more_;
  QToolButton* dismiss_;
};

}  // namespace pelvaro
