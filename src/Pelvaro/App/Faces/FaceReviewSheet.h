#pragma once

#include <QDialog>
#include <QImage>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "Pelvaro/App/Faces/FacesContent.h"
#include "Pelvaro/App/Faces/FacesFeatures.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pelvaro {

class FaceCropView;
class FaceGrid;
class NameField;
class ReviewPhoto;

// The sheet in which the faces of one unknown group, or the faces in no group,
// are gone through one by one: faces are marked with a click, and the marked
// ones are named or declared unknown together; the photo of the face clicked
// last is shown beside the grid. Each naming or hiding takes the marked faces
// out; the sheet closes itself when none are left, and otherwise with "Fertig".
// The faces are read once, off the main thread, when the sheet is made.
class FaceReviewSheet final : public QDialog {
  Q_OBJECT

 public:
  FaceReviewSheet(FacesFeatures features, FaceReview review, QWidget* parent = nullptr);
  ~FaceReviewSheet() override;

  const FaceReview& review() const { return review_; }
  const std::vector<FaceThumb>& faces() const { return faces_; }
  const std::set<std::int64_t>& chosen() const { return chosen_; }
  const std::optional<FaceThumb>& focus() const { return focus_; }
  bool showsPhoto() const;
  FaceCropView* tile(std::int64_t faceID) const;
  QLabel* countLabel() const { return count_; }
  QPushButton* allButton() const { return all_; }
  QPushButton* noneButton() const { return none_; }
  NameField* nameField() const { return name_; }
  QPushButton* hideButton() const { return hide_; }
  QPushButton* doneButton() const { return done_; }

  void toggle(const FaceThumb& face);
  void nameChosen(const std::string& name);
  void hideChosen();

 private:
  // The steps of the constructor: title, count and instruction; the panes; the
  // actions with the name field; what the actions do.
  void layOutHeader(QVBoxLayout* layout);
  void layOutPanes(QVBoxLayout* layout);
  void layOutActions(QVBoxLayout* layout);
  void connectActions();
  void load();
  void removeChosen();
  void loadPhoto();
  void showFaces();
  void refresh();
  std::vector<std::int64_t> chosenIDs() const;

  FacesFeatures features_;
  const FaceReview review_;
  std::vector<FaceThumb> faces_;
  std::set<std::int64_t> chosen_;
  std::optional<FaceThumb> focus_;
  // The photo shown belongs to this asset; a picture that arrives for another
  // one (or after the sheet went) is dropped.
  std::optional<std::int64_t> photoAsset_;
  std::uint64_t photoGeneration_ = 0;

  QLabel* count_;
  FaceGrid* grid_;
  ReviewPhoto* photo_;
  QPushButton* all_;
  QPushButton* none_;
  NameField* name_;
  QPushButton* hide_;
  QPushButton* done_;
};

}  // namespace pelvaro
