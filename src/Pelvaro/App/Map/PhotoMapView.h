#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QWidget>

#include "Pelvaro/App/Inspector/InspectorContext.h"
#include "Pelvaro/App/Map/MapCanvas.h"
#include "Pelvaro/App/NamePrompt.h"
#include "Pelvaro/App/Timeline/TimelineView.h"
#include "Pelvaro/Model/MapPlaces.h"

class QLabel;
class QSplitter;
class QStackedWidget;

namespace pelvaro {

// The detail pane of "Karte": every located photo of the library as clustered
// markers on a map. Choosing a marker narrows the timeline to the marker's box
// and shows it below the map; choosing it again, a click beside every marker,
// or Escape shows all photos again. The located photos come from the map's
// model, which follows the index off the main thread.
class PhotoMapView final : public QWidget {
  Q_OBJECT

 public:
  // What the map shows, and what the timeline of a chosen place works with.
  struct Features {
    MapPlaces& places;
    // The map narrows this timeline's filter to the chosen place.
    TimelineView::Features timeline;
    ThumbnailLoader& thumbnails;
    SettingsStore& settings;
    // The place's timeline's inspector; its prompts go where the map's go.
    InspectorContext inspector;
  };

  PhotoMapView(Features features, MapTiles& tiles, QWidget* parent = nullptr);
  ~PhotoMapView() override;

  bool hasLoaded() const { return places_.hasLoaded(); }
  const std::vector<MapPoint>& points() const { return places_.points(); }
  const std::optional<MapRegion>& chosen() const { return chosen_; }
  // The line under the title: empty until the first read, then the located
  // photos, or the photos of the chosen place.
  QString subtitle() const;
  MapCanvas* canvas() const { return canvas_; }
  TimelineView* timeline() const { return timeline_; }
  bool showsEmptyState() const;
  bool showsError() const;

  // As a click on the marker does.
  void select(const PhotoCluster& cluster);
  // Back to all photos; the camera stays.
  void clearChoice();
  // Where the region timeline's name prompts go (the window shows them).
  void setPromptHandler(std::function<void(NamePrompt)> handler) { promptHandler_ = std::move(handler); }

 Q_SIGNALS:
  void loaded();

 private:
  // The steps of the constructor: title and pages; the map and the place's
  // timeline (one page); the notes for no places and a failed read (the
  // others); the canvas and the models it follows.
  void layOutTitle();
  void makeMapAndTimeline(Features features);
  void makeNotePages(bool offersPhotoLibrary);
  void followModels();
  void placesChanged();
  void frameEveryPlace();
  void recluster();
  void refreshTexts();
  void filterChanged();
  QImage cover(std::int64_t coverID);

  MapPlaces& places_;
  TimelineModel& timelineModel_;
  ThumbnailLoader& thumbnails_;
  MapTiles& tiles_;
  std::function<void(NamePrompt)> promptHandler_;
  QLabel* subtitle_;
  QStackedWidget* pages_;
  QSplitter* split_;
  MapCanvas* canvas_;
  QWidget* timelinePane_;
  TimelineView* timeline_;
  QLabel* errorMessage_;

  bool framed_ = false;
  std::optional<CoordinateRegion> visible_;
  std::optional<MapRegion> chosen_;
  std::unordered_map<std::int64_t, QImage> covers_;
  std::unordered_map<std::int64_t, ThumbnailLoader::Request> coverRequests_;
};

}  // namespace pelvaro
