#pragma once

#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "Pelvaro/App/Map/MapCanvas.h"
#include "Pelvaro/App/NamePrompt.h"
#include "Pelvaro/Model/Library.h"

class QLabel;
class QSplitter;
class QStackedWidget;

namespace pelvaro {

class TimelineView;

// The detail pane of "Karte": every located photo of the library as clustered
// markers on a map. Choosing a marker narrows the timeline to the marker's box
// and shows it below the map; choosing it again, a click beside every marker,
// or Escape shows all photos again. The located photos are read off the main
// thread, again every 30 seconds while the pane is shown.
class PhotoMapView final : public QWidget {
  Q_OBJECT

 public:
  PhotoMapView(Library& library, MapTiles& tiles, QWidget* parent = nullptr);
  ~PhotoMapView() override;

  bool hasLoaded() const { return hasLoaded_; }
  const std::vector<MapPoint>& points() const { return points_; }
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
  // Reads the located photos now; the next read follows 30 seconds after it.
  void reload();
  // Where the region timeline's name prompts go (the window shows them).
  void setPromptHandler(std::function<void(NamePrompt)> handler) { promptHandler_ = std::move(handler); }

 Q_SIGNALS:
  void loaded();

 private:
  void finishLoad(std::vector<MapPoint> points, std::optional<std::string> error);
  void recluster();
  void refreshTexts();
  void filterChanged();
  QImage cover(std::int64_t coverID);

  Library& library_;
  MapTiles& tiles_;
  std::function<void(NamePrompt)> promptHandler_;
  QLabel* subtitle_;
  QStackedWidget* pages_;
  QSplitter* split_;
  MapCanvas* canvas_;
  QWidget* timelinePane_;
  TimelineView* timeline_;
  QLabel* errorMessage_;
  QTimer reloadTimer_;

  std::vector<MapPoint> points_;
  bool hasLoaded_ = false;
  bool framed_ = false;
  std::optional<std::string> loadError_;
  std::optional<CoordinateRegion> visible_;
  std::optional<MapRegion> chosen_;
  std::unordered_map<std::int64_t, QImage> covers_;
  std::unordered_map<std::int64_t, ThumbnailLoader::Request> coverRequests_;
  std::jthread reader_;
};

}  // namespace pelvaro
