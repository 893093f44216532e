/*
 * Translates between what the sidebar has selected and what the timeline is filtered by, and
 * derives the detail pane and the titles from them. filterFor goes from selection to filter.
 * selectionAfterFilterChange goes the other way and calls filterFor to tell a selection that
 * already stands for the whole timeline from one whose filter was dropped. The functions keep no
 * state; titles come from the lists the caller passes in.
 */
#include "Pelvaro/App/SidebarSelection.h"

#include <algorithm>

namespace pelvaro {

TimelineFilter filterFor(const SidebarSelection& selection) {
  switch (selection.kind()) {
    case SidebarSelection::Case::source:
      return TimelineFilter::source(selection.id());
    case SidebarSelection::Case::album:
      return TimelineFilter::album(selection.id());
    case SidebarSelection::Case::person:
      return TimelineFilter::person(selection.id());
    case SidebarSelection::Case::hidden:
      return TimelineFilter::hidden();
    // These four narrow nothing. The map entry also gives the unfiltered timeline, as a region
    // filter is not made from a selection.
    case SidebarSelection::Case::timeline:
    case SidebarSelection::Case::unknownFaces:
    case SidebarSelection::Case::suggestions:
    case SidebarSelection::Case::map:
      break;
  }
  return TimelineFilter::all();
}

std::optional<SidebarSelection> selectionAfterFilterChange(const std::optional<SidebarSelection>& selection,
                                                           const TimelineFilter& filter) {
  // A person renamed onto another one's name went into that person.
  if (const auto* person = std::get_if<TimelineFilter::Person>(&filter.value());
      person && selection && selection->kind() == SidebarSelection::Case::person)
    return SidebarSelection::person(person->personID);
  // From here on, only a filter that became `all` can move the selection.
  if (filter != TimelineFilter::all()) return selection;
  // With the map selected, `all` is already its filter, so the map stays. With album 7 selected,
  // filterFor gives that album's filter, which differs from `all`, so the timeline is selected
  // instead. An empty selection also ends up on the timeline.
  if (selection && filterFor(*selection) == TimelineFilter::all()) return selection;
  return SidebarSelection::timeline();
}

DetailKind detailFor(const std::optional<SidebarSelection>& selection) {
  if (!selection) return DetailKind::timeline;
  switch (selection->kind()) {
    case SidebarSelection::Case::map:
      return DetailKind::map;
    case SidebarSelection::Case::unknownFaces:
      return DetailKind::unknownFaces;
    case SidebarSelection::Case::suggestions:
      return DetailKind::suggestions;
    // Sources, albums, persons and hidden photos share the timeline pane; they differ by their
    // filter, not by their pane.
    default:
      return DetailKind::timeline;
  }
}

std::string sourceTitle(SourceKind kind, const std::string& displayName) {
  switch (kind) {
    case SourceKind::photoKit:
      return "iCloud-Fotos";
    case SourceKind::dropbox:
      return "Dropbox";
    case SourceKind::googleDrive:
      return "Google Drive";
    case SourceKind::oneDrive:
      return "OneDrive";
    // Only a folder uses displayName; for the services above it is ignored.
    case SourceKind::localFolder:
      break;
  }
  return displayName;
}

namespace {

// Gives a pointer into the list, or null when no entry has the id. It is valid only while the list
// lives and is not changed, so callers read it at once.
template <class Summary>
const Summary* findByID(const std::vector<Summary>& list, std::int64_t id) {
  auto found = std::find_if(list.begin(), list.end(), [id](const Summary& entry) { return entry.id == id; });
  return found == list.end() ? nullptr : &*found;
}

}  // namespace

std::string timelineTitle(const TimelineFilter& filter, const std::vector<AlbumSummary>& albums,
                          const std::vector<PersonSummary>& persons, const std::vector<SourceSummary>& sources) {
  const auto& value = filter.value();
  if (const auto* album = std::get_if<TimelineFilter::Album>(&value)) {
    const auto* found = findByID(albums, album->albumID);
    return found ? found->name : "Kategorie";
  }
  if (const auto* person = std::get_if<TimelineFilter::Person>(&value)) {
    const auto* found = findByID(persons, person->personID);
    return found ? found->name : "Person";
  }
  if (const auto* source = std::get_if<TimelineFilter::Source>(&value)) {
    const auto* found = findByID(sources, source->sourceID);
    return found ? sourceTitle(found->kind, found->displayName) : "Quelle";
  }
  if (std::holds_alternative<TimelineFilter::Region>(value)) return "Karte";
  if (std::holds_alternative<TimelineFilter::Hidden>(value)) return "Ausgeblendet";
  return "Zeitleiste";
}

}  // namespace pelvaro

std::size_t std::hash<pelvaro::SidebarSelection>::operator()(
    const pelvaro::SidebarSelection& selection) const noexcept {
  // The case's position, then the id of the cases that carry one.
  std::size_t seed = std::hash<int>{}(static_cast<int>(selection.kind()));
  // Equal selections have the same kind and id and therefore the same hash, as unordered
  // containers require. Mixing the shifted seed into the id's part makes source 3 and album 3
  // differ as a rule; if two hashes do meet, equality decides.
  if (selection.hasID()) {
    seed ^= std::hash<std::int64_t>{}(selection.id()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
