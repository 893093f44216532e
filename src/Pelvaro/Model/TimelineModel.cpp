#include "Pelvaro/Model/TimelineModel.h"

#include "Platform/Calendar.h"

namespace pelvaro {

namespace {

constexpr auto kTimelinePause = std::chrono::seconds(1);

// The timeline of one filter: grouped by day, or a gallery as one section in its
// own order.
std::vector<TimelineSection> fetchTimeline(Connection& db, const TimelineFilter& filter, bool collapsesSimilar) {
  auto items = AssetIndex::timeline(db, filter, collapsesSimilar);
  if (const auto* album = std::get_if<TimelineFilter::Album>(&filter.value())) {
    const auto kind = db.fetchOne<std::string>("SELECT kind FROM albums WHERE id = ?", {album->albumID});
    if (kind == "gallery") {
      if (items.empty()) return {};
      return {TimelineSection{std::nullopt, std::move(items)}};
    }
  }
  return TimelineSections::group(std::move(items), Calendar::current());
}

}  // namespace

TimelineModel::TimelineModel(FeatureContext context)
    : context_(std::move(context)),
      collapsesSimilar_(context_.settings.boolValue("collapsesSimilar", true)),
      observation_(context_.executor, context_.scheduler, kTimelinePause) {}

void TimelineModel::start() {
  if (started_ || !context_.index) return;
  started_ = true;
  observe();
}

void TimelineModel::setFilter(const TimelineFilter& filter) {
  if (filter == filter_) return;
  assign(filter_, filter, Property::filter);
  if (started_) observe();
}

void TimelineModel::setCollapsesSimilar(bool collapses) {
  const bool previous = collapsesSimilar_;
  assign(collapsesSimilar_, collapses, Property::collapsesSimilar);
  context_.settings.setValue("collapsesSimilar", collapsesSimilar_);
  if (collapses != previous && started_) observe();
}

void TimelineModel::observe() {
  const auto filter = filter_;
  const bool collapses = collapsesSimilar_;
  // The observation ends with its first failure; a new filter or setting starts
  // the next one.
  observation_.start(
      context_.index->database(), [filter, collapses](Connection& db) { return fetchTimeline(db, filter, collapses); },
      [this](std::vector<TimelineSection> sections) { show(std::move(sections)); },
      [this](const std::string& message) { context_.showAlert("Die Zeitleiste ließ sich nicht lesen", message); });
}

void TimelineModel::show(std::vector<TimelineSection> sections) {
  std::int64_t count = 0;
  for (const auto& section : sections) count += static_cast<std::int64_t>(section.items.size());
  assign(sections_, std::move(sections), Property::sections);
  assign(photoCount_, count, Property::photoCount);
  assign(hasLoaded_, true, Property::hasLoaded);
}

}  // namespace pelvaro
