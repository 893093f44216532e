#include "Pelvaro/Model/TimelineModel.h"

#include <algorithm>

#include "PelvaroCore/TimelineQueries.h"
#include "Platform/Calendar.h"

namespace pelvaro {

namespace {

constexpr auto kTimelinePause = std::chrono::seconds(1);
// More than a large screen holds at the smallest thumbnail size.
constexpr std::size_t kNewestFirst = 1000;

// What the observation's fetches keep between them: the photos of its last
// read in the order shown, once a read has given them.
struct TimelineBuffer {
  std::vector<TimelineItem> items;
  bool holdsTimeline = false;
};

// The timeline of one filter: grouped by day, or a gallery as one section in its
// own order. A commit that changed only shape-only columns of named photos
// (storing thumbnails or details, a turn) is answered from the buffer with those
// photos read again: which photos the filter shows cannot have changed, so the
// whole timeline is not read (TimelineQueries::kShapeOnlyColumns).
std::vector<TimelineSection> fetchTimeline(Connection& db, const TimelineFilter& filter, bool collapsesSimilar,
                                           TimelineBuffer& buffer, const ObservedChanges& changes) {
  auto& items = buffer.items;
  const auto* album = std::get_if<TimelineFilter::Album>(&filter.value());
  const bool gallery =
      album && db.fetchOne<std::string>("SELECT kind FROM albums WHERE id = ?", {album->albumID}) == "gallery";
  const auto shown = TimelineQueries::shapeOnlyChange(changes);
  if (buffer.holdsTimeline && shown && shown->updatedRows) {
    TimelineQueries::refreshItems(db, items, *shown->updatedRows);
    if (shown->columns.contains("capturedAt") && !gallery)
      std::sort(items.begin(), items.end(), TimelineItem::inTimelineOrder);
  } else {
    buffer.holdsTimeline = false;
    TimelineQueries::timeline(db, filter, collapsesSimilar, items);
    buffer.holdsTimeline = true;
  }
  if (gallery) {
    if (items.empty()) return {};
    return {TimelineSection{std::nullopt, items}};
  }
  return TimelineSections::group(items, Calendar::current());
}

// The days of the newest photos; the last day is left out when others come
// before it, as it may go on beyond them.
std::optional<std::vector<TimelineSection>> newestSections(Connection& db, bool collapsesSimilar) {
  const auto items = TimelineQueries::newestPhotos(db, collapsesSimilar, kNewestFirst);
  if (!items) return std::nullopt;
  auto sections = TimelineSections::group(*items, Calendar::current());
  if (sections.size() > 1) sections.pop_back();
  return sections;
}

}  // namespace

TimelineModel::TimelineModel(FeatureContext context, const TimelineQueries* queries)
    : context_(std::move(context)),
      queries_(queries),
      collapsesSimilar_(context_.settings.boolValue("collapsesSimilar", true)),
      observation_(context_.executor, context_.scheduler, kTimelinePause, context_.observationSpacing,
                   context_.background) {}

void TimelineModel::start() {
  if (started_ || !queries_) return;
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
  ++generation_;
  shownWhole_ = false;
  // The whole timeline's first fetch waits for the newest photos' read: run at
  // the same time, it would slow the read that fills the first screen.
  std::shared_future<void> newestRead;
  if (sections_->empty() && std::holds_alternative<TimelineFilter::All>(filter.value()))
    newestRead = showNewestFirst(collapses);
  // The observation's fetches run one after another on its thread: they share
  // one buffer.
  auto buffer = std::make_shared<TimelineBuffer>();
  // The observation ends with its first failure; a new filter or setting starts
  // the next one.
  observation_.start(
      *queries_,
      [filter, collapses, buffer, newestRead](Connection& db, const ObservedChanges& changes) {
        if (newestRead.valid()) newestRead.wait();
        return fetchTimeline(db, filter, collapses, *buffer, changes);
      },
      [this](std::vector<TimelineSection> sections) { show(std::move(sections)); },
      [this](const std::string& message) {
        // Never "Fotos werden gelesen …" for ever: the timeline stays as it was.
        assign(hasLoaded_, true, Property::hasLoaded);
        context_.showAlert("Die Zeitleiste ließ sich nicht lesen", message);
      });
}

void TimelineModel::setSections(std::vector<TimelineSection> sections) {
  if (*sections_ == sections) return;
  sections_ = std::make_shared<const std::vector<TimelineSection>>(std::move(sections));
  notify(Property::sections);
}

std::shared_future<void> TimelineModel::showNewestFirst(bool collapses) {
  auto read = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = read->get_future().share();
  newestReads_.run([this, queries = *queries_, collapses, generation = generation_,
                    read](std::stop_token) -> BackgroundTasks::Continuation {
    std::optional<std::vector<TimelineSection>> sections;
    try {
      sections = queries.read([&](Connection& db) { return newestSections(db, collapses); });
    } catch (const std::exception&) {
      // The whole timeline's fetch tells the failure.
    }
    read->set_value();
    if (!sections) return {};
    return [this, generation, sections = std::move(*sections)]() mutable {
      if (generation != generation_ || shownWhole_) return;
      setSections(std::move(sections));
    };
  });
  return done;
}

void TimelineModel::show(std::vector<TimelineSection> sections) {
  shownWhole_ = true;
  std::int64_t count = 0;
  for (const auto& section : sections) count += static_cast<std::int64_t>(section.items.size());
  setSections(std::move(sections));
  assign(photoCount_, count, Property::photoCount);
  assign(hasLoaded_, true, Property::hasLoaded);
}

}  // namespace pelvaro
