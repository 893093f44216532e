/*
 * Builds the form of source sections once and redraws the photo library row and the folder rows
 * from the model. The Dropbox and cloud rows receive the library when they are built and are not
 * touched again here. Clicks only call the model; model bridges then trigger the refresh methods,
 * so a row changes when the model does. Sections are placed relative to the folder section, which
 * therefore has to be in the form before a source section is inserted. When rows or the photo
 * section come or go, `contentChanged` is emitted and `sizeHint` gives the new height.
 */
#include "Pelvaro/App/Settings/SourcesSettingsTab.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Pelvaro/App/Accounts/AccountDialogs.h"
#include "Pelvaro/App/ModalPresenter.h"
#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/App/Settings/AccountRows.h"
#include "Pelvaro/App/Settings/SettingsForm.h"
#include "Pelvaro/App/Settings/SourcesSettingsContent.h"
#include "Pelvaro/App/SymbolIcons.h"

namespace pelvaro {

namespace {

SettingsSection* makeSection(const SettingsSectionTexts& texts, QWidget* parent) {
  auto* section = new SettingsSection(QString::fromStdString(texts.header), parent);
  section->setFooter(QString::fromStdString(texts.footer));
  return section;
}

}  // namespace

SourcesSettingsTab::SourcesSettingsTab(Library& library, QWidget* parent)
    : QScrollArea(parent),
      library_(library),
      photos_(nullptr),
      photoRow_(nullptr),
      folders_(nullptr),
      addFolder_(nullptr),
      dropboxRow_(nullptr),
      modals_(new ModalPresenter(this)),
      accountDialogs_(nullptr) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(this);
  form_ = formLayout(content);

  photos_ = makeSection(photoLibrarySectionTexts(), content);
  photoRow_ = new SourceRow(photos_);
  photos_->addRow(photoRow_);
  form_->addWidget(photos_);

  folders_ = makeSection(folderSectionTexts(), content);
  addFolder_ = new QPushButton(QStringLiteral("Ordner hinzufügen …"), folders_);
  folders_->rows()->addWidget(addFolder_, 0, Qt::AlignLeft);
  form_->addWidget(folders_);
  // Takes up spare height below the last section, so a short form stays at the top of a taller
  // viewport.
  form_->addStretch(1);
  // Has to run before the first `insertSourceSection`, which takes its parent from `widget()`.
  setWidget(content);

  auto* dropbox = makeSection(dropboxSectionTexts(), content);
  dropboxRow_ = new DropboxRow(library, dropbox);
  dropbox->addRow(dropboxRow_);
  insertSourceSection(dropbox);
  // Each section lands directly above the folders, so the order of this list is the order on
  // screen, after Dropbox.
  for (const auto kind : {SourceKind::googleDrive, SourceKind::oneDrive}) {
    const auto& account = library.cloudSources().account(kind);
    auto* section = makeSection(cloudSectionTexts(account.serviceName(), account.providerName()), content);
    auto* row = new CloudSourceRow(library, kind, section);
    section->addRow(row);
    insertSourceSection(section);
    cloudRows_.push_back(row);
  }
  accountDialogs_ = new AccountDialogs(library, AppWindow::settings, *modals_, this);

  connect(addFolder_, &QPushButton::clicked, this, [this] { library_.localFolders().addLocalFolders(); });
  auto* photoLibrary = new ModelBridge(library.photoLibrary(), this);
  auto* syncs = new ModelBridge(library.syncs(), this);
  auto* folders = new ModelBridge(library.localFolders(), this);
  // Both signals redraw the same row: access decides what it says, and the progress of the syncs
  // decides whether its button may be pressed.
  photoLibrary->on(PhotoLibrarySource::Property::access, this, &SourcesSettingsTab::refreshPhotoLibrary);
  syncs->on(SourceSyncs::Property::progressBySource, this, &SourcesSettingsTab::refreshPhotoLibrary);
  folders->on(LocalFolders::Property::folders, this, &SourcesSettingsTab::refreshFolders);
  refreshPhotoLibrary();
  refreshFolders();
}

void SourcesSettingsTab::insertSourceSection(SettingsSection* section) {
  section->setParent(widget());
  // The index is looked up anew each time because every insertion moves the folders down. With the
  // photo library at 0 and the folders at 1, Dropbox goes to 1 and the next section to 2.
  form_->insertWidget(form_->indexOf(folders_), section);
}

QSize SourcesSettingsTab::sizeHint() const {
  // The footers wrap: their height depends on the width the window gives them.
  const int width = isVisible() ? viewport()->width() : kSettingsWindowWidth - verticalScrollBar()->sizeHint().width();
  QSize hint(width, widget()->heightForWidth(width));
  // `heightForWidth` returns -1 when nothing in the layout depends on the width; the plain size
  // hint then gives the height.
  if (hint.height() < 0) hint.setHeight(widget()->sizeHint().height());
  // Caps the height at three quarters of the usable screen, for example 750 of 1000 pixels; the
  // rest is reached by scrolling.
  if (const auto* screen = QGuiApplication::primaryScreen())
    hint.setHeight(std::min(hint.height(), screen->availableGeometry().height() * 3 / 4));
  return hint;
}

void SourcesSettingsTab::refreshPhotoLibrary() {
  const auto& photos = library_.photoLibrary();
  // `isVisibleTo` ignores whether the tab itself is showing. With `isVisible`, a hidden tab would
  // report a change on every refresh.
  if (photos_->isVisibleTo(this) != photos.isOffered()) {
    photos_->setVisible(photos.isOffered());
    Q_EMIT contentChanged();
  }
  const auto row = pelvaro::photoLibraryRow(photos.access(), photos.canConnect(), library_.syncs().combinedProgress(),
                                            photos.unavailableReason());
  photoRow_->setTitle(QString::fromStdString(row.title));
  photoRow_->setStatus(QString::fromStdString(row.status));
  photoRow_->setToolTip(QString::fromStdString(row.helpText));
  auto* current = photoRow_->button();
  if (!row.buttonText) {
    if (current) photoRow_->clearControls();
    return;
  }
  const auto text = QString::fromStdString(*row.buttonText);
  // Progress updates may come often, so a button whose text still fits is kept. Its click handler
  // holds the action from when it was made, so two different actions must never share a text.
  // `action` must be set whenever `buttonText` is, since it is read unchecked.
  if (!current || current->text() != text) {
    current = photoRow_->setButton(text);
    connect(current, &QPushButton::clicked, this, [this, action = *row.action] {
      switch (action) {
        case PhotoLibraryAction::connect:
          library_.photoLibrary().connectPhotos();
          break;
        case PhotoLibraryAction::refreshAllSources:
          library_.refreshAllSources();
          break;
      }
    });
  }
  current->setEnabled(row.buttonEnabled);
}

void SourcesSettingsTab::refreshFolders() {
  // A row may be going from its own button's click: it is deleted once that returns.
  for (auto* row : folderRows_) {
    // Deletion comes later, so the old row is hidden and taken out of the layout now; otherwise it
    // would stand among the new ones until then.
    row->hide();
    folders_->rows()->removeWidget(row);
    row->deleteLater();
  }
  folderRows_.clear();
  int position = 0;
  for (const auto& folder : library_.localFolders().folders()) {
    const auto content = folderRow(folder);
    auto* row = new SourceRow(folders_);
    row->setTitle(QString::fromStdString(content.title));
    row->setIcon(symbolIcon(content.symbol));
    // The note before the path stays whole; the path gives up its middle.
    const auto line = QString::fromStdString(content.pathLine);
    // The last argument is the length of the note, the line less the path: "Nicht erreichbar:
    // /srv/a" has 24 characters, the path 6, so 18 stay whole. Both are measured as QString
    // because an umlaut takes more than one byte in UTF-8. Without a note the result is 0.
    row->setStatus(line, content.unreachable, line.size() - QString::fromStdString(folder.path).size());
    auto* remove = row->setButton(QStringLiteral("Entfernen"));
    connect(remove, &QPushButton::clicked, this,
            [this, id = content.id] { library_.localFolders().removeLocalFolder(id); });
    // Counting up from 0 keeps the model's order and leaves the add button below the rows.
    folders_->rows()->insertWidget(position++, row);
    folderRows_.push_back(row);
  }
  updateGeometry();
  Q_EMIT contentChanged();
}

}  // namespace pelvaro
