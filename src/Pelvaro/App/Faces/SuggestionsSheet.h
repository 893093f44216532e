#pragma once

#include <QDialog>

#include <cstdint>
#include <set>
#include <vector>

#include "Pelvaro/App/Faces/FacesFeatures.h"

class QLabel;
class QPushButton;

namespace pelvaro {

class FaceCropView;
class FaceGrid;

// The sheet in which the faces recognition suggests for one person are checked:
// every face counts as that person until it is clicked ("nicht <name>"); the
// confirm button rejects the clicked ones and confirms the others, "Später"
// closes without writing. The faces are read once, off the main thread, when
// the sheet is made.
class SuggestionsSheet final : public QDialog {
  Q_OBJECT

 public:
  SuggestionsSheet(FacesFeatures features, PersonSummary person, QWidget* parent = nullptr);
  ~SuggestionsSheet() override;

  const PersonSummary& person() const { return person_; }
  const std::vector<FaceThumb>& faces() const { return faces_; }
  FaceCropView* tile(std::int64_t faceID) const;
  QLabel* rejectedLabel() const { return rejected_; }
  QPushButton* laterButton() const { return later_; }
  QPushButton* confirmButton() const { return confirm_; }

  void toggle(const FaceThumb& face);
  void confirm();

 private:
  void showFaces(std::vector<FaceThumb> faces);
  void refresh();

  FacesFeatures features_;
  const PersonSummary person_;
  std::vector<FaceThumb> faces_;
  std::set<std::int64_t> notThem_;

  FaceGrid* grid_;
  QLabel* rejected_;
  QPushButton* later_;
  QPushButton* confirm_;
};

}  // namespace pelvaro
