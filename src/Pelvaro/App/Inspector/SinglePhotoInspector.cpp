/*
 * Shows one photo as a lasting preview above a body of sections that rebuild() discards and
 * creates again from the state held here. Details, picture and file data are requested separately
 * and may arrive in any order; each answer stores its part and leads to a rebuild. Buttons do not
 * touch the widgets they belong to: they call the models, whose change counts start a new read of
 * the details. Answers about the photo check a QPointer in case the inspector is gone, while the
 * place lookup holds a bare pointer and is cancelled in the destructor.
 */
#include "Pelvaro/App/Inspector/SinglePhotoInspector.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Pelvaro/App/Inspector/FacePreview.h"
#include "Pelvaro/App/Inspector/InspectorBlocks.h"
#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/App/QtText.h"
#include "Pelvaro/App/SymbolIcons.h"
#include "Pelvaro/App/Timeline/ThumbnailCell.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "Platform/LocalTime.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

// The colour comes from a palette role rather than a fixed value, so it follows the palette in
// use.
QLabel* secondary(const QString& value, QWidget* parent) {
  auto* label = new QLabel(value, parent);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// A button that reads like a link.
QPushButton* linkButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("text-align: left; padding: 0; color: palette(link);"));
  return button;
}

// The button shows an icon without text, so the help text also serves as its name for screen
// readers.
QToolButton* symbolButton(const std::string& symbol, const QString& help, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(symbolIcon(symbol));
  button->setToolTip(help);
  button->setAccessibleName(help);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

SinglePhotoInspector::SinglePhotoInspector(std::int64_t id, InspectorContext context, QWidget* parent)
    : QWidget(parent), id_(id), context_(std::move(context)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content is resized to the width of the view and cannot be scrolled sideways, so long texts
  // in the sections have to wrap or be shortened.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  layout_ = new QVBoxLayout(content);
  layout_->setContentsMargins(14, 14, 14, 14);
  layout_->setSpacing(16);
  preview_ = new FacePreview([this](std::int64_t face) { editFace(face); }, content);
  // The preview keeps index 0 and the stretch stays last. rebuild() relies on this when it inserts
  // the body at index 1.
  layout_->addWidget(preview_);
  layout_->addStretch(1);
  scroll->setWidget(content);

  auto* organizing = new ModelBridge(context_.organizing, this);
  auto* recognition = new ModelBridge(context_.recognition, this);
  auto* sidebar = new ModelBridge(context_.sidebar, this);
  // A change in either model can alter what is stored about the photo, so the details are read
  // again. A change of the sidebar's albums affects just the menus, and a rebuild from the details
  // already held is enough.
  organizing->on(Organizing::Property::changeCount, this, &SinglePhotoInspector::loadDetails);
  recognition->on(FaceRecognition::Property::changeCount, this, &SinglePhotoInspector::loadDetails);
  // The add menus offer the albums as the sidebar lists them now.
  sidebar->on(SidebarModel::Property::albums, this, &SinglePhotoInspector::rebuild);

  loadDetails();
  loadImage();
  // The timer is bound to this object and is dropped with it. If the selection moves on before the
  // delay has passed, the file of this photo is not read at all.
  QTimer::singleShot(context_.fileDelay, this, &SinglePhotoInspector::loadFile);
}

SinglePhotoInspector::~SinglePhotoInspector() {
  // The lookup's callback captures this without a QPointer, so a pending one has to be cancelled
  // before the object goes.
  if (placeLookup_) context_.placeNames.cancel(*placeLookup_);
}

// Delivers the picture and, once face detection has answered, starts another read of the details
// so that its faces can appear. A missing image becomes an empty QImage, and the loading state
// ends in that case too.
void SinglePhotoInspector::loadImage() {
  context_.images.detectFaces(id_, [self = QPointer(this)](PhotoImages::Image image) {
    if (!self) return;
    self->image_ = image ? drawablePicture(*image) : QImage();
    self->isLoadingImage_ = false;
    self->preview_->setImage(self->image_);
    self->preview_->setLoading(false);
    self->loadDetails();
    // Setting this value switches on the rotation check in showDetails. If no details have arrived
    // yet it becomes 0; details that then report 90 make showDetails fetch the picture again.
    self->shownRotation_ = self->details_ ? self->details_->asset.rotation : 0;
    // Does not wait for the read started above: with details at hand and no faces in them, the
    // persons section changes at once from searching to none found.
    self->rebuild();
  });
}

// An empty answer counts as an answer: the loading note disappears, and the sections are built
// without file data.
void SinglePhotoInspector::loadFile() {
  context_.images.fileInfo(id_, [self = QPointer(this)](std::optional<PhotoFileInfo> info) {
    if (!self) return;
    self->fileInfo_ = std::move(info);
    self->isLoadingFile_ = false;
    self->rebuild();
    log::info("App", std::string("Inspektor: Dateidaten ") + (self->fileInfo_ ? "gelesen" : "fehlen"));
  });
}

void SinglePhotoInspector::loadDetails() {
  // Each read remembers its own number. If reads 4 and 5 are under way, answer 4 finds the counter
  // at 5 and is ignored, whether it comes before or after answer 5.
  const auto read = ++detailsRead_;
  context_.images.details(id_, [self = QPointer(this), read](std::optional<PhotoDetails> photo) {
    // An answer overtaken by a newer read is dropped: the photo changed since.
    if (self && read == self->detailsRead_) self->showDetails(std::move(photo));
  });
}

void SinglePhotoInspector::showDetails(std::optional<PhotoDetails> photo) {
  // A failed read shows the preview alone, like a photo that is gone.
  details_.reset();
  if (photo) {
    details_ = std::move(photo->details);
    // An answer without a library value leaves the one from an earlier read in place, whereas the
    // details are replaced every time.
    if (photo->photoLibrary) photoLibrary_ = std::move(photo->photoLibrary);
  }
  // shownRotation_ is unset until the first picture has arrived, so the initial load is not
  // requested twice. It takes the new value before the request goes out: the answer reads the
  // details again, and that read must find no difference. A turn from 0 to 90 thus asks for one
  // picture instead of going round in circles.
  if (shownRotation_ && details_ && details_->asset.rotation != *shownRotation_) {
    // The old picture stays until the turned one arrives.
    shownRotation_ = details_->asset.rotation;
    context_.images.detectFaces(id_, [self = QPointer(this)](PhotoImages::Image image) {
      if (!self) return;
      self->image_ = image ? drawablePicture(*image) : QImage();
      self->preview_->setImage(self->image_);
      self->loadDetails();
    });
  }
  rebuild();
}

// Opens the name editor for a face from the preview or from the persons list. An id that is not
// among the current details is ignored, since a click can refer to a face that a newer read no
// longer has.
void SinglePhotoInspector::editFace(std::int64_t faceID) {
  if (!details_) return;
  const auto tag = std::find_if(details_->faces.begin(), details_->faces.end(),
                                [&](const FaceTag& face) { return face.id == faceID; });
  if (tag == details_->faces.end()) return;
  // Has to come before the assignment below, because closeEditor() also resets editingFace_.
  closeEditor();
  editingFace_ = faceID;
  std::vector<std::string> names;
  for (const auto& person : context_.sidebar.persons()) names.push_back(person.name);
  auto& organizing = context_.organizing;
  // A name given by the editor is stored for the face; an empty optional removes the name it has.
  // The parent is this inspector and not the body, so an open editor outlives a rebuild.
  auto* editor = new NameEditor(
      tag->personName, std::move(names),
      [this, faceID, &organizing](std::optional<std::string> name) {
        // The editor closes first: the edit reloads this view.
        closeEditor();
        if (name)
          organizing.nameFace(faceID, *name);
        else
          organizing.removeFaceName(faceID);
      },
      this);
  editor->setWindowFlags(Qt::Popup);
  // Deletion on close is left to the event loop, so the callback above can close the editor and
  // still finish its own work.
  editor->setAttribute(Qt::WA_DeleteOnClose);
  // A popup can also be closed by a click outside it, without closeEditor(), and this clears the
  // id in that case. The comparison matters when another face is opened meanwhile: if the editor
  // of face 5 is destroyed after face 8 was chosen, the 8 stays.
  QObject::connect(editor, &QObject::destroyed, this, [this, faceID] {
    if (editingFace_ == faceID) editingFace_.reset();
  });
  // The popup is a window of its own and needs screen coordinates. With a face box it goes below
  // the box, starting 120 pixels left of its centre: a centre at x = 300 gives 180 within the
  // preview. Without a box it goes below the face's row, found by an object name such as "face:7".
  // If there is no such row either, the inspector's top left corner is used.
  QPoint anchor;
  if (tag->hasBox()) {
    const auto box = preview_->boxRect(*tag);
    anchor = preview_->mapToGlobal(QPoint(static_cast<int>(box.center().x()) - 120, static_cast<int>(box.bottom())));
  } else if (auto* row = findChild<QWidget*>(QStringLiteral("face:%1").arg(faceID))) {
    anchor = row->mapToGlobal(QPoint(0, row->height()));
  } else {
    anchor = mapToGlobal(QPoint(0, 0));
  }
  editor->move(anchor);
  editor_ = editor;
  editor->show();
  editor->field().setFocus();
}

// May be called with no editor open; then it just resets editingFace_. The pointer is cleared
// before close(), so code that runs during closing already finds no editor.
void SinglePhotoInspector::closeEditor() {
  if (editor_) {
    auto* editor = editor_.data();
    editor_ = nullptr;
    editor->close();
  }
  editingFace_.reset();
}

void SinglePhotoInspector::rebuild() {
  // The preview lies outside the body and gets its faces here on each rebuild, an empty list when
  // there are no details.
  preview_->setFaces(details_ ? details_->faces : std::vector<FaceTag>{});
  // An open editor survives a rebuild as long as its face is still in the details. Once the face
  // is gone, a name could no longer be assigned to it, and the editor closes.
  if (editingFace_ && details_ &&
      std::none_of(details_->faces.begin(), details_->faces.end(),
                   [&](const FaceTag& face) { return face.id == *editingFace_; }))
    closeEditor();
  if (body_) {
    // Rebuilds also come from clicks inside the old body: it goes once they
    // are done, and is out of the view's tree at once.
    layout_->removeWidget(body_);
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
    body_ = nullptr;
  }
  // The section builders called below, and lookUpPlace, dereference details_ without a check, so
  // nothing past this point may run without it.
  if (!details_) return;
  body_ = new QWidget(layout_->parentWidget());
  auto* body = new QVBoxLayout(body_);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(16);

  auto* persons = new InspectorSection(QStringLiteral("Personen"), body_);
  persons->addContent(personsSection());
  body->addWidget(persons);
  body->addWidget(albumSection(AlbumKind::category));
  body->addWidget(albumSection(AlbumKind::gallery));

  const auto locale = displayLocale();
  const inspector::DateStyle dates{locale, currentTimeZoneID()};
  // Gives the conditional below something to refer to while there is no file data, so that the
  // code after it deals with one optional that may be empty.
  const std::optional<ImageMetadata> none;
  const auto& metadata = fileInfo_ ? fileInfo_->metadata : none;
  const auto position = inspector::photoPosition(details_->asset, photoLibrary_, metadata);
  body->addWidget(rowsSection(QStringLiteral("Aufnahme"),
                              inspector::captureRows(details_->asset, metadata, position, dates, context_.mapsHost)));
  body->addWidget(
      rowsSection(QStringLiteral("Datei"), inspector::fileRows(*details_, photoLibrary_, fileInfo_, dates)));
  // The tests here and below must turn down empty metadata, because the row builders are handed
  // the dereferenced value.
  if (inspector::showsCamera(metadata))
    body->addWidget(rowsSection(QStringLiteral("Kamera"), inspector::cameraRows(*metadata, locale)));
  if (inspector::showsDescription(metadata))
    body->addWidget(rowsSection(QStringLiteral("Beschreibung"), inspector::descriptionRows(*metadata)));
  if (isLoadingFile_) {
    auto* note = new QWidget(body_);
    note->setObjectName(QStringLiteral("fileLoadingNote"));
    auto* row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* spinner = new QProgressBar(note);
    // A range from 0 to 0 turns the bar into a busy indicator without a known end.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(14, 14);
    row->addWidget(spinner);
    row->addWidget(secondary(QString::fromUtf8("Kameradaten werden gelesen \u2026"), note));
    row->addStretch(1);
    body->addWidget(note);
  }
  if (!details_->copies.empty()) {
    auto* copies = new InspectorSection(QStringLiteral("Auch hier abgelegt"), body_);
    for (const auto& copy : details_->copies) {
      const auto row = inspector::copyRow(copy);
      auto* line = new QWidget(copies);
      auto* layout = new QHBoxLayout(line);
      layout->setContentsMargins(0, 0, 0, 0);
      auto* icon = new QLabel(line);
      icon->setPixmap(symbolIcon(row.symbol).pixmap(16, 16));
      auto* label = new QLabel(line);
      label->setObjectName(QStringLiteral("copy"));
      label->setWordWrap(true);
      // Two lines at most, shortened in the middle so that both ends of a path show.
      label->setText(label->fontMetrics().elidedText(qtText(row.text), Qt::ElideMiddle, 2 * 260));
      // The visible text is cut to 520 pixels, twice 260, so the full text is kept for screen
      // readers.
      label->setAccessibleName(qtText(row.text));
      line->setToolTip(qtText(row.help));
      layout->addWidget(icon, 0, Qt::AlignTop);
      layout->addWidget(label, 1);
      copies->addContent(line);
    }
    auto* note = secondary(qtText(inspector::copiesNote(details_->asset)), copies);
    note->setWordWrap(true);
    copies->addContent(note);
    body->addWidget(copies);
  }
  body->addWidget(actions());
  // Index 1 lies between the preview and the stretch that pushes everything to the top.
  layout_->insertWidget(1, body_);
  // Comes last because it may call rebuild() again, which replaces the body just inserted. The
  // nested run ends quickly: the place key is stored by then, so lookUpPlace returns at its
  // comparison.
  lookUpPlace();
}

// Lays the rows out in two columns, labels on the left and values on the right. A row without a
// link becomes selectable text; one with a link becomes a clickable cell that also carries the
// place name.
QWidget* SinglePhotoInspector::rowsSection(const QString& title, const std::vector<inspector::InfoRow>& rows) {
  auto* section = new InspectorSection(title, body_);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  grid->setColumnStretch(1, 1);
  int line = 0;
  for (const auto& row : rows) {
    auto* label = secondary(qtText(row.label), section);
    grid->addWidget(label, line, 0, Qt::AlignLeft | Qt::AlignTop);
    QWidget* value = nullptr;
    if (row.link.empty()) {
      auto* plain = new QLabel(qtText(row.value), section);
      plain->setWordWrap(true);
      plain->setTextInteractionFlags(Qt::TextSelectableByMouse);
      value = plain;
    } else {
      auto* cell = new QWidget(section);
      auto* lines = new QVBoxLayout(cell);
      lines->setContentsMargins(0, 0, 0, 0);
      lines->setSpacing(2);
      // The name is absent until the lookup has answered. The rebuild that follows the answer then
      // puts it above the link.
      if (placeName_) {
        auto* place = new QLabel(qtText(*placeName_), cell);
        place->setObjectName(QStringLiteral("placeName"));
        place->setWordWrap(true);
        place->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(place);
      }
      auto* link = linkButton(qtText(row.value), cell);
      link->setObjectName(QStringLiteral("mapLink"));
      link->setToolTip(qtText(row.link));
      // The address is copied into the handler, since the rows are a temporary that is gone long
      // before a click.
      QObject::connect(link, &QPushButton::clicked, this, [this, url = row.link] {
        if (context_.openURL) context_.openURL(url);
      });
      lines->addWidget(link);
      value = cell;
    }
    // Both forms of the value get a name made of title and label: title "Datei" with a label "X"
    // gives "Datei/X".
    value->setObjectName(title + QLatin1Char('/') + qtText(row.label));
    grid->addWidget(value, line, 1);
    ++line;
  }
  section->addContent(grid);
  return section;
}

// Keeps the place name in step with the photo's position. It derives the position from the same
// three sources as rebuild(), so that the name belongs to the position shown there.
void SinglePhotoInspector::lookUpPlace() {
  const std::optional<ImageMetadata> none;
  const auto position =
      inspector::photoPosition(details_->asset, photoLibrary_, fileInfo_ ? fileInfo_->metadata : none);
  // The two coordinates joined by a comma identify a position; an empty key means there is no
  // place to show.
  const auto key = inspector::showsPlace(position) ? inspector::shortestDecimal(*position.latitude) + "," +
                                                         inspector::shortestDecimal(*position.longitude)
                                                   : std::string();
  // Every rebuild with details ends up here, and most leave the position alone. Without this
  // comparison each of them would start another lookup, and the rebuild after an answer would
  // never come to rest.
  if (key == placeKey_) return;
  placeKey_ = key;
  auto& places = context_.placeNames;
  // An answer for the old position is dropped, and its name does not stay
  // beside the new position.
  if (placeLookup_) places.cancel(*placeLookup_);
  placeLookup_.reset();
  // Remembered because the body has just been built with the old name in it. Only then is the
  // rebuild at the end needed.
  const bool hadName = placeName_.has_value();
  placeName_.reset();
  if (!key.empty())
    placeLookup_ = places.lookUp(*position.latitude, *position.longitude, [this](std::vector<Placemark> placemarks) {
      // The lookup is finished, so its handle is dropped and neither the destructor nor a later
      // position tries to cancel it. Without a name there is nothing to redraw, as the body was
      // built without one.
      placeLookup_.reset();
      placeName_ = inspector::placeName(placemarks);
      if (placeName_) rebuild();
    });
  if (hadName) rebuild();
}

QWidget* SinglePhotoInspector::personsSection() {
  auto* box = new QWidget(body_);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  const auto& faces = details_->faces;
  // An empty list has two meanings: while the picture is still loading the search is not over, and
  // only afterwards does it mean that no faces were found.
  if (faces.empty())
    layout->addWidget(secondary(isLoadingImage_ ? QString::fromUtf8("Gesichter werden gesucht \u2026")
                                                : QStringLiteral("Keine Gesichter gefunden."),
                                box));
  // The handlers below refer to the member context_. Their connections have this inspector as
  // receiver and end with it, so they do not run after that member is gone.
  auto& context = context_;
  for (const auto& tag : faces) {
    auto* row = new QWidget(box);
    row->setObjectName(QStringLiteral("face:%1").arg(tag.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(symbolIcon(tag.hasBox() ? "person.crop.square" : "person").pixmap(16, 16, QIcon::Disabled));
    line->addWidget(icon);
    auto* name = linkButton(qtText(inspector::faceName(tag, true)), row);
    name->setObjectName(QStringLiteral("faceName"));
    // Of two colour declarations in a style sheet the later one wins, so appending this one
    // replaces the link colour for faces without a name.
    if (!tag.personName) name->setStyleSheet(name->styleSheet() + QStringLiteral("color: palette(mid);"));
    QObject::connect(name, &QPushButton::clicked, this, [this, id = tag.id] { editFace(id); });
    line->addWidget(name);
    line->addStretch(1);
    // A suggestion gets a yes and a no button, a settled name gets one to remove it, and a face
    // without a name gets neither. isSuggested must imply that both name and person id are set, as
    // both are dereferenced here.
    if (inspector::isSuggested(tag)) {
      auto* yes = symbolButton("checkmark.circle.fill", qtText("Ja, das ist " + *tag.personName), row);
      auto* no = symbolButton("xmark.circle.fill", qtText("Nein, das ist nicht " + *tag.personName), row);
      QObject::connect(yes, &QToolButton::clicked, this, [&context, face = tag.id, person = *tag.personID] {
        context.recognition.confirmSuggestions({face}, person);
      });
      QObject::connect(no, &QToolButton::clicked, this, [&context, face = tag.id, person = *tag.personID] {
        context.recognition.rejectSuggestions({face}, person);
      });
      line->addWidget(yes);
      line->addWidget(no);
    } else if (tag.personName) {
      auto* remove = symbolButton("xmark.circle.fill", QStringLiteral("Namen entfernen"), row);
      QObject::connect(remove, &QToolButton::clicked, this,
                       [&context, face = tag.id] { context.organizing.removeFaceName(face); });
      line->addWidget(remove);
    }
    layout->addWidget(row);
  }
  auto* add = linkButton(QString::fromUtf8("Person hinzuf\u00fcgen \u2026"), box);
  add->setObjectName(QStringLiteral("addPerson"));
  add->setToolTip(
      QStringLiteral("F\u00fcr Personen, deren Gesicht Pelvaro nicht gefunden hat, etwa im Profil oder von hinten"));
  // The handler given to the prompt captures the photo's id by value and not this inspector, so
  // the name goes to the photo for which the prompt was opened, even if another is selected by
  // then.
  QObject::connect(add, &QPushButton::clicked, this, [this] {
    if (!context_.prompt) return;
    context_.prompt(NamePrompt::make(
        "Wer ist noch auf dem Foto?", "Hinzuf\u00fcgen", "",
        [&organizing = context_.organizing, id = id_](const std::string& name) { organizing.addPerson(name, id); }));
  });
  layout->addWidget(add);
  return box;
}

QWidget* SinglePhotoInspector::albumSection(AlbumKind kind) {
  const bool categories = kind == AlbumKind::category;
  auto* section = new InspectorSection(categories ? QStringLiteral("Kategorien") : QStringLiteral("Galerien"), body_);
  auto* flowBox = new QWidget(section);
  auto* flow = new FlowLayout(flowBox, 6);
  auto& organizing = context_.organizing;
  const auto held = inspector::albumsOfKind(details_->albums, kind);
  for (const auto& album : held) {
    auto* chip = new QFrame(flowBox);
    chip->setObjectName(QStringLiteral("chip"));
    // The "#chip" selector limits the style to the frame itself; without it, the label and button
    // inside would take on the background and rounded corners too.
    chip->setStyleSheet(QStringLiteral("#chip { background: palette(midlight); border-radius: 10px; }"));
    auto* line = new QHBoxLayout(chip);
    line->setContentsMargins(8, 3, 8, 3);
    line->setSpacing(4);
    auto* icon = new QLabel(chip);
    icon->setPixmap(symbolIcon(categories ? "tag" : "rectangle.stack").pixmap(12, 12));
    line->addWidget(icon);
    auto* name = new QLabel(qtText(album.name), chip);
    name->setObjectName(QStringLiteral("chipName"));
    line->addWidget(name);
    auto* remove = symbolButton("xmark", qtText("Aus \u201e" + album.name + "\u201c entfernen"), chip);
    remove->setIconSize(QSize(10, 10));
    // The chip is not removed here. It disappears when the change in the model has led to new
    // details and a rebuild.
    QObject::connect(remove, &QToolButton::clicked, this,
                     [&organizing, id = id_, album = album.id] { organizing.removeFromAlbum({id}, album); });
    line->addWidget(remove);
    flow->addWidget(chip);
  }
  auto* add = new QToolButton(flowBox);
  add->setObjectName(QStringLiteral("addAlbum"));
  add->setText(QString::fromUtf8("Hinzuf\u00fcgen"));
  add->setIcon(symbolIcon("plus"));
  add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  add->setAutoRaise(true);
  // The button has no action of its own, so a plain click opens the menu at once.
  add->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(add);
  // This menu is filled while the section is built, not as it opens, which is why a change of the
  // sidebar's albums has to trigger a rebuild.
  const auto all = categories ? organizing.categories() : organizing.galleries();
  for (const auto& album : inspector::albumCandidates(all, held, kind))
    QObject::connect(menu->addAction(qtText(album.name)), &QAction::triggered, this,
                     [&organizing, id = id_, album = album.id] { organizing.addToAlbum({id}, album); });
  menu->addSeparator();
  QObject::connect(menu->addAction(categories ? QString::fromUtf8("Neue Kategorie \u2026")
                                              : QString::fromUtf8("Neue Galerie \u2026")),
                   &QAction::triggered, this, [this, kind] { newAlbum(kind); });
  add->setMenu(menu);
  flow->addWidget(add);
  section->addContent(flowBox);
  return section;
}

void SinglePhotoInspector::newAlbum(AlbumKind kind) {
  // Without a prompt callback the menu entry has no effect. Otherwise the new album is created
  // with this one photo in it.
  if (!context_.prompt) return;
  context_.prompt(NamePrompt::make(kind == AlbumKind::category ? "Neue Kategorie" : "Neue Galerie", "Anlegen", "",
                                   [&organizing = context_.organizing, kind, id = id_](const std::string& name) {
                                     organizing.createAlbum(name, kind, {id});
                                   }));
}

QWidget* SinglePhotoInspector::actions() {
  auto* row = new QWidget(body_);
  row->setObjectName(QStringLiteral("actions"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  auto& context = context_;
  auto* open = new QPushButton(QString::fromUtf8("Original \u00f6ffnen"), row);
  QObject::connect(open, &QPushButton::clicked, this, [&context, id = id_] { context.originals.openOriginal(id); });
  line->addWidget(open);
  const auto& asset = details_->asset;
  // The link needs a Dropbox source, a known path and an address that could be formed; if one is
  // missing, the button is left out. The address is built from the parent path rather than from
  // the photo's own path.
  if (details_->sourceKind == SourceKind::dropbox && asset.path)
    if (const auto url = inspector::dropboxWebURL(context_.dropboxHost, inspector::parentPath(*asset.path))) {
      auto* link = linkButton(QStringLiteral("In Dropbox zeigen"), row);
      link->setObjectName(QStringLiteral("dropboxLink"));
      link->setToolTip(qtText(*url));
      QObject::connect(link, &QPushButton::clicked, this, [this, url = *url] {
        if (context_.openURL) context_.openURL(url);
      });
      line->addWidget(link);
    }
  line->addStretch(1);
  auto* left = symbolButton("rotate.left", QStringLiteral("Nach links drehen"), row);
  auto* right = symbolButton("rotate.right", QStringLiteral("Nach rechts drehen"), row);
  // The buttons just request a quarter turn, -90 or 90. The preview follows once a read of the
  // details reports a rotation other than shownRotation_.
  QObject::connect(left, &QToolButton::clicked, this, [&context, id = id_] { context.images.rotate({id}, -90); });
  QObject::connect(right, &QToolButton::clicked, this, [&context, id = id_] { context.images.rotate({id}, 90); });
  line->addWidget(left);
  line->addWidget(right);
  auto* hide = new QPushButton(asset.hidden ? QStringLiteral("Einblenden") : QStringLiteral("Ausblenden"), row);
  hide->setObjectName(QStringLiteral("hide"));
  // The state is captured when the button is built, together with its label, so a click does what
  // the label says: for a visible photo hidden is false, and setHidden receives true.
  QObject::connect(hide, &QPushButton::clicked, this,
                   [&context, id = id_, hidden = asset.hidden] { context.organizing.setHidden(!hidden, {id}); });
  line->addWidget(hide);
  return row;
}

}  // namespace pelvaro
