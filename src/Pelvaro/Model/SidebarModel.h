#pragma once

#include <cstdint>
#include <vector>

#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"
#include "Pelvaro/Model/PausedObservation.h"
#include "PelvaroCore/OrganizingRecords.h"

namespace pelvaro {

class TimelineQueries;

enum class SidebarProperty { sourceSummaries, albums, persons, hiddenCount, duplicateCount, unknownGroupCount };

// What the sidebar lists, observed in the index while the model runs: the
// sources with their counts, albums, persons, the hidden and duplicate counts
// and the number of groups of unknown faces. Each property is told only when it changed, so that views of persons
// do not reload for a source's pending count.
class SidebarModel final : public Observable<SidebarProperty> {
 public:
  // Reads the counts through `queries` (the groups of unknown faces with the
  // faces store's read on the same database); none when the index could not be
  // opened.
  SidebarModel(FeatureContext context, const TimelineQueries* queries);

  // Does nothing without an index or when started already.
  void start();

  const std::vector<SourceSummary>& sourceSummaries() const { return sourceSummaries_; }
  const std::vector<AlbumSummary>& albums() const { return albums_; }
  const std::vector<PersonSummary>& persons() const { return persons_; }
  std::int64_t hiddenCount() const { return hiddenCount_; }
  std::int64_t duplicateCount() const { return duplicateCount_; }
  // Groups of at least 3 unnamed faces, counted up to 500.
  std::int64_t unknownGroupCount() const { return unknownGroupCount_; }

 private:
  // One read of everything the sidebar shows.
  struct Content {
    std::vector<SourceSummary> sources;
    std::vector<AlbumSummary> albums;
    std::vector<PersonSummary> persons;
    std::int64_t hidden = 0;
    std::int64_t duplicates = 0;
    std::int64_t unknownGroups = 0;
  };

  void show(Content content);

  FeatureContext context_;
  const TimelineQueries* queries_;
  std::vector<SourceSummary> sourceSummaries_;
  std::vector<AlbumSummary> albums_;
  std::vector<PersonSummary> persons_;
  std::int64_t hiddenCount_ = 0;
  std::int64_t duplicateCount_ = 0;
  std::int64_t unknownGroupCount_ = 0;
  bool started_ = false;
  PausedObservation<Content> observation_;
};

}  // namespace pelvaro
