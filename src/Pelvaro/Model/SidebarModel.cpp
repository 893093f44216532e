#include "Pelvaro/Model/SidebarModel.h"

#include "PelvaroCore/TimelineQueries.h"

namespace pelvaro {

namespace {

// At most two sidebar updates a second, however busy the writers are.
constexpr auto kSidebarPause = std::chrono::milliseconds(500);
constexpr std::int64_t kUnknownGroupMinimum = 3;
constexpr std::int64_t kUnknownGroupLimit = 500;

}  // namespace

SidebarModel::SidebarModel(FeatureContext context, const TimelineQueries* queries)
    : context_(std::move(context)),
      queries_(queries),
      observation_(context_.executor, context_.scheduler, kSidebarPause, context_.observationSpacing,
                   context_.background) {}

void SidebarModel::start() {
  if (started_ || !queries_) return;
  started_ = true;
  // The last content read, kept between the fetches (which run one after another).
  auto last = std::make_shared<std::optional<Content>>();
  // Ended by a failure: what was shown stays until the next launch.
  observation_.start(
      *queries_,
      [last](Connection& db, const ObservedChanges& changes) {
        // Stored thumbnails change the photos' states alone: of all the
        // counts, only those still waiting for one are read again.
        if (const auto states = updatesOnly(changes, "assets", {"state"}); states && *last) {
          if (!states->columns.empty()) {
            const auto pending = TimelineQueries::pendingCounts(db);
            for (auto& source : (*last)->sources)
              if (const auto found = pending.find(source.id); found != pending.end()) source.pending = found->second;
          }
          return **last;
        }
        last->reset();
        *last = Content{TimelineQueries::sourceSummaries(db),
                        TimelineQueries::albumSummaries(db),
                        TimelineQueries::personSummaries(db),
                        TimelineQueries::hiddenCount(db),
                        TimelineQueries::duplicateCount(db),
                        TimelineQueries::unknownGroupCount(db, kUnknownGroupMinimum, kUnknownGroupLimit)};
        return **last;
      },
      [this](Content content) { show(std::move(content)); },
      [this](const std::string& message) { context_.showAlert("Die Seitenleiste ließ sich nicht lesen", message); });
}

void SidebarModel::show(Content content) {
  assign(sourceSummaries_, std::move(content.sources), Property::sourceSummaries);
  assign(albums_, std::move(content.albums), Property::albums);
  assign(persons_, std::move(content.persons), Property::persons);
  assign(hiddenCount_, content.hidden, Property::hiddenCount);
  assign(duplicateCount_, content.duplicates, Property::duplicateCount);
  assign(unknownGroupCount_, content.unknownGroups, Property::unknownGroupCount);
}

}  // namespace pelvaro
