/*
 * Builds the fixed-size body of a folder picker and switches its middle part between three stacked
 * pages. The constructor first makes the header, whose layout the pages and the buttons are then
 * appended to, and connects the controls last. Clicks on back, a folder or choose leave as signals
 * for the picker, while cancel rejects the dialog directly. The picker answers through the setters
 * and `showContent`. `area_` records what is shown, because a failure and an empty folder share
 * the placeholder page.
 */
#include "Pelvaro/App/Accounts/FolderPickerView.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Pelvaro/App/ElidedLabel.h"
#include "Pelvaro/App/Settings/SettingsForm.h"
#include "Pelvaro/App/SymbolIcons.h"

namespace pelvaro {

namespace {

constexpr int kPickerWidth = 440;
constexpr int kPickerHeight = 460;
constexpr int kMargin = 20;
constexpr int kSpacing = 12;
constexpr int kFolderAreaHeight = 260;
constexpr int kPlaceholderSymbolSide = 40;

// The values are the page indexes in `pages_`, used both for inserting and for switching.
enum Page { loadingPage, placeholderPage, foldersPage };

QWidget* loadingIndicator(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* spinner = new QProgressBar(page);
  // An empty range makes the progress bar a busy indicator without a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedWidth(120);
  layout->addWidget(spinner, 0, Qt::AlignCenter);
  return page;
}

}  // namespace

FolderPickerView::FolderPickerView(const QString& title, const QString& message, QDialog* dialog)
    : QWidget(dialog),
      back_(new QToolButton(this)),
      location_(new ElidedLabel(Qt::ElideLeft, this)),
      pages_(new QStackedWidget(this)),
      list_(new QListWidget(pages_)),
      placeholderIcon_(new QLabel),
      placeholderTitle_(new QLabel),
      placeholderText_(new QLabel),
      cancel_(new QPushButton(QStringLiteral("Abbrechen"), this)),
      choose_(new QPushButton(this)) {
  // The order of these calls is the order on screen from top to bottom, since each step appends to
  // the same layout.
  auto* layout = layOutHeader(title, message, dialog);
  makePages(layout);
  layOutButtons(layout);
  connectControls(dialog);
}

QVBoxLayout* FolderPickerView::layOutHeader(const QString& title, const QString& message, QDialog* dialog) {
  dialog->setWindowTitle(title);
  dialog->setFixedSize(kPickerWidth, kPickerHeight);
  auto* outer = new QVBoxLayout(dialog);
  // No margins here: the view fills the dialog and keeps `kMargin` in its own layout.
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(kSpacing);
  auto* headline = new QLabel(title, this);
  QFont font = headline->font();
  font.setBold(true);
  headline->setFont(font);
  headline->setWordWrap(true);
  layout->addWidget(headline);
  layout->addWidget(secondaryText(message, this));

  auto* navigation = new QHBoxLayout;
  navigation->setSpacing(4);
  back_->setIcon(symbolIcon("chevron.left"));
  back_->setToolTip(QStringLiteral("Übergeordneter Ordner"));
  back_->setAutoRaise(true);
  navigation->addWidget(back_, 0, Qt::AlignVCenter);
  // The stretch gives the location all the width that the back button leaves.
  navigation->addWidget(location_, 1, Qt::AlignVCenter);
  layout->addLayout(navigation);
  return layout;
}

void FolderPickerView::makePages(QVBoxLayout* layout) {
  list_->setAlternatingRowColors(true);
  list_->setIconSize({16, 16});
  // Return belongs to the choose button, wherever the focus is.
  list_->setFocusPolicy(Qt::NoFocus);
  list_->viewport()->setCursor(Qt::PointingHandCursor);
  auto* placeholder = new QWidget(pages_);
  auto* placeholderLayout = new QVBoxLayout(placeholder);
  placeholderLayout->addStretch(1);
  for (QLabel* label : {placeholderIcon_, placeholderTitle_, placeholderText_}) {
    // The labels were made without a parent; from here on the placeholder page owns them.
    label->setParent(placeholder);
    label->setAlignment(Qt::AlignCenter);
    placeholderLayout->addWidget(label);
  }
  QFont titleFont = placeholderTitle_->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
  placeholderTitle_->setFont(titleFont);
  placeholderText_->setWordWrap(true);
  placeholderText_->setForegroundRole(QPalette::PlaceholderText);
  placeholderLayout->addStretch(1);
  // Inserted in ascending order, because an index beyond the current count would only append and
  // the pages could end up at other indexes than `Page` names.
  pages_->insertWidget(loadingPage, loadingIndicator(pages_));
  pages_->insertWidget(placeholderPage, placeholder);
  pages_->insertWidget(foldersPage, list_);
  pages_->setMinimumHeight(kFolderAreaHeight);
  layout->addWidget(pages_, 1);
}

void FolderPickerView::layOutButtons(QVBoxLayout* layout) {
  auto* buttons = new QHBoxLayout;
  // Push buttons in a dialog are auto-default, so with the focus on cancel, Return would press it
  // instead of the choose button.
  cancel_->setAutoDefault(false);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  choose_->setDefault(true);
  buttons->addWidget(choose_);
  layout->addLayout(buttons);
  // A click on back leaves the keyboard focus where it was.
  back_->setFocusPolicy(Qt::NoFocus);
}

void FolderPickerView::connectControls(QDialog* dialog) {
  connect(back_, &QToolButton::clicked, this, &FolderPickerView::upRequested);
  connect(list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { Q_EMIT folderOpened(list_->row(item)); });
  connect(cancel_, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(choose_, &QPushButton::clicked, this, &FolderPickerView::chooseRequested);
}

void FolderPickerView::setLocation(const QString& text) {
  location_->setText(text);
  // The tooltip holds the full text, which the label itself may show shortened.
  location_->setToolTip(text);
  location_->update();
}

void FolderPickerView::setCanGoUp(bool canGoUp) { back_->setEnabled(canGoUp); }

void FolderPickerView::setCanChoose(bool canChoose) { choose_->setEnabled(canChoose); }

void FolderPickerView::showContent(bool loading, const std::optional<std::string>& failure, const QStringList& names) {
  // Loading goes before a failure and the names. The rows of the previous folder stay in the
  // hidden list until `showFolders` clears them.
  if (loading) {
    area_ = Area::loading;
    pages_->setCurrentIndex(loadingPage);
  } else if (failure) {
    showPlaceholder(Area::failure, QStringLiteral("exclamationmark.triangle"), QStringLiteral("Ordner nicht lesbar"),
                    QString::fromStdString(*failure));
  } else {
    showFolders(names);
  }
}

void FolderPickerView::showFolders(const QStringList& names) {
  // Cleared before the test for no names, so that no old rows remain behind the placeholder.
  // Clearing also deletes the items, which the list owns.
  list_->clear();
  if (names.isEmpty()) {
    showPlaceholder(Area::noFolders, QStringLiteral("folder"), QStringLiteral("Keine Unterordner"),
                    QStringLiteral("Du kannst diesen Ordner einbinden."));
    return;
  }
  const QIcon icon = symbolIcon("folder");
  for (const auto& name : names) list_->addItem(new QListWidgetItem(icon, name));
  area_ = Area::folders;
  pages_->setCurrentIndex(foldersPage);
}

void FolderPickerView::setChooseText(const QString& text) { choose_->setText(text); }

// Fills the one placeholder page for both of its uses; `area` tells them apart for callers of
// `area()`. The symbol is drawn in its disabled look.
void FolderPickerView::showPlaceholder(Area area, const QString& symbol, const QString& title, const QString& text) {
  placeholderIcon_->setPixmap(
      symbolIcon(symbol.toStdString()).pixmap(kPlaceholderSymbolSide, kPlaceholderSymbolSide, QIcon::Disabled));
  placeholderTitle_->setText(title);
  placeholderText_->setText(text);
  area_ = area;
  pages_->setCurrentIndex(placeholderPage);
}

}  // namespace pelvaro
