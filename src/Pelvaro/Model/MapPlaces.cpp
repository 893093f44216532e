#include "Pelvaro/Model/MapPlaces.h"

#include "PelvaroCore/TimelineQueries.h"

namespace pelvaro {

namespace {

// At most two map updates a second while a sync brings in places.
constexpr auto kMapPause = std::chrono::milliseconds(500);
// A failed read ends the observation; a map still shown tries again after this.
constexpr auto kMapRetry = std::chrono::seconds(30);

}  // namespace

MapPlaces::MapPlaces(FeatureContext context, const TimelineQueries* queries)
    : context_(std::move(context)),
      queries_(queries),
      observation_(context_.executor, context_.scheduler, kMapPause, context_.observationSpacing, context_.background) {
}

void MapPlaces::start() {
  if (maps_++ > 0) return;
  if (!queries_) return show({});
  observe();
}

void MapPlaces::observe() {
  observation_.start(
      *queries_, [](Connection& db) { return TimelineQueries::mapPoints(db); },
      [this](std::vector<MapPoint> points) { show(std::move(points)); },
      [this](const std::string& message) { fail(message); });
}

void MapPlaces::stop() {
  if (maps_ == 0 || --maps_ > 0) return;
  observation_.stop();
  retry_.cancel();
}

void MapPlaces::show(std::vector<MapPoint> points) {
  assign(loadError_, std::optional<std::string>(), Property::loadError);
  const bool first = !hasLoaded_;
  hasLoaded_ = true;
  // The first answer is told even when it is empty: the map then shows its empty state.
  if (first && points == points_) return notify(Property::points);
  assign(points_, std::move(points), Property::points);
}

void MapPlaces::fail(const std::string& message) {
  hasLoaded_ = true;
  assign(loadError_, std::optional<std::string>(message), Property::loadError);
  retry_ = context_.scheduler.schedule(kMapRetry, [this] {
    if (maps_ > 0) observe();
  });
}

}  // namespace pelvaro
