#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"
#include "Pelvaro/Model/PausedObservation.h"
#include "PelvaroCore/OrganizingRecords.h"
#include "PelvaroCore/TimelineSections.h"

namespace pelvaro {

class TimelineQueries;

enum class TimelineProperty { filter, collapsesSimilar, sections, photoCount, hasLoaded };

// The timeline of the current filter: the filter, whether very similar photos
// are collapsed (a setting), and the day sections the index gives for both,
// observed while the model runs. While nothing is shown yet (at launch), the
// newest screenful of a large library is shown first from a small query, read
// before the whole timeline: the sections are then a prefix of the timeline and
// `hasLoaded` stays false until the whole of it (with its photo count) arrives.
// A commit that changed only shape-only columns of photos it named
// (TimelineQueries::kShapeOnlyColumns) reads just those photos again; any other
// commit the filter's photos depend on reads the whole timeline.
class TimelineModel final : public Observable<TimelineProperty> {
 public:
  // Reads the timeline through `queries`; none when the index could not be
  // opened.
  TimelineModel(FeatureContext context, const TimelineQueries* queries);

  // Starts observing the timeline; later filter and setting changes start the
  // observation anew. Does nothing without an index.
  void start();

  const TimelineFilter& filter() const { return filter_; }
  void setFilter(const TimelineFilter& filter);
  bool collapsesSimilar() const { return collapsesSimilar_; }
  void setCollapsesSimilar(bool collapses);

  const std::vector<TimelineSection>& sections() const { return *sections_; }
  // The same sections, shared: a view keeps them without a copy of its own.
  // Replaced, never changed, when the timeline changes.
  std::shared_ptr<const std::vector<TimelineSection>> sharedSections() const { return sections_; }
  std::int64_t photoCount() const { return photoCount_; }
  bool hasLoaded() const { return hasLoaded_; }

 private:
  void observe();
  // Ready once the read has ended, whatever it gave.
  std::shared_future<void> showNewestFirst(bool collapses);
  void show(std::vector<TimelineSection> sections);
  void setSections(std::vector<TimelineSection> sections);

  FeatureContext context_;
  const TimelineQueries* queries_;
  TimelineFilter filter_ = TimelineFilter::all();
  bool collapsesSimilar_ = true;
  std::shared_ptr<const std::vector<TimelineSection>> sections_ =
      std::make_shared<const std::vector<TimelineSection>>();
  std::int64_t photoCount_ = 0;
  bool hasLoaded_ = false;
  bool started_ = false;
  PausedObservation<std::vector<TimelineSection>> observation_;
  // Counts the observations started, so that the newest photos of an earlier
  // one are dropped; and whether the current one has shown its whole timeline.
  std::uint64_t generation_ = 0;
  bool shownWhole_ = false;
  // Reads of the newest photos; last, so that they end first.
  BackgroundTasks newestReads_{context_.executor, context_.background};
};

}  // namespace pelvaro
