#pragma once

#include <cstdint>
#include <vector>

#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"
#include "Pelvaro/Model/PausedObservation.h"
#include "PelvaroCore/OrganizingRecords.h"
#include "PelvaroCore/TimelineSections.h"

namespace pelvaro {

enum class TimelineProperty { filter, collapsesSimilar, sections, photoCount, hasLoaded };

// The timeline of the current filter: the filter, whether very similar photos
// are collapsed (a setting), and the day sections the index gives for both,
// observed while the model runs.
class TimelineModel final : public Observable<TimelineProperty> {
 public:
  explicit TimelineModel(FeatureContext context);

  // Starts observing the timeline; later filter and setting changes start the
  // observation anew. Does nothing without an index.
  void start();

  const TimelineFilter& filter() const { return filter_; }
  void setFilter(const TimelineFilter& filter);
  bool collapsesSimilar() const { return collapsesSimilar_; }
  void setCollapsesSimilar(bool collapses);

  const std::vector<TimelineSection>& sections() const { return sections_; }
  std::int64_t photoCount() const { return photoCount_; }
  bool hasLoaded() const { return hasLoaded_; }

 private:
  void observe();
  void show(std::vector<TimelineSection> sections);

  FeatureContext context_;
  TimelineFilter filter_ = TimelineFilter::all();
  bool collapsesSimilar_ = true;
  std::vector<TimelineSection> sections_;
  std::int64_t photoCount_ = 0;
  bool hasLoaded_ = false;
  bool started_ = false;
  PausedObservation<std::vector<TimelineSection>> observation_;
};

}  // namespace pelvaro
