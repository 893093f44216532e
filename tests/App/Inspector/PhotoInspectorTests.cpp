/*
 * Drives the inspector widgets against a real library model, with a mock server in place of the
 * geocoding service. Tests put photos, persons and albums into the index, select photos, click the
 * actual buttons and then look up child widgets by object name or read the index again. Model work
 * runs partly off the main thread, so a result may be checked only after settle() has pumped the
 * model's executor, its clock and Qt's events until the expected state holds. Name prompts and
 * opened addresses end up in lists of the fixture instead of a dialog or a browser.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "LibraryFixture.h"
#include "MockHttpServer.h"
#include "OrganizingWrites.h"
#include "Pelvaro/App/Inspector/FacePreview.h"
#include "Pelvaro/App/Inspector/InspectorBlocks.h"
#include "Pelvaro/App/Inspector/PhotoInspector.h"
#include "Pelvaro/App/Inspector/SinglePhotoInspector.h"
#include "Pelvaro/App/LibraryViews.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "Pelvaro/Model/TimelineSelection.h"
#include "Platform/Http/NominatimGeocoder.h"
#include "Platform/LocalTime.h"
#include "SharedFixtures.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::MockResponse;
using testing::RecordedRequest;

class PhotoInspectorTests : public testing::LibraryFixture {
 protected:
  // The factory refers to server_ and client_, which are declared further down. They are already
  // constructed when this body runs, and opening the library here means the environment has to be
  // complete by then.
  PhotoInspectorTests() {
    auto env = environment();
    env.makeGeocoder = [this] {
      return std::make_shared<NominatimGeocoder>(
          NominatimGeocoder::Options{server_.url("/nominatim"), std::nullopt, 0ms}, client_);
    };
    openLibrary(std::move(env));
  }

  // The callbacks keep a pointer to the fixture, so an inspector built from this context must not
  // outlive the test. The made-up hosts show up in the expected links, and a zero file delay
  // spares the tests the wait before a file is read.
  InspectorContext context() {
    auto context = inspectorContext(*library_, [this](NamePrompt prompt) { prompts_.push_back(std::move(prompt)); });
    context.openURL = [this](const std::string& url) { opened_.push_back(url); };
    context.mapsHost = "https://maps.example";
    context.dropboxHost = "https://dropbox.example";
    context.fileDelay = 0ms;
    return context;
  }

  // Runs the model's main thread and Qt's events until `done` holds. It polls:
  // waiting for the model's next task alone would sleep through a Qt timer that
  // is due while no task is queued. The model's clock keeps pace with the real
  // one, so that its periodic work does not come round while a file is read.
  bool settle(const std::function<bool()>& done) {
    // The condition is tested after a full round of tasks, clock and events, so even one that
    // already holds gets a round first. After 30 seconds the result is false, and callers must
    // assert on it.
    auto last = std::chrono::steady_clock::now();
    const auto deadline = last + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      executor_.runPending();
      const auto now = std::chrono::steady_clock::now();
      scheduler_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
      last = now;
      QApplication::processEvents();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Object names have the form section/label. A missing label gives a text of its own, so a
  // comparison fails with a readable message instead of dereferencing null.
  static QString value(QWidget& inspector, const QString& name) {
    if (auto* label = inspector.findChild<QLabel*>(name)) return label->text();
    return QStringLiteral("(fehlt)");
  }

  static QStringList labelTexts(QWidget& widget) {
    QStringList texts;
    for (auto* label : widget.findChildren<QLabel*>()) texts << label->text();
    return texts;
  }

  // Returns the id of the new row. A copy refers to its primary photo by id, so the primary has to
  // be inserted first.
  std::int64_t addPhoto(std::int64_t source, const std::string& path, std::int64_t capturedMs,
                        std::optional<std::int64_t> duplicateOf = std::nullopt) {
    auto asset = Asset::make(source, path, path, dateFromMilliseconds(capturedMs));
    asset.duplicateOf = duplicateOf;
    return build().insert(std::move(asset));
  }

  testing::MockHttpServer server_;
  std::shared_ptr<HttpClient> client_ = std::make_shared<HttpClient>();
  std::vector<NamePrompt> prompts_;
  std::vector<std::string> opened_;
};

TEST_F(PhotoInspectorTests, AFixturePhotoWithItsRowsAndPlaceAndALateAnswerForAnOldPosition) {
  PELVARO_NEEDS_SHARED_FIXTURES();
  server_.route("GET", "/nominatim/reverse", [](const RecordedRequest& request) {
    // The photo's own position answers late; by then it has moved.
    if (request.target.find("lat=36.448333") != std::string::npos) {
      auto late = MockResponse::json(200, R"({"name": "Alt", "address": {"country": "Vereinigte Staaten"}})");
      // Long enough for the test to move the photo while this answer is still under way.
      late.delay = 400ms;
      return late;
    }
    return MockResponse::json(200, R"({"name": "Furnace Creek", "address": {"village": "Death Valley",
                                        "country": "Vereinigte Staaten"}})");
  });
  library_->start();
  library_->localFolders().addLocalFolder(testing::sharedFixturesDirectory() / "photos");
  std::optional<std::int64_t> id;
  // Waits for the sync to come to rest and for the header's position to reach the index. The extra
  // second per round pushes the model's timers forward faster than real time. The id is set only
  // with a latitude present, because the place lookup below depends on it.
  ASSERT_TRUE(settle([&] {
    scheduler_.advance(1s);
    if (library_->syncs().runningSyncCount() != 0) return false;
    const auto asset = testing::permitted(library_->index())->database().read([](Connection& c) {
      return c.fetchOne<Asset>("SELECT * FROM assets WHERE path = 'FurnaceCreekInn.jpg'", {});
    });
    if (asset && asset->latitude) id = asset->id;
    return id.has_value();
  }));

  auto slowFile = context();
  slowFile.fileDelay = 1s;  // the details arrive well before the file's
  PhotoInspector inspector(std::move(slowFile));
  inspector.resize(320, 900);
  inspector.show();
  EXPECT_TRUE(inspector.showsHint());
  inspector.setSelection({*id});
  auto* single = inspector.single();
  ASSERT_NE(single, nullptr);
  // Loading has begun by the time setSelection returns, so this holds before any event is
  // processed.
  EXPECT_TRUE(single->isLoadingFile());
  // Details and file arrive separately. Stopping between the two is what makes the loading note
  // observable; waiting for both at once would miss it.
  ASSERT_TRUE(settle([&] { return single->details().has_value(); }));
  EXPECT_NE(single->findChild<QWidget*>("fileLoadingNote"), nullptr);
  ASSERT_TRUE(settle([&] { return !single->isLoadingFile() && !single->isLoadingImage() && single->details(); }));
  EXPECT_EQ(single->findChild<QWidget*>("fileLoadingNote"), nullptr);
  EXPECT_FALSE(single->image().isNull());

  EXPECT_EQ(value(*single, "Aufnahme/Kamerazeit"), "08.05.2008, 09:54:28 (Ortszeit der Kamera)");
  EXPECT_EQ(value(*single, QString::fromUtf8("Aufnahme/H\u00f6he")), "-14 m");
  EXPECT_EQ(value(*single, "Datei/Quelle"), "photos");
  EXPECT_EQ(value(*single, "Datei/Name"), "FurnaceCreekInn.jpg");
  EXPECT_EQ(value(*single, "Datei/Format"), "JPEG");
  // 400 times 300 is 120,000 pixels, which rounds to 0.1 MP.
  EXPECT_EQ(value(*single, "Datei/Abmessungen"), QString::fromUtf8("400 \u00d7 300 Pixel (0.1 MP)"));
  EXPECT_EQ(value(*single, "Kamera/Kamera"), "Canon PowerShot S5 IS");
  EXPECT_EQ(value(*single, "Kamera/Belichtung"), "1/1000 s");
  EXPECT_EQ(value(*single, "Kamera/ISO"), "80");
  // A section without content is not built at all, so its absence is tested rather than its
  // visibility.
  EXPECT_EQ(single->findChild<InspectorSection*>("Beschreibung"), nullptr);
  EXPECT_EQ(single->findChild<InspectorSection*>("Auch hier abgelegt"), nullptr);
  auto* link = single->findChild<QPushButton*>("mapLink");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->text(), "36.44833, -116.85500");
  link->click();
  EXPECT_THAT(opened_, ElementsAre("https://maps.example/?ll=36.44833333333333,-116.85499999999999&q=Foto"));

  // The position changes before the slow answer for the old one is in: that
  // answer never shows.
  testing::permitted(library_->index())->database().write([&](Connection& c) {
    // The new latitude no longer contains the text that the route above looks for, so its answer
    // comes without delay.
    c.execute("UPDATE assets SET latitude = 36.5 WHERE id = ?", {*id});
  });
  // The row was changed directly in the database, behind the model's back. Without this call the
  // inspector would have no reason to read the details again.
  library_->organizing().noteChange();
  ASSERT_TRUE(settle([&] { return single->details()->asset.latitude == 36.5; }));
  ASSERT_TRUE(settle([&] { return single->placeName().has_value(); }));
  EXPECT_EQ(single->placeName(), "Furnace Creek, Death Valley, Vereinigte Staaten");
  // Once no lookup is running, the slow answer has arrived as well. Without this wait the two
  // checks below could pass simply because it was still on its way.
  ASSERT_TRUE(settle([&] { return library_->placeNames().running() == 0; }));
  EXPECT_EQ(single->placeName(), "Furnace Creek, Death Valley, Vereinigte Staaten");
  EXPECT_EQ(value(*single, "placeName"), "Furnace Creek, Death Valley, Vereinigte Staaten");

  // Turning the photo brings the turned picture, the old one staying meanwhile.
  ASSERT_EQ(single->image().size(), QSize(400, 300));
  // The button is found by its tooltip. Right after the click the image must not be empty: the old
  // picture stays until the turned one is ready.
  for (auto* button : single->findChildren<QToolButton*>())
    if (button->toolTip() == "Nach rechts drehen") button->click();
  EXPECT_FALSE(single->image().isNull());
  // A quarter turn swaps width and height. The index keeps it as an angle of 90.
  ASSERT_TRUE(settle([&] { return single->image().size() == QSize(300, 400); }));
  EXPECT_EQ(testing::permitted(library_->index())->asset(*id)->rotation, 90);

  // Another photo gets a new inspector, which starts from nothing again.
  inspector.setSelection({*id + 1});
  ASSERT_NE(inspector.single(), nullptr);
  EXPECT_TRUE(inspector.single()->isLoadingFile());
  EXPECT_FALSE(inspector.single()->placeName());
}

TEST_F(PhotoInspectorTests, CopiesAcrossTwoSourcesPersonsAlbumsAndActions) {
  std::int64_t primary = 0;
  std::int64_t copy = 0;
  const auto folder = build().source();
  const auto annasDropbox = build().source(SourceKind::dropbox, "Anna");
  // Both entries have the same capture time, but it is the last argument of the second one that
  // links them as copies.
  primary = addPhoto(folder, "2023/Strand.jpg", 1'700'000'000'000);
  copy = addPhoto(annasDropbox, "/Reisen/Strand Nord/Strand.jpg", 1'700'000'000'000, primary);
  auto& organizing = library_->organizing();
  const auto reisen = testing::createdAlbum(executor_, organizing, "Reisen", AlbumKind::category, {primary});
  testing::createdAlbum(executor_, organizing, "Meer", AlbumKind::category);
  ASSERT_TRUE(reisen);
  organizing.addPerson("Anna", primary);
  // Finishes the queued writes before the library starts, so that the album and the person are in
  // the index when it is first read.
  testing::finishWrites(executor_, organizing);
  library_->start();
  // The menu of further categories is checked below, so both categories have to be loaded before
  // the inspector is built.
  ASSERT_TRUE(settle([&] { return library_->organizing().categories().size() == 2; }));

  PhotoInspector inspector(context());
  inspector.resize(320, 900);
  inspector.show();
  inspector.setSelection({primary});
  auto* single = inspector.single();
  ASSERT_TRUE(settle([&] { return !single->isLoadingFile() && !single->isLoadingImage() && single->details(); }));
  // Without a connector neither picture nor file details: the index alone.
  EXPECT_TRUE(single->image().isNull());
  EXPECT_EQ(value(*single, "Datei/Quelle"), "Bilder");
  EXPECT_EQ(value(*single, "Datei/Ablageort"), "Bilder/2023");
  EXPECT_EQ(single->findChild<QLabel*>("Datei/Name"), nullptr);
  EXPECT_EQ(single->findChild<InspectorSection*>("Kamera"), nullptr);
  // The expected text is formatted with the machine's own locale and time zone, as the inspector
  // does, so the test passes under any settings.
  EXPECT_EQ(value(*single, "Aufnahme/Datum"),
            QString::fromStdString(inspector::DateStyle{displayLocale(), currentTimeZoneID()}.format(
                dateFromMilliseconds(1'700'000'000'000))));

  auto* copies = single->findChild<InspectorSection*>("Auch hier abgelegt");
  ASSERT_NE(copies, nullptr);
  const auto labels = copies->findChildren<QLabel*>("copy");
  ASSERT_EQ(labels.size(), 1);
  // The accessible name joins the source label and the path into one text.
  EXPECT_EQ(labels[0]->accessibleName(), "Dropbox: /Reisen/Strand Nord/Strand.jpg");
  EXPECT_TRUE(labelTexts(*copies).contains("Pelvaro zeigt dieses Foto nur einmal in der Zeitleiste."));
  // The link depends on where the selected photo itself is stored. A copy in Dropbox is not
  // enough.
  EXPECT_EQ(single->findChild<QPushButton*>("dropboxLink"), nullptr);

  // The hand-added person, the category chip and the menu of the others.
  auto faces = single->findChildren<QPushButton*>("faceName");
  ASSERT_EQ(faces.size(), 1);
  EXPECT_EQ(faces[0]->text(), "Anna");
  auto* categories = single->findChild<InspectorSection*>("Kategorien");
  ASSERT_NE(categories, nullptr);
  ASSERT_EQ(categories->findChildren<QLabel*>("chipName").size(), 1);
  EXPECT_EQ(categories->findChild<QLabel*>("chipName")->text(), "Reisen");
  auto* add = categories->findChild<QToolButton*>("addAlbum");
  ASSERT_NE(add, nullptr);
  // The photo is already in "Reisen", so the menu offers just the other category, followed by a
  // separator and the entry for a new one.
  QStringList items;
  for (auto* action : add->menu()->actions()) items << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(items, (QStringList{"Meer", "-", QString::fromUtf8("Neue Kategorie \u2026")}));
  add->menu()->actions().at(0)->trigger();
  // Looks the section up on each call rather than keeping a pointer, since new details may replace
  // the widgets between two rounds of settle().
  const auto chips = [&] {
    QStringList shown;
    for (auto* chip : single->findChild<InspectorSection*>("Kategorien")->findChildren<QLabel*>("chipName"))
      shown << chip->text();
    return shown;
  };
  // The write and the read of the details both run off the main thread.
  ASSERT_TRUE(settle([&] { return chips() == QStringList{"Meer", "Reisen"}; }));

  // "Person hinzufügen …" asks the window for a name.
  single->findChild<QPushButton*>("addPerson")->click();
  ASSERT_EQ(prompts_.size(), 1u);
  EXPECT_EQ(prompts_[0].title, "Wer ist noch auf dem Foto?");
  // Calling the stored callback takes the place of a user confirming the dialog, and it is what
  // starts the write.
  prompts_[0].commit("Bernd");
  const auto names = [&] {
    QStringList shown;
    for (auto* name : single->findChildren<QPushButton*>("faceName")) shown << name->text();
    return shown;
  };
  ASSERT_TRUE(settle([&] { return names() == QStringList{"Anna", "Bernd"}; }));

  // Hiding switches the button.
  single->findChild<QPushButton*>("hide")->click();
  // The write runs off the main thread; the button follows once it is done.
  ASSERT_TRUE(settle([&] { return single->findChild<QPushButton*>("hide")->text() == "Einblenden"; }));
  EXPECT_EQ(value(*single, "Datei/Status"), "Ausgeblendet");

  // The copy itself: Dropbox rows and the link to its folder.
  inspector.setSelection({copy});
  // A new selection brings a new inspector, so the pointer has to be fetched again before use.
  single = inspector.single();
  ASSERT_TRUE(settle([&] { return !single->isLoadingFile() && single->details(); }));
  EXPECT_EQ(value(*single, "Datei/Quelle"), "Dropbox (Anna)");
  EXPECT_EQ(value(*single, "Datei/Ablageort"), "/Reisen/Strand Nord");
  EXPECT_EQ(value(*single, "Datei/Name"), "Strand.jpg");
  auto* note = single->findChild<InspectorSection*>("Auch hier abgelegt");
  ASSERT_NE(note, nullptr);
  // Seen from the copy, the other entry is the local one, shown by its source name without a path.
  EXPECT_EQ(note->findChild<QLabel*>("copy")->accessibleName(), "Bilder");
  EXPECT_TRUE(labelTexts(*note).contains("In der Zeitleiste steht stattdessen die andere Ablage."));
  auto* dropbox = single->findChild<QPushButton*>("dropboxLink");
  ASSERT_NE(dropbox, nullptr);
  dropbox->click();
  // The address leads to the folder, not to the file, with the blank escaped.
  EXPECT_EQ(opened_.back(), "https://dropbox.example/home/Reisen/Strand%20Nord");
}

TEST_F(PhotoInspectorTests, SeveralPhotosGoIntoAGalleryInTimelineOrder) {
  std::vector<std::int64_t> ids;
  const auto source = build().source();
  // Newest first in the timeline: the highest id is the oldest photo.
  for (int i = 0; i < 3; ++i) ids.push_back(addPhoto(source, "p" + std::to_string(i), 1'700'000'000'000 - i * 60'000));
  const auto gallery = testing::createdAlbum(executor_, library_->organizing(), "Urlaub", AlbumKind::gallery);
  ASSERT_TRUE(gallery);
  library_->start();
  // Both the timeline and the list of galleries must be loaded: the first decides the order of the
  // photos, the second fills the menu.
  ASSERT_TRUE(settle([&] {
    return displayOrder(library_->timeline().sections()).size() == 3 && library_->organizing().galleries().size() == 1;
  }));
  // A photo already in the gallery keeps its place.
  library_->organizing().addToAlbum({ids[1]}, *gallery);
  testing::finishWrites(executor_, library_->organizing());

  PhotoInspector inspector(context());
  // Deliberately not in timeline order, so that the sorting by the inspector is visible.
  inspector.setSelection({ids[2], ids[0], ids[1]});
  auto* multiple = inspector.multiple();
  ASSERT_NE(multiple, nullptr);
  EXPECT_EQ(multiple->findChild<QLabel*>("heading")->text(), QString::fromUtf8("3 Fotos ausgew\u00e4hlt"));
  EXPECT_EQ(multiple->orderedIDs(), displayOrder(library_->timeline().sections()));
  // Fills the menus explicitly, as no one opens them here. The actions have to be read after this
  // call.
  multiple->refreshMenus();
  const auto actions = multiple->galleryButton().menu()->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "Urlaub");
  actions[0]->trigger();
  testing::finishWrites(executor_, library_->organizing());
  std::vector<std::int64_t> stored;
  for (const auto& asset : testing::permitted(library_->index())->albumAssets(*gallery)) stored.push_back(*asset.id);
  // The photo that was already there stays in front, and the two new ones follow in timeline
  // order, not in the order of the selection.
  EXPECT_EQ(stored, (std::vector<std::int64_t>{ids[1], ids[0], ids[2]}));

  // "Neue Kategorie …" keeps the photos of the moment it was asked.
  multiple->categoryButton().menu()->actions().back()->trigger();
  ASSERT_EQ(prompts_.size(), 1u);
  EXPECT_EQ(prompts_[0].title, "Neue Kategorie");
  EXPECT_EQ(prompts_[0].action, "Anlegen");

  // The button's direction follows the timeline's filter, not the state of the selected photos:
  // the text turns around once the filter for hidden photos is set below.
  EXPECT_EQ(multiple->hideButton().text(), "Alle ausblenden");
  multiple->hideButton().click();
  // Written off the main thread.
  EXPECT_TRUE(settle([&] { return testing::permitted(library_->index())->asset(ids[0])->hidden; }));
  library_->timeline().setFilter(TimelineFilter::hidden());
  EXPECT_EQ(multiple->hideButton().text(), "Alle wieder einblenden");
  multiple->hideButton().click();
  // A different photo than in the check for hiding, so the pair covers more than one member of the
  // selection.
  EXPECT_TRUE(settle([&] { return !testing::permitted(library_->index())->asset(ids[2])->hidden; }));

  inspector.setSelection({});
  EXPECT_TRUE(inspector.showsHint());
}

TEST_F(PhotoInspectorTests, NameEditorAndFaceBoxes) {
  // The starting text marks that the callback has not run. An empty optional cannot do that, since
  // it is the result for a removed name.
  std::optional<std::string> chosen = "unset";
  NameEditor unnamed(std::nullopt, {"Anna", "Bernd"}, [&](std::optional<std::string> name) { chosen = name; });
  EXPECT_FALSE(unnamed.offersRemoval());
  EXPECT_FALSE(unnamed.canSave());
  EXPECT_EQ(unnamed.shownSuggestions(), (std::vector<std::string>{"Anna", "Bernd"}));
  unnamed.field().setText("  ");
  EXPECT_FALSE(unnamed.canSave());
  // Saving blanks does nothing: the callback is not called, and the marker keeps its value.
  unnamed.save();
  EXPECT_EQ(chosen, "unset");
  // Blanks around a name are removed on saving, so the callback receives the bare name.
  unnamed.field().setText("  Carla \t");
  unnamed.save();
  EXPECT_EQ(chosen, "Carla");

  // The field starts with the current name, and a name equal to the field's text is not suggested.
  // Removal is offered because there is a name to remove.
  NameEditor named("Anna", {"Anna", "Annabell"}, [&](std::optional<std::string> name) { chosen = name; });
  EXPECT_EQ(named.field().text(), "Anna");
  EXPECT_EQ(named.shownSuggestions(), (std::vector<std::string>{"Annabell"}));
  ASSERT_TRUE(named.offersRemoval());
  named.findChild<QPushButton*>("removeName")->click();
  EXPECT_EQ(chosen, std::nullopt);

  std::vector<std::int64_t> clicked;
  FacePreview preview([&](std::int64_t face) { clicked.push_back(face); });
  // Widget and picture have the same size, so the picture fills the widget without scaling or
  // margins, and the box can be calculated from the picture's size alone.
  preview.resize(300, 200);
  QImage picture(300, 200, QImage::Format_RGB32);
  picture.fill(Qt::gray);
  preview.setImage(picture);
  preview.setFaces({{1, 0.1, 0.6, 0.2, 0.3, std::nullopt, std::nullopt, false},
                    {2, 0.5, 0.5, 0.2, 0, std::nullopt, std::nullopt, false}});
  ASSERT_EQ(preview.boxedFaces().size(), 1u) << "a box without height is a hand-added person";
  // 0.2 of 300 and 0.3 of 200 both give 60 pixels, and the left edge lies at 0.1 of 300.
  const auto box = preview.boxRect(preview.boxedFaces()[0]);
  EXPECT_DOUBLE_EQ(box.width(), 60);
  EXPECT_DOUBLE_EQ(box.height(), 60);
  EXPECT_DOUBLE_EQ(box.x(), 30);
  EXPECT_EQ(preview.faceAt(box.center()), 1);
  // The box ends at x = 90, so this point near the lower right corner hits no face.
  EXPECT_EQ(preview.faceAt(QPointF(290, 190)), std::nullopt);
}

}  // namespace
}  // namespace pelvaro
