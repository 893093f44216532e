#pragma once

#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QPointer>

#include <cstdint>

#include "Pelvaro/App/Timeline/TimelineGrid.h"

namespace pelvaro {

// The grid's cells for assistive technology: the grid's viewport is a list
// whose children are the cells on screen, each one element (an image, selected
// or not) with the spoken label of its photo.
void installTimelineAccessibility();

class TimelineCellAccessible final : public QAccessibleInterface {
 public:
  TimelineCellAccessible(TimelineGrid* grid, std::int64_t id) : grid_(grid), id_(id) {}

  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override {
    return {};
  }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text kind) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override { return QAccessible::Graphic; }
  QAccessible::State state() const override;

 private:
  QPointer<TimelineGrid> grid_;
  std::int64_t id_;
};

class TimelineViewportAccessible final : public QAccessibleWidget {
 public:
  TimelineViewportAccessible(QWidget* viewport, TimelineGrid* grid)
      : QAccessibleWidget(viewport, QAccessible::List), grid_(grid) {}
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;

 private:
  QPointer<TimelineGrid> grid_;
};

}  // namespace pelvaro
