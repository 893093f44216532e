#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Pelvaro/App/Faces/FacesContent.h"
#include "Pelvaro/App/Faces/FacesFeatures.h"
#include "Pelvaro/App/ModalPresenter.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace pelvaro {

class FaceCropView;
class FaceReviewSheet;
class NameField;
class UnknownGroupRow;

// The pane "Unbekannte Gesichter": the groups of alike faces without a name,
// largest first, each to be named, declared unknown ("Kenne ich nicht") or
// gone through face by face in the review sheet, and the faces in no group.
// It reads the list (off the main thread) when it is made, after every change
// the face model counts and when the review sheet closes; only the newest
// read's answer is shown; naming and hiding drop the row at once.
// Names typed into the rows are kept by group id while the pane lives, also
// for rows that leave the list and come back.
class UnknownFacesView final : public QWidget {
  Q_OBJECT

 public:
  UnknownFacesView(FacesFeatures features, ModalPresenter& modals, QWidget* parent = nullptr);
  ~UnknownFacesView() override;

  const std::vector<UnknownGroup>& groups() const { return groups_; }
  std::int64_t singles() const { return singles_; }
  const std::map<std::int64_t, std::string>& names() const { return names_; }
  QString subtitle() const;
  // The empty state is shown instead of the list (no groups, no single faces).
  bool showsEmptyState() const;
  QString emptyText() const;
  UnknownGroupRow* row(std::int64_t groupID) const;
  QPushButton* reviewSinglesButton() const { return reviewSingles_; }
  QLabel* singlesLabel() const { return singlesText_; }
  // The open review sheet, if any.
  FaceReviewSheet* reviewSheet() const;

  void load();
  void nameGroup(std::int64_t groupID, const std::string& name);
  void hideGroup(std::int64_t groupID);
  void review(const FaceReview& review);
  // The empty list's wording follows the scan and whether recognition is on.
  void refreshEmptyState();

 private:
  // The steps of the constructor: the title over the pages, the empty state
  // (one page), the list (the other) and the models it follows.
  void layOutPane();
  void makeEmptyPage();
  void makeListPage();
  void followModels();
  void showList(std::optional<UnknownFaces> read);
  void reviewDismissed();
  void refresh();
  void refreshRows();
  std::vector<std::string> personNames() const;
  void dropGroup(std::int64_t groupID);

  FacesFeatures features_;
  // The window's; it may go before the pane when the window closes.
  QPointer<ModalPresenter> modals_;
  std::vector<UnknownGroup> groups_;
  std::int64_t singles_ = 0;
  bool readFailed_ = false;
  bool hasLoaded_ = false;
  // Counts the reads of the list; an answer overtaken by a newer read is dropped.
  std::uint64_t read_ = 0;
  std::map<std::int64_t, std::string> names_;
  QPointer<FaceReviewSheet> reviewing_;

  QLabel* subtitle_;
  QStackedWidget* pages_;
  QLabel* emptyDescription_;
  QWidget* list_;
  QWidget* singlesRow_;
  QLabel* singlesText_;
  QPushButton* reviewSingles_;
  QVBoxLayout* rows_;
  std::map<std::int64_t, UnknownGroupRow*> rowsByID_;
};

// One group: its best faces in a strip (a double click opens a face's photo),
// its count, the review button, the name field and "Kenne ich nicht".
class UnknownGroupRow final : public QWidget {
  Q_OBJECT

 public:
  UnknownGroupRow(ThumbnailLoader* crops, QWidget* parent = nullptr);

  void present(const UnknownGroup& group, const QString& name, const std::vector<std::string>& persons);
  std::int64_t groupID() const { return group_.id; }
  FaceCropView* tile(std::size_t index) const { return index < tiles_.size() ? tiles_[index] : nullptr; }
  std::size_t tileCount() const { return tiles_.size(); }
  QLabel* countLabel() const { return count_; }
  QPushButton* reviewButton() const { return review_; }
  NameField* nameField() const { return name_; }
  QPushButton* hideButton() const { return hide_; }

 Q_SIGNALS:
  void openRequested(std::int64_t assetID);
  void reviewRequested();
  void nameEdited(const QString& text);
  void nameCommitted(const std::string& name);
  void hideRequested();

 private:
  ThumbnailLoader* crops_;
  UnknownGroup group_;
  QWidget* strip_;
  std::vector<FaceCropView*> tiles_;
  QLabel* count_;
  QPushButton* review_;
  NameField* name_;
  QPushButton* hide_;
};

}  // namespace pelvaro
