#include "Pelvaro/App/Sidebar.h"

#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Pelvaro/App/SymbolIcons.h"

namespace pelvaro {

namespace {

constexpr int kBadgeColumn = 1;

// A title with the loading bar and its caption below, indented to start under
// the title rather than under the icon.
QWidget* progressWidget(const SidebarRow& row) {
  auto* widget = new QWidget;
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(3);
  layout->addWidget(new QLabel(QString::fromStdString(row.title)));

  auto* bar = new QProgressBar;
  bar->setRange(0, static_cast<int>(std::min<std::int64_t>(row.progress->total, INT32_MAX)));
  bar->setValue(static_cast<int>(std::min<std::int64_t>(row.progress->loaded, INT32_MAX)));
  bar->setTextVisible(false);
  bar->setMaximumHeight(6);
  auto* caption = new QLabel(QString::fromStdString(row.progress->text));
  QFont small = caption->font();
  small.setPointSizeF(small.pointSizeF() * 0.8);
  caption->setFont(small);
  caption->setForegroundRole(QPalette::PlaceholderText);
  for (QWidget* line : {static_cast<QWidget*>(bar), static_cast<QWidget*>(caption)}) {
    line->setContentsMargins(26, 0, 0, 0);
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
}

void Sidebar::showSections(const std::vector<SidebarSection>& sections,
                           const std::optional<SidebarSelection>& selection) {
  if (sections == sections_) {
    select(selection);
    return;
  }
  const QSignalBlocker blocker(this);
  clear();
  items_.clear();
  selections_.clear();
  sections_ = sections;
  for (const auto& section : sections_) {
    auto* header = new QTreeWidgetItem(this, {QString::fromStdString(section.title)});
    header->setFlags(Qt::ItemIsEnabled);
    QFont bold = header->font(0);
    bold.setBold(true);
    header->setFont(0, bold);
    for (const auto& row : section.rows) addRow(header, row);
  }
  expandAll();
  select(selection);
}

void Sidebar::addRow(QTreeWidgetItem* section, const SidebarRow& row) {
  auto* item = new QTreeWidgetItem(section);
  item->setIcon(0, symbolIcon(row.symbol));
  if (row.badge > 0) {
    item->setText(kBadgeColumn, QString::number(row.badge));
    item->setTextAlignment(kBadgeColumn, Qt::AlignRight | Qt::AlignVCenter);
  }
  if (!row.help.empty()) {
    item->setToolTip(0, QString::fromStdString(row.help));
    item->setToolTip(kBadgeColumn, QString::fromStdString(row.help));
  }
  if (row.progress) {
    auto* widget = progressWidget(row);
    widget->setToolTip(QString::fromStdString(row.help));
    setItemWidget(item, 0, widget);
    item->setSizeHint(0, widget->sizeHint());
  } else {
    item->setText(0, QString::fromStdString(row.title));
  }
  items_.insert_or_assign(row.selection, item);
  selections_.insert_or_assign(item, row.selection);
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
