/*
 * Shows the located photos as clustered markers and, once a marker is chosen, the timeline of its
 * box below them. The constructor builds the widgets before it connects the models, then starts
 * the places model. New points and load errors go through placesChanged(), camera moves go
 * straight to recluster(), and both end in new clusters for the canvas. The choice lives in two
 * places, chosen_ and the timeline's filter: select() and clearChoice() write both, while
 * filterChanged() drops a choice the filter has left behind. Changes of points, count or choice
 * pass through refreshTexts(), which also picks the visible page.
 */
#include "Pelvaro/App/Map/PhotoMapView.h"

#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Pelvaro/App/Inspector/PhotoInspector.h"
#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/App/SymbolIcons.h"
#include "Pelvaro/App/Timeline/ThumbnailCell.h"
#include "Pelvaro/App/Timeline/TimelineTexts.h"
#include "Pelvaro/App/Timeline/TimelineView.h"
#include "Pelvaro/App/WrappedLabel.h"
#include "Pelvaro/Model/LibraryStatus.h"
#include "Pelvaro/Model/PhotoLibrarySource.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

constexpr int kMapMinimumHeight = 240;
constexpr int kTimelineMinimumHeight = 200;
constexpr double kZoomMargin = 1.6;
// The least span in degrees the camera is asked to show. Photos taken at one spot span 0 degrees,
// or 0.00002 as a cluster's widened box, and would otherwise demand an extreme zoom.
constexpr double kMinimumDelta = 0.005;

QLabel* label(QWidget* parent, const QString& text, double scale, bool bold) {
  auto* label = new WrappedLabel(text, parent);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  font.setBold(bold);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// A page with a large muted symbol, a title and a text, as the empty states have.
QWidget* notePage(QWidget* parent, const QString& title, QLabel* text) {
  // The stretches above and below keep the content in the vertical middle. The text label is moved
  // into the page, so a caller that keeps its pointer can change the text later, as refreshTexts()
  // does with errorMessage_.
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  auto* symbol = new QLabel(page);
  symbol->setPixmap(symbolIcon("map").pixmap(56, 56, QIcon::Disabled));
  layout->addWidget(symbol, 0, Qt::AlignHCenter);
  layout->addWidget(label(page, title, 1.4, true));
  text->setParent(page);
  text->setMaximumWidth(460);
  text->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(text, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  return page;
}

// Where places come from; the system photo library only where there is one.
QString emptyText(bool photoLibrary) {
  const char* own = photoLibrary ? "Fotos aus der Fotos-Mediathek bringen ihren Ort mit. "
                                 : "Fotos mit GPS-Daten in der Datei bringen ihren Ort mit. ";
  return QString::fromUtf8(own) + QString::fromUtf8(
                                      "Bei Dropbox fragt Pelvaro den Ort nach den Vorschaubildern je Foto ab; das "
                                      "dauert bei vielen Fotos einige Stunden.");
}

// False without a choice, even if the filter is some region. Exact equality is enough because
// select() puts the same box into chosen_ and into the filter.
bool sameBox(const TimelineFilter& filter, const std::optional<MapRegion>& chosen) {
  const auto* region = std::get_if<TimelineFilter::Region>(&filter.value());
  return chosen && region && region->region == *chosen;
}

}  // namespace

PhotoMapView::PhotoMapView(Features features, MapTiles& tiles, QWidget* parent)
    : QWidget(parent),
      places_(features.places),
      timelineModel_(features.timeline.timeline),
      thumbnails_(features.thumbnails),
      tiles_(tiles) {
  // Read before features is moved from below.
  const bool offersPhotoLibrary = features.timeline.photoLibrary && features.timeline.photoLibrary->isOffered();
  layOutTitle();
  makeMapAndTimeline(std::move(features));
  makeNotePages(offersPhotoLibrary);
  followModels();

  refreshTexts();
  // A map shown again starts with the points read before while they are read anew.
  places_.start();
  // Points read earlier may bring no further change notification, so they are framed and clustered
  // here directly.
  if (places_.hasLoaded()) placesChanged();
}

void PhotoMapView::layOutTitle() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* title = label(this, QStringLiteral("Karte"), 1.5, true);
  title->setAlignment(Qt::AlignLeft);
  title->setContentsMargins(12, 8, 12, 0);
  subtitle_ = new QLabel(this);
  subtitle_->setContentsMargins(12, 0, 12, 4);
  subtitle_->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(title);
  layout->addWidget(subtitle_);

  pages_ = new QStackedWidget(this);
  layout->addWidget(pages_, 1);
}

// The map over the chosen place's timeline, split; the timeline is shown once a
// place is chosen.
void PhotoMapView::makeMapAndTimeline(Features features) {
  split_ = new QSplitter(Qt::Vertical, pages_);
  // The canvas fetches covers by id through this callback, so a picture that arrives later only
  // needs a repaint, not new clusters.
  canvas_ = new MapCanvas(
      tiles_, [this](std::int64_t id) { return cover(id); }, split_);
  canvas_->setMinimumHeight(kMapMinimumHeight);
  timelinePane_ = new QWidget(split_);
  auto* timelineLayout = new QVBoxLayout(timelinePane_);
  timelineLayout->setContentsMargins(0, 0, 0, 0);
  // The region's timeline is a whole one: its own grid, selection, commands,
  // inspector and empty state.
  timeline_ = new TimelineView(features.timeline, thumbnails_, features.settings, timelinePane_);
  // Looks up promptHandler_ at each request, so setPromptHandler() may be called after
  // construction; until then requests are dropped. The timeline and its inspector share it.
  const auto prompt = [this](NamePrompt request) {
    if (promptHandler_) promptHandler_(std::move(request));
  };
  timeline_->setPromptHandler(prompt);
  features.inspector.prompt = prompt;
  timeline_->setInspector(new PhotoInspector(std::move(features.inspector)));
  timelineLayout->addWidget(timeline_);
  timelinePane_->setMinimumHeight(kTimelineMinimumHeight);
  timelinePane_->hide();
  // The order counts: the canvas becomes index 0 and the timeline index 1, and neither can be
  // dragged shut below its minimum height.
  split_->addWidget(canvas_);
  split_->addWidget(timelinePane_);
  split_->setCollapsible(0, false);
  split_->setCollapsible(1, false);
  pages_->addWidget(split_);
}

// Must run after makeMapAndTimeline(): the order of adding fixes the page indices 0 for the map, 1
// for no places and 2 for the error, which refreshTexts(), showsEmptyState() and showsError() rely
// on.
void PhotoMapView::makeNotePages(bool offersPhotoLibrary) {
  pages_->addWidget(
      notePage(pages_, QStringLiteral("Noch keine Orte"), label(pages_, emptyText(offersPhotoLibrary), 1.0, false)));
  errorMessage_ = label(pages_, QString(), 1.0, false);
  pages_->addWidget(notePage(pages_, QString::fromUtf8("Die Orte ließen sich nicht lesen"), errorMessage_));
}

void PhotoMapView::followModels() {
  connect(canvas_, &MapCanvas::clusterClicked, this, &PhotoMapView::select);
  connect(canvas_, &MapCanvas::backgroundClicked, this, &PhotoMapView::clearChoice);
  // Until the first camera change visible_ is empty, and clustering then takes in all photos with
  // cells of 22.5 degrees.
  connect(canvas_, &MapCanvas::cameraChanged, this, [this](const CoordinateRegion& visible) {
    visible_ = visible;
    recluster();
  });
  auto* timelineBridge = new ModelBridge(timelineModel_, this);
  timelineBridge->on(TimelineModel::Property::filter, this, &PhotoMapView::filterChanged);
  timelineBridge->on(TimelineModel::Property::photoCount, this, &PhotoMapView::refreshTexts);
  auto* placesBridge = new ModelBridge(places_, this);
  placesBridge->on({MapPlaces::Property::points, MapPlaces::Property::loadError}, this, &PhotoMapView::placesChanged);
}

// Only the map reads the located photos: without it a sync does not re-read them.
PhotoMapView::~PhotoMapView() { places_.stop(); }

void PhotoMapView::placesChanged() {
  frameEveryPlace();
  recluster();
  refreshTexts();
  log::info("Map", "Karte: " + subtitle().toStdString());
  Q_EMIT loaded();
}

void PhotoMapView::frameEveryPlace() {
  const auto& points = places_.points();
  // framed_ is set only once there are points, so an empty first read leaves the framing to a
  // later one, and further reads do not move the camera away from where the user put it.
  if (framed_ || points.empty()) return;
  // The camera starts out framing every located photo.
  framed_ = true;
  // The limits start inverted so that the first point replaces all four. Latitudes 48 and 52 give
  // the centre 50 and a span of 4 × 1.2 = 4.8 degrees.
  double minLatitude = 90, maxLatitude = -90, minLongitude = 180, maxLongitude = -180;
  for (const auto& point : points) {
    minLatitude = std::min(minLatitude, point.latitude);
    maxLatitude = std::max(maxLatitude, point.latitude);
    minLongitude = std::min(minLongitude, point.longitude);
    maxLongitude = std::max(maxLongitude, point.longitude);
  }
  canvas_->show({{(minLatitude + maxLatitude) / 2, (minLongitude + maxLongitude) / 2},
                 std::max((maxLatitude - minLatitude) * 1.2, kMinimumDelta),
                 std::max((maxLongitude - minLongitude) * 1.2, kMinimumDelta)});
}

void PhotoMapView::recluster() {
  auto clusters = PhotoCluster::make(places_.points(), visible_);
  // Gathers the requests still wanted. With 5 and 7 loading and markers now needing 7 and 9, the
  // request for 7 is moved over, 9 is requested anew, and 5 stays behind to be dropped when the
  // maps are swapped below.
  std::unordered_map<std::int64_t, ThumbnailLoader::Request> requests;
  for (const auto& cluster : clusters) {
    const auto id = cluster.coverID;
    if (covers_.contains(id)) continue;
    if (auto found = coverRequests_.find(id); found != coverRequests_.end()) {
      requests.emplace(id, std::move(found->second));
      continue;
    }
    if (auto image = thumbnails_.memory().peek(id)) {
      covers_.emplace(id, drawablePicture(*image));
      continue;
    }
    requests.emplace(id, thumbnails_.image(id, [this, id](ThumbnailLoader::Image image) {
      coverRequests_.erase(id);
      // A failed load leaves no entry in covers_, so the next recluster() tries that cover again.
      if (!image) return;
      covers_.emplace(id, drawablePicture(*image));
      canvas_->update();
    }));
  }
  // Covers of markers that are gone are not loaded any more.
  coverRequests_ = std::move(requests);
  canvas_->setClusters(std::move(clusters));
}

QImage PhotoMapView::cover(std::int64_t coverID) {
  const auto found = covers_.find(coverID);
  return found == covers_.end() ? QImage() : found->second;
}

void PhotoMapView::select(const PhotoCluster& cluster) {
  if (chosen_ == cluster.region) return clearChoice();
  // Set before the filter: filterChanged() compares the two and would let the choice go if it
  // still found the previous marker's box here.
  chosen_ = cluster.region;
  timelineModel_.setFilter(TimelineFilter::region(cluster.region));
  canvas_->setChosen(chosen_);
  timelinePane_->show();
  // A single photo leaves the camera where it is; only a group is zoomed into.
  if (cluster.count >= 2) {
    const auto& box = cluster.region;
    canvas_->show({cluster.center, std::max((box.maxLatitude - box.minLatitude) * kZoomMargin, kMinimumDelta),
                   std::max((box.maxLongitude - box.minLongitude) * kZoomMargin, kMinimumDelta)});
  }
  refreshTexts();
}

void PhotoMapView::clearChoice() {
  // Without a choice the filter is not touched, so a click on the background does not undo a
  // filter set elsewhere.
  if (!chosen_) return;
  // Reset before the filter changes, so that filterChanged() finds no choice left to drop.
  chosen_.reset();
  canvas_->setChosen(std::nullopt);
  timelinePane_->hide();
  timelineModel_.setFilter(TimelineFilter::all());
  refreshTexts();
}

void PhotoMapView::filterChanged() {
  // The map follows a filter set elsewhere: a choice it no longer shows is let go.
  if (chosen_ && !sameBox(timelineModel_.filter(), chosen_)) {
    chosen_.reset();
    canvas_->setChosen(std::nullopt);
    timelinePane_->hide();
  }
  refreshTexts();
}

QString PhotoMapView::subtitle() const {
  if (!places_.hasLoaded()) return {};
  const auto locale = displayLocale();
  // Compares with the filter instead of asking only for a choice, because photoCount() counts what
  // the timeline's filter lets through.
  if (sameBox(timelineModel_.filter(), chosen_))
    return QString::fromStdString(TimelineTexts::photoCount(timelineModel_.photoCount(), locale) + " an diesem Ort");
  return QString::fromStdString(TimelineTexts::photoCount(static_cast<std::int64_t>(places_.points().size()), locale) +
                                " mit Ort");
}

bool PhotoMapView::showsEmptyState() const { return pages_->currentIndex() == 1; }
bool PhotoMapView::showsError() const { return pages_->currentIndex() == 2; }

void PhotoMapView::refreshTexts() {
  subtitle_->setText(subtitle());
  // An error takes precedence even over points read before. Until the first read is done the map
  // page stays up, so the note about missing places does not show too early.
  if (const auto& error = places_.loadError()) {
    errorMessage_->setText(QString::fromStdString(*error));
    pages_->setCurrentIndex(2);
  } else {
    pages_->setCurrentIndex(places_.hasLoaded() && places_.points().empty() ? 1 : 0);
  }
}

}  // namespace pelvaro
