#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"
#include "Pelvaro/Model/PausedObservation.h"
#include "PelvaroCore/OrganizingRecords.h"

namespace pelvaro {

class TimelineQueries;

enum class MapPlacesProperty { points, loadError };

// The located photos the map shows: visible photos that are no copies, located
// elsewhere than at exactly 0/0, newest first. Observed in the index while a
// map is shown, so the map follows every change without reading on the main
// thread; the points stay when the observation stops, and a map shown again
// starts with them while they are read anew. A failed read keeps the points
// read before, and `loadError` says why, in German, until a read succeeds; the
// observation starts again 30 s later while a map is shown.
class MapPlaces final : public Observable<MapPlacesProperty> {
 public:
  // Reads the points through `queries`; none when the index could not be
  // opened.
  MapPlaces(FeatureContext context, const TimelineQueries* queries);

  // Each map calls `start` when it is made and `stop` when it goes (an old map
  // may go after its successor was made): the observation runs from the first
  // start until as many stops. Without an index the map has loaded at once,
  // with no points.
  void start();
  void stop();

  // Whether the first read has answered (points or an error).
  bool hasLoaded() const { return hasLoaded_; }
  const std::vector<MapPoint>& points() const { return points_; }
  const std::optional<std::string>& loadError() const { return loadError_; }

 private:
  void observe();
  void show(std::vector<MapPoint> points);
  void fail(const std::string& message);

  FeatureContext context_;
  const TimelineQueries* queries_;
  std::vector<MapPoint> points_;
  std::optional<std::string> loadError_;
  bool hasLoaded_ = false;
  int maps_ = 0;
  PausedObservation<std::vector<MapPoint>> observation_;
  TimerHandle retry_;
};

}  // namespace pelvaro
