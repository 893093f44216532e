#include <gtest/gtest.h>

#include <QBuffer>
#include <QLabel>
#include <QPaintEngine>

#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <algorithm>
#include <set>

#include "MockHttpServer.h"
#include "Pelvaro/App/MainWindow.h"
#include "Pelvaro/App/Map/MapTiles.h"
#include "Pelvaro/App/Map/PhotoMapView.h"
#include "Pelvaro/App/Map/WebMercator.h"
#include "Pelvaro/App/SmallFont.h"
#include "Pelvaro/App/Timeline/TimelineGrid.h"
#include "Pelvaro/App/Timeline/TimelineView.h"
#include "TemporaryDirectory.h"
#include "WindowFixture.h"

namespace pelvaro {
namespace {

using testing::MockHttpServer;
using testing::MockResponse;

std::string pngTile(QColor colour) {
  QImage image(256, 256, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class MapTilesTests : public ::testing::Test {
 protected:
  MapTiles::Options options(std::string urlTemplate) {
    return {std::move(urlTemplate), "© Testkarte", "Pelvaro-Test/1", dir_ / "Tiles"};
  }
  // Asks until the tile is in memory.
  QImage fetch(MapTiles& tiles, TileKey key) {
    QImage image;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !(image = tiles.tile(key)).isNull(); }, 5000));
    return image;
  }

  testing::TemporaryDirectory dir_;
  MockHttpServer server_;
};

TEST_F(MapTilesTests, ATileIsFetchedOnceWithItsUserAgentThenReadFromTheCache) {
  server_.route("GET", "/3/2/1.png", MockResponse::text(200, pngTile(Qt::red)));
  {
    MapTiles tiles(options(server_.url("/{z}/{x}/{y}.png")));
    EXPECT_TRUE(tiles.tile({3, 2, 1}).isNull()) << "a tile not in memory is looked for, not waited for";
    const QImage tile = fetch(tiles, {3, 2, 1});
    ASSERT_FALSE(tile.isNull());
    EXPECT_EQ(tile.pixelColor(5, 5), QColor(Qt::red));
    fetch(tiles, {3, 2, 1});
  }
  {
    // A new session finds the tile on disk.
    MapTiles tiles(options(server_.url("/{z}/{x}/{y}.png")));
    EXPECT_FALSE(fetch(tiles, {3, 2, 1}).isNull());
  }
  const auto requests = server_.requests("/3/2/1.png");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), "Pelvaro-Test/1");
}

TEST_F(MapTilesTests, RefusedOrBrokenTilesAreNotStoredAndNotAskedForAgainAtOnce) {
  server_.route("GET", "/2/0/0.png", MockResponse::text(404, "nope"));
  server_.route("GET", "/2/1/0.png", MockResponse::text(200, "not a picture"));
  MapTiles tiles(options(server_.url("/{z}/{x}/{y}.png")));
  tiles.tile({2, 0, 0});
  tiles.tile({2, 1, 0});
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.requests().size() == 2; }, 5000));
  // A failed tile reaches the main thread some time after its answer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tiles.available(); }, 5000));
  EXPECT_TRUE(tiles.tile({2, 0, 0}).isNull());
  EXPECT_TRUE(tiles.tile({2, 1, 0}).isNull());
  EXPECT_FALSE(tiles.available()) << "the map says why it draws a plain grid";
  QTest::qWait(200);
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Tiles" / "2" / "1" / "0.tile"));
}

// A server that sends tiles a byte a second holds neither worker from the
// tiles the map shows once it has moved on, and the passed-over tiles are
// asked for again when they are shown again.
TEST_F(MapTilesTests, TricklingTilesPassedOverFreeTheWorkers) {
  const MockResponse trickle{.status = 200, .body = pngTile(Qt::blue), .trickle = std::chrono::seconds(1)};
  server_.route("GET", "/4/0/0.png", trickle);
  server_.route("GET", "/4/1/0.png", trickle);
  server_.route("GET", "/4/2/0.png", MockResponse::text(200, pngTile(Qt::green)));
  MapTiles tiles(options(server_.url("/{z}/{x}/{y}.png")));
  tiles.tile({4, 0, 0});
  tiles.tile({4, 1, 0});
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.requests().size() == 2; }, 5000));

  tiles.keepOnly({{4, 2, 0}});
  EXPECT_EQ(fetch(tiles, {4, 2, 0}).pixelColor(5, 5), QColor(Qt::green));
  tiles.tile({4, 0, 0});
  EXPECT_TRUE(QTest::qWaitFor([&] { return server_.requests("/4/0/0.png").size() == 2; }, 5000));
}

TEST_F(MapTilesTests, WithoutAServerNothingIsFetched) {
  MapTiles tiles(options(""));
  EXPECT_FALSE(tiles.hasServer());
  EXPECT_FALSE(tiles.available());
  EXPECT_TRUE(tiles.tile({1, 0, 0}).isNull());
  QTest::qWait(100);
  EXPECT_TRUE(server_.requests().empty());
}

class PhotoMapViewTests : public testing::WindowFixture {
 protected:
  PhotoMapViewTests() { open(); }

  // A photo of `source_` (a local folder made with the first photo unless the
  // test made another).
  void addPhoto(std::int64_t minute, double latitude, double longitude) {
    if (!source_) source_ = build().source();
    Asset asset = Asset::make(source_, "p" + std::to_string(minute), std::nullopt,
                              dateFromMilliseconds(1'700'000'000'000 + minute));
    asset.latitude = latitude;
    asset.longitude = longitude;
    build().insert(std::move(asset));
  }

  PhotoMapView* openMap() {
    window_->setSelection(SidebarSelection::map());
    auto* map = window_->map();
    EXPECT_NE(map, nullptr);
    EXPECT_TRUE(waitUntil([&] { return map->hasLoaded(); }));
    return map;
  }

  // Runs the model's main thread and Qt's events until `done` holds.
  bool waitUntil(const std::function<bool()>& done) {
    return QTest::qWaitFor(
        [&] {
          executor_.runPending();
          return done();
        },
        5000);
  }

  // Lets the timeline deliver its newest state.
  void settleTimeline() {
    for (int i = 0; i < 2; ++i) {
      executor_.runUntil([] { return false; }, std::chrono::milliseconds(100));
      scheduler_.advance(std::chrono::seconds(2));
    }
  }

  PhotoCluster clusterOf(PhotoMapView* map, std::int64_t count) {
    for (const auto& cluster : map->canvas()->clusters())
      if (cluster.count == count) return cluster;
    ADD_FAILURE() << "no cluster of " << count;
    return {};
  }

  std::int64_t source_ = 0;
};

TEST_F(PhotoMapViewTests, ALibraryWithoutPlacesShowsTheEmptyStateAfterTheFirstRead) {
  addPhoto(1, 0, 0);  // "no place" as cameras write it
  window_->setSelection(SidebarSelection::map());
  auto* map = window_->map();
  ASSERT_NE(map, nullptr);
  EXPECT_FALSE(map->showsEmptyState()) << "before the first read the map shows, not the empty state";
  EXPECT_EQ(map->subtitle(), "");
  ASSERT_TRUE(waitUntil([&] { return map->hasLoaded(); }));
  EXPECT_TRUE(map->showsEmptyState());
  EXPECT_EQ(map->subtitle(), "0 Fotos mit Ort");

  // A photo that gets a place shows on the map without the pane being opened again.
  addPhoto(2, 48.1374, 11.5755);
  scheduler_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitUntil([&] { return map->points().size() == 1; }));
  EXPECT_FALSE(map->showsEmptyState());
  EXPECT_EQ(map->subtitle(), "1 Foto mit Ort");
  // This system has no photo library to bring places.
  for (const auto* label : map->findChildren<QLabel*>()) EXPECT_FALSE(label->text().contains("Mediathek"));
}

TEST_F(PhotoMapViewTests, ChoosingAndClearingAPlace) {
  addPhoto(1, 48.13740, 11.57550);
  addPhoto(2, 48.13741, 11.57551);  // a few metres away
  addPhoto(3, -33.8568, 151.2153);
  auto* map = openMap();
  EXPECT_EQ(map->subtitle(), "3 Fotos mit Ort");
  ASSERT_EQ(map->canvas()->clusters().size(), 2u);
  EXPECT_FALSE(map->timeline()->isVisible());

  // One photo: chosen, the timeline below narrows to it, the camera stays.
  const auto camera = std::pair(map->canvas()->center(), map->canvas()->zoom());
  map->select(clusterOf(map, 1));
  settleTimeline();
  EXPECT_TRUE(map->timeline()->isVisible());
  EXPECT_EQ(map->subtitle(), "1 Foto an diesem Ort");
  EXPECT_EQ(std::pair(map->canvas()->center(), map->canvas()->zoom()), camera);

  // Two photos: the camera frames them at the least span of 0.005 degrees.
  const auto pair = clusterOf(map, 2);
  map->select(pair);
  settleTimeline();
  EXPECT_EQ(map->subtitle(), "2 Fotos an diesem Ort");
  EXPECT_EQ(map->canvas()->center(), pair.center);
  EXPECT_EQ(map->canvas()->zoom(),
            mercator::zoomToFit({pair.center, 0.005, 0.005}, map->canvas()->width(), map->canvas()->height()));

  // Escape lets the choice go and shows all photos again.
  map->canvas()->setFocus();
  QTest::keyClick(map->canvas(), Qt::Key_Escape);
  EXPECT_FALSE(map->chosen());
  EXPECT_EQ(library_->timeline().filter(), TimelineFilter::all());
  EXPECT_FALSE(map->timeline()->isVisible());
  EXPECT_EQ(map->subtitle(), "3 Fotos mit Ort");
}

TEST_F(PhotoMapViewTests, ThePlacesTimelineHasItsOwnCommandsInspectorAndEmptyState) {
  // A source the model counts (one that is not synced here): the timeline then
  // shows photos rather than the invitation to connect one.
  source_ = build().source(SourceKind::googleDrive, "Drive");
  // The window has started the library already: the row is taken up as at launch.
  library_->cloudSources().start(testing::permitted(library_->index())->sources());
  addPhoto(1, 52.52, 13.405);
  library_->start();
  auto* map = openMap();
  map->select(clusterOf(map, 1));
  settleTimeline();
  auto* timeline = map->timeline();
  ASSERT_EQ(timeline->content(), TimelineContent::grid);
  const auto id = library_->timeline().sections().at(0).items.at(0).id;

  QAction* info = nullptr;
  for (auto* action : timeline->toolBar().actions())
    if (action->text() == "Info" && action->isVisible()) info = action;
  ASSERT_NE(info, nullptr);
  info->trigger();
  EXPECT_TRUE(timeline->showsInspector());

  std::unique_ptr<QMenu> menu(timeline->makeMenu(id, nullptr));
  ASSERT_NE(menu, nullptr);
  for (auto* action : menu->findChildren<QAction*>())
    if (action->text() == QString::fromUtf8("Neue Galerie \u2026")) action->trigger();
  ASSERT_TRUE(window_->prompt());
  EXPECT_EQ(window_->prompt()->title, "Neue Galerie");
  window_->setPrompt(std::nullopt);

  QCoreApplication::processEvents();
  auto& grid = timeline->grid();
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.itemRect(0).center().toPoint());
  QTest::keyClick(&grid, Qt::Key_Delete);
  // Hiding is written off the main thread; the region's timeline then regroups.
  EXPECT_TRUE(executor_.runUntil([&] {
    scheduler_.advance(std::chrono::seconds(1));
    QCoreApplication::processEvents();
    return timeline->content() == TimelineContent::empty;
  }));
  EXPECT_TRUE(testing::permitted(library_->index())->asset(id)->hidden);
  EXPECT_EQ(timeline->emptyState().description, "An diesem Ort liegen keine sichtbaren Fotos.");
}

TEST_F(PhotoMapViewTests, ClicksOnAMarkerAndBesideIt) {
  for (int i = 0; i < 3; ++i) addPhoto(i, 48.1374 + i * 0.00001, 11.5755);
  auto* map = openMap();
  const auto cluster = clusterOf(map, 3);
  const QPoint marker = (map->canvas()->pointOf(cluster.center) - QPointF(0, 20)).toPoint();
  QTest::mouseClick(map->canvas(), Qt::LeftButton, {}, marker);
  EXPECT_EQ(map->chosen(), cluster.region);

  QTest::mouseClick(map->canvas(), Qt::LeftButton, {}, QPoint(5, map->canvas()->height() / 2));
  EXPECT_FALSE(map->chosen()) << "a click beside every marker lets the choice go";

  // A filter set elsewhere (the sidebar) is followed.
  map->select(cluster);
  library_->timeline().setFilter(TimelineFilter::hidden());
  EXPECT_FALSE(map->chosen());
  EXPECT_FALSE(map->timeline()->isVisible());
}

TEST_F(PhotoMapViewTests, LeavingTheMapForgetsTheChoice) {
  addPhoto(1, 52.52, 13.405);
  auto* map = openMap();
  map->select(clusterOf(map, 1));
  window_->setSelection(SidebarSelection::timeline());
  EXPECT_EQ(window_->map(), nullptr);
  map = openMap();
  EXPECT_FALSE(map->chosen());
  EXPECT_EQ(library_->timeline().filter(), TimelineFilter::all());
}

TEST_F(PhotoMapViewTests, AFailedReadShowsWhyInsteadOfTheEmptyState) {
  testing::permitted(library_->index())->database().write([](Connection& c) {
    c.execute("ALTER TABLE assets RENAME TO assets_gone");
  });
  auto* map = openMap();
  EXPECT_TRUE(map->showsError());
  EXPECT_FALSE(map->showsEmptyState());
  // SQLite's own words stay in the log.
  for (const auto* label : map->findChildren<QLabel*>()) EXPECT_FALSE(label->text().contains("no such table"));
  // The test's map has no tile server: the corner says so.
  EXPECT_EQ(map->canvas()->cornerText(), QString::fromUtf8("Kartenbilder nicht verfügbar"));
}

TEST(PhotoMapTexts, MarkerBadgeAndHelpText) {
  EXPECT_EQ(MapCanvas::badgeText(1), std::nullopt);
  EXPECT_EQ(MapCanvas::badgeText(1234), "1.234");
  EXPECT_EQ(MapCanvas::helpText(1), "1 Foto");
  EXPECT_EQ(MapCanvas::helpText(1234), "1234 Fotos");
}

// A paint device that keeps the font of every text drawn on it.
class TextRecorder final : public QPaintDevice {
 public:
  struct Engine final : QPaintEngine {
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTextItem(const QPointF&, const QTextItem& text) override { fonts.emplace_back(text.text(), text.font()); }
    Type type() const override { return QPaintEngine::User; }
    std::vector<std::pair<QString, QFont>> fonts;
  };

  QPaintEngine* paintEngine() const override { return &engine_; }
  const std::vector<std::pair<QString, QFont>>& fonts() const { return engine_.fonts; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return 900;
      case PdmHeight:
        return 600;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
      default:
        return QPaintDevice::metric(metric);
    }
  }

 private:
  mutable Engine engine_;
};

// Many markers with badges once shrank the font of every text after them, down
// to a few pixels: every text on the map, in the world view and in a region,
// is at least the application's small print.
TEST(PhotoMapSmallPrint, EveryTextOnTheMapIsAtLeastTheSmallFont) {
  testing::TemporaryDirectory dir;
  MapTiles tiles({"", "", "Pelvaro-Test/1", dir.path() / "Tiles"});
  MapCanvas canvas(tiles, {});
  canvas.resize(900, 600);
  // Clusters of 2 to 31 photos each, over the world and inside a region.
  const auto spread = [](Coordinate from, double step) {
    std::vector<MapPoint> points;
    for (int cell = 0; cell < 30; ++cell)
      for (int photo = 0; photo < 2 + cell; ++photo)
        points.push_back(MapPoint{cell * 100 + photo, from.latitude + step * 0.4 * (cell % 6),
                                  from.longitude + step * (cell / 6) + photo * step * 0.001, std::nullopt});
    return points;
  };
  const double smallest = QFontInfo(smallFont()).pixelSize();
  const std::pair<std::optional<CoordinateRegion>, std::vector<MapPoint>> views[] = {
      {std::nullopt, spread({-50, -150}, 60)},
      {CoordinateRegion{{0, 0}, 20, 20}, spread({-8, -8}, 3)},
  };
  for (const auto& [view, points] : views) {
    if (view) canvas.show(*view);
    canvas.setClusters(PhotoCluster::make(points, view));
    TextRecorder recorder;
    canvas.render(&recorder);
    std::set<QString> texts;
    for (const auto& [text, font] : recorder.fonts()) {
      texts.insert(text);
      EXPECT_GE(QFontInfo(font).pixelSize(), smallest) << text.toStdString();
    }
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Kartenbilder nicht verfügbar")));
    EXPECT_TRUE(std::ranges::any_of(texts, [](const QString& text) { return text.endsWith(" km"); }));
    EXPECT_GE(texts.size(), 5u) << "badges drawn";
  }
}

}  // namespace
}  // namespace pelvaro
