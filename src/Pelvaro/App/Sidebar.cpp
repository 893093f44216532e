#include "Pelvaro/App/Sidebar.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "Pelvaro/App/ElidedLabel.h"
#include "Pelvaro/App/SmallFont.h"
#include "Pelvaro/App/SymbolIcons.h"
#include "Pelvaro/Model/LibraryStatus.h"

namespace pelvaro {

namespace {

constexpr int kBadgeColumn = 1;

// A title (if any) with the progress bar and its caption below, indented to
// start under the title rather than under the icon.
QWidget* progressWidget(const std::optional<std::string>& title, const SidebarRow::Progress& progress) {
  auto* widget = new QWidget;
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(3);
  // A long folder name ends in an ellipsis, as the plain rows' titles do.
  if (title) {
    auto* label = new ElidedLabel(Qt::ElideRight);
    label->setText(QString::fromStdString(*title));
    layout->addWidget(label);
  }

  auto* bar = new QProgressBar;
  bar->setRange(0, static_cast<int>(std::min<std::int64_t>(progress.total, INT32_MAX)));
  bar->setValue(static_cast<int>(std::min<std::int64_t>(progress.loaded, INT32_MAX)));
  bar->setTextVisible(false);
  bar->setMaximumHeight(6);
  auto* caption = new QLabel(QString::fromStdString(progress.text));
  caption->setFont(smallFont());
  caption->setForegroundRole(QPalette::PlaceholderText);
  // In a narrow sidebar the line wraps between words rather than being cut;
  // the row grows with it (`Sidebar::fitRowHeights`).
  caption->setWordWrap(true);
  for (QWidget* line : {static_cast<QWidget*>(bar), static_cast<QWidget*>(caption)}) {
    line->setContentsMargins(title ? 26 : 0, 0, 0, 0);
    layout->addWidget(line);
  }
  return widget;
}

}  // namespace

Sidebar::Sidebar(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(2);
  header()->hide();
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::Stretch);
  header()->setSectionResizeMode(kBadgeColumn, QHeaderView::ResizeToContents);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setMinimumWidth(200);
  connect(this, &QTreeWidget::itemSelectionChanged, this, &Sidebar::reportSelection);
  connect(header(), &QHeaderView::sectionResized, this, [this](int section) {
    if (section == 0) fitRowHeights();
  });
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
    auto found = selections_.find(itemAt(point));
    if (found != selections_.end()) Q_EMIT menuRequested(found->second, viewport()->mapToGlobal(point));
  });
}

namespace {

// The same sections with the same rows in the same order: the rows can be
// updated where they stand.
bool sameRows(const std::vector<SidebarSection>& a, const std::vector<SidebarSection>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SidebarSection& x, const SidebarSection& y) {
    return x.title == y.title && x.addKind == y.addKind && x.footer == y.footer &&
           std::equal(x.rows.begin(), x.rows.end(), y.rows.begin(), y.rows.end(),
                      [](const SidebarRow& r, const SidebarRow& q) { return r.selection == q.selection; });
  });
}

}  // namespace

void Sidebar::showSections(const std::vector<SidebarSection>& sections,
                           const std::optional<SidebarSelection>& selection) {
  if (sections == sections_) {
    select(selection);
    return;
  }
  const QSignalBlocker blocker(this);
  // Counts and progress change all the time while a sync runs: the rows are
  // updated in place, and a new or removed row keeps the scroll position.
  if (sameRows(sections, sections_)) {
    sections_ = sections;
    for (const auto& section : sections_)
      for (const auto& row : section.rows) fillRow(items_.at(row.selection), row);
    fitRowHeights();
    // A loading line that came or went changes its row's height: the rows
    // below, and the header widgets among them, move only with a new layout.
    scheduleDelayedItemsLayout();
    select(selection);
    return;
  }
  const int scrolled = verticalScrollBar()->value();
  clear();
  items_.clear();
  selections_.clear();
  sections_ = sections;
  for (const auto& section : sections_) {
    auto* header = new QTreeWidgetItem(this);
    addHeader(header, section);
    for (const auto& row : section.rows) addRow(header, row);
    if (section.footer) {
      auto* footer = new QTreeWidgetItem(header);
      footer->setFlags(Qt::ItemIsEnabled);
      setItemWidget(footer, 0, progressWidget(std::nullopt, *section.footer));
    }
  }
  expandAll();
  fitRowHeights();
  select(selection);
  verticalScrollBar()->setValue(scrolled);
}

void Sidebar::addHeader(QTreeWidgetItem* header, const SidebarSection& section) {
  header->setFlags(Qt::ItemIsEnabled);
  QFont bold = header->font(0);
  bold.setBold(true);
  const auto title = QString::fromStdString(section.title);
  if (!section.addKind) {
    header->setText(0, title);
    header->setFont(0, bold);
    return;
  }
  // Album sections carry their "+" button at the end of the header.
  auto* widget = new QWidget;
  auto* layout = new QHBoxLayout(widget);
  // Where the plain headers' text starts.
  layout->setContentsMargins(4, 0, 0, 0);
  auto* label = new QLabel(title);
  label->setFont(bold);
  layout->addWidget(label);
  layout->addStretch(1);
  auto* add = new QToolButton;
  add->setObjectName(*section.addKind == AlbumKind::category ? QStringLiteral("addCategory")
                                                             : QStringLiteral("addGallery"));
  add->setIcon(symbolIcon("plus"));
  if (add->icon().isNull()) add->setText(QStringLiteral("+"));
  add->setAutoRaise(true);
  add->setToolTip(QString::fromStdString(section.addHelp));
  connect(add, &QToolButton::clicked, this, [this, kind = *section.addKind] { Q_EMIT addAlbumRequested(kind); });
  layout->addWidget(add);
  setItemWidget(header, 0, widget);
  setFirstColumnSpanned(indexOfTopLevelItem(header), QModelIndex(), true);
}

void Sidebar::addRow(QTreeWidgetItem* section, const SidebarRow& row) {
  auto* item = new QTreeWidgetItem(section);
  fillRow(item, row);
  items_.insert_or_assign(row.selection, item);
  selections_.insert_or_assign(item, row.selection);
}

void Sidebar::fillRow(QTreeWidgetItem* item, const SidebarRow& row) {
  item->setIcon(0, symbolIcon(row.symbol));
  // Grouped like every other count ("2.941").
  item->setText(kBadgeColumn,
                row.badge > 0 ? QString::fromStdString(formatInteger(row.badge, displayLocale())) : QString());
  item->setTextAlignment(kBadgeColumn, Qt::AlignRight | Qt::AlignVCenter);
  const auto help = QString::fromStdString(row.help);
  item->setToolTip(0, help);
  item->setToolTip(kBadgeColumn, help);
  if (row.progress) {
    auto* widget = progressWidget(row.title, *row.progress);
    widget->setToolTip(help);
    item->setText(0, QString());
    setItemWidget(item, 0, widget);
  } else {
    removeItemWidget(item, 0);
    item->setSizeHint(0, QSize());
    item->setText(0, QString::fromStdString(row.title));
  }
}

void Sidebar::fitRowHeights() {
  bool changed = false;
  for (QTreeWidgetItemIterator it(this); *it; ++it) {
    auto* item = *it;
    auto* widget = itemWidget(item, 0);
    // Section headers keep their own height.
    if (!widget || !item->parent()) continue;
    // The room the row's widget gets: its column less the indentation of a row.
    const int width = std::max(1, columnWidth(0) - indentation());
    const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    const QSize hint(widget->minimumSizeHint().width(), height);
    if (item->sizeHint(0) != hint) {
      item->setSizeHint(0, hint);
      changed = true;
    }
  }
  if (changed) scheduleDelayedItemsLayout();
}

void Sidebar::select(const std::optional<SidebarSelection>& selection) {
  const QSignalBlocker blocker(this);
  QTreeWidgetItem* item = selection ? itemFor(*selection) : nullptr;
  if (item) {
    setCurrentItem(item);
  } else {
    clearSelection();
  }
}

QTreeWidgetItem* Sidebar::itemFor(const SidebarSelection& selection) const {
  auto found = items_.find(selection);
  return found == items_.end() ? nullptr : found->second;
}

void Sidebar::reportSelection() {
  const auto chosenItems = selectedItems();
  if (chosenItems.isEmpty()) {
    Q_EMIT chosen(std::nullopt);
    return;
  }
  auto found = selections_.find(chosenItems.front());
  if (found != selections_.end()) Q_EMIT chosen(found->second);
}

}  // namespace pelvaro
