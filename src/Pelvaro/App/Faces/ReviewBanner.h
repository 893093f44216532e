#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "Pelvaro/Model/SidebarModel.h"
#include "Pelvaro/Model/TimelineModel.h"

class QLabel;
class QPushButton;

namespace pelvaro {

// The bar over a person's timeline while recognition suggests that person on
// further photos: "Prüfen …" opens the sheet of those suggestions. The sheet
// belongs to the bar: when the bar goes (another timeline, no suggestions
// left) the sheet goes with it.
class ReviewBanner final : public QWidget {
  Q_OBJECT

 public:
  // Opens the sheet of a person's suggestions, and takes it away again.
  struct Sheets {
    std::function<QDialog*(const PersonSummary& person)> open;
    std::function<void(QDialog* sheet)> close;
  };

  ReviewBanner(TimelineModel& timeline, SidebarModel& sidebar, QWidget* parent = nullptr);
  ~ReviewBanner() override;

  // Without them "Prüfen …" does nothing.
  void setSheets(Sheets sheets) { sheets_ = std::move(sheets); }
  const std::optional<PersonSummary>& person() const { return person_; }
  QLabel* textLabel() const { return text_; }
  QPushButton* reviewButton() const { return review_; }
  QDialog* sheet() const { return sheet_; }
  void review();

 private:
  void refresh();
  void closeSheet();

  TimelineModel& timeline_;
  SidebarModel& sidebar_;
  Sheets sheets_;
  std::optional<PersonSummary> person_;
  QPointer<QDialog> sheet_;
  std::int64_t sheetPerson_ = 0;
  QLabel* text_;
  QPushButton* review_;
};

}  // namespace pelvaro
