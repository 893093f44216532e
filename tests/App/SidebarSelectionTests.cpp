/*
 * Checks the functions that tie the sidebar's selection to the timeline. filterFor gives the
 * filter of a selection, selectionAfterFilterChange works the other way and decides which entry is
 * selected once the filter has changed, detailFor picks the kind of view to show, and
 * timelineTitle names a filter. Selections and filters are values compared by equality, and a
 * missing selection is written as std::nullopt.
 */
#include <unordered_set>

#include <gtest/gtest.h>

#include "Pelvaro/App/SidebarSelection.h"

namespace pelvaro {
namespace {

using S = SidebarSelection;

TEST(SidebarSelectionTests, EachSelectionStandsForItsFilter) {
  // Unknown faces, suggestions and the map have no filter of their own and share all() with the
  // timeline. A filter therefore can't be turned back into a selection on its own, which is why
  // selectionAfterFilterChange also takes the selection before the change.
  const std::vector<std::pair<S, TimelineFilter>> cases{
      {S::source(4), TimelineFilter::source(4)}, {S::album(5), TimelineFilter::album(5)},
      {S::person(6), TimelineFilter::person(6)}, {S::hidden(), TimelineFilter::hidden()},
      {S::timeline(), TimelineFilter::all()},    {S::unknownFaces(), TimelineFilter::all()},
      {S::suggestions(), TimelineFilter::all()}, {S::map(), TimelineFilter::all()},
  };
  for (const auto& [selection, filter] : cases) {
    EXPECT_EQ(filterFor(selection), filter) << static_cast<int>(selection.kind());
  }
}

TEST(SidebarSelectionTests, FilterChangesMoveTheSelectionOnlyWhenTheModelDroppedItsFilter) {
  const MapRegion region{1, 2, 3, 4};
  struct Case {
    std::optional<S> before;
    TimelineFilter filter;
    std::optional<S> after;
  };
  // Under all(), a selection falls back to the timeline if its own filter is a different one, and
  // stays if all() is its filter too. A missing selection becomes the timeline under all() but
  // stays missing under album(5). Following a merge needs a person on both sides: person 6 becomes
  // person 7, while album 5 stays although the filter now names a person.
  const std::vector<Case> cases{
      // The model reset a filter that the selection stood for.
      {S::album(5), TimelineFilter::all(), S::timeline()},
      {S::person(6), TimelineFilter::all(), S::timeline()},
      {S::source(4), TimelineFilter::all(), S::timeline()},
      {S::hidden(), TimelineFilter::all(), S::timeline()},
      {std::nullopt, TimelineFilter::all(), S::timeline()},
      // Entries that show the whole timeline stay.
      {S::map(), TimelineFilter::all(), S::map()},
      {S::unknownFaces(), TimelineFilter::all(), S::unknownFaces()},
      {S::suggestions(), TimelineFilter::all(), S::suggestions()},
      {S::timeline(), TimelineFilter::all(), S::timeline()},
      // Any other filter leaves the selection as it is: the map's region keeps "Karte".
      {S::map(), TimelineFilter::region(region), S::map()},
      {std::nullopt, TimelineFilter::album(5), std::nullopt},
      {S::album(5), TimelineFilter::album(9), S::album(5)},
      // A person merged into another by renaming: the sidebar follows.
      {S::person(6), TimelineFilter::person(7), S::person(7)},
      {S::album(5), TimelineFilter::person(7), S::album(5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selectionAfterFilterChange(c.before, c.filter), c.after);
  }
}

TEST(SidebarSelectionTests, DetailFollowsTheSelectionAndNoSelectionShowsTheTimeline) {
  // Hidden photos and albums only filter the timeline, so they share its view, as does a missing
  // selection.
  EXPECT_EQ(detailFor(std::nullopt), DetailKind::timeline);
  EXPECT_EQ(detailFor(S::hidden()), DetailKind::timeline);
  EXPECT_EQ(detailFor(S::album(1)), DetailKind::timeline);
  EXPECT_EQ(detailFor(S::map()), DetailKind::map);
  EXPECT_EQ(detailFor(S::unknownFaces()), DetailKind::unknownFaces);
  EXPECT_EQ(detailFor(S::suggestions()), DetailKind::suggestions);
}

TEST(SidebarSelectionTests, SelectionsWithTheSameIDButAnotherCaseDiffer) {
  EXPECT_NE(S::album(1), S::person(1));
  EXPECT_NE(S::album(1), S::album(2));
  // Six values go in and album(1) is there twice, so five remain. Album, person and source all use
  // id 1, so equality has to look at the kind as well as the id, and equal values must hash alike
  // or the second album(1) would stay.
  const std::unordered_set<S> set{S::album(1), S::person(1), S::source(1), S::album(1), S::timeline(), S::map()};
  EXPECT_EQ(set.size(), 5u);
}

TEST(SidebarSelectionTests, TimelineTitleByFilterWithFallbacksForMissingIDs) {
  // Both albums have id 1. The title expected below is "Rom", so with duplicate ids the first
  // entry in the list wins.
  const std::vector<AlbumSummary> albums{{1, AlbumKind::gallery, "Rom", 3}, {1, AlbumKind::category, "Doppelt", 0}};
  const std::vector<PersonSummary> persons{{2, "Anna", 4, 0}};
  const std::vector<SourceSummary> sources{{3, SourceKind::localFolder, "Bilder", 1, 0, 0},
                                           {4, SourceKind::photoKit, "Meine Mediathek", 1, 0, 0},
                                           {5, SourceKind::dropbox, "Camera Uploads", 1, 0, 0},
                                           {6, SourceKind::googleDrive, "x", 1, 0, 0},
                                           {7, SourceKind::oneDrive, "y", 1, 0, 0}};
  // Id 99 is in none of the lists and falls back to a general word for its kind; a missing album
  // reads "Kategorie", since its real kind can't be known. Only the local folder shows its stored
  // name. The other sources show the name of the service, so "Meine Mediathek" becomes
  // "iCloud-Fotos" and "x" becomes "Google Drive".
  const std::vector<std::pair<TimelineFilter, std::string>> cases{
      {TimelineFilter::album(1), "Rom"},          {TimelineFilter::album(99), "Kategorie"},
      {TimelineFilter::person(2), "Anna"},        {TimelineFilter::person(99), "Person"},
      {TimelineFilter::source(3), "Bilder"},      {TimelineFilter::source(4), "iCloud-Fotos"},
      {TimelineFilter::source(5), "Dropbox"},     {TimelineFilter::source(6), "Google Drive"},
      {TimelineFilter::source(7), "OneDrive"},    {TimelineFilter::source(99), "Quelle"},
      {TimelineFilter::region({}), "Karte"},      {TimelineFilter::all(), "Zeitleiste"},
      {TimelineFilter::hidden(), "Ausgeblendet"},
  };
  for (const auto& [filter, title] : cases) {
    EXPECT_EQ(timelineTitle(filter, albums, persons, sources), title);
  }
}

}  // namespace
}  // namespace pelvaro
