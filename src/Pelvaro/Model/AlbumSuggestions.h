#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/FeatureContext.h"
#include "Pelvaro/Model/Observable.h"
#include "PelvaroCore/AlbumSuggestion.h"
#include "PelvaroCore/OrganizingRecords.h"
#include "PelvaroCore/PhotosAlbumInput.h"
#include "Platform/Calendar.h"
#include "Platform/ReverseGeocoder.h"

namespace pelvaro {

class SuggestionStore;

enum class AlbumSuggestionsProperty { albumSuggestions, albumSuggestionsLoading, loadError };

// The albums the application proposes (trips, albums of the photo library,
// folders) and the user's decisions about them. A search runs on a thread of
// its own and replaces the list when it ends; then the trips still waiting for
// a place name are looked up one position at a time, 1.2 s apart, and each
// title found is stored for good. Everything here runs on the main thread;
// the user's decisions and the titles are written off it, one after the other
// in the order made, a search reads once those asked before it are stored, and
// the list and the views follow once a write is done (a dismissed suggestion
// leaves the list at once).
class AlbumSuggestions final : public Observable<AlbumSuggestionsProperty> {
 public:
  struct Dependencies {
    // The albums of the system photo library; called off the main thread.
    std::function<std::vector<PhotosAlbumInput>()> photosAlbums;
    // The geocoder of one run of place lookups; nothing when no service is set up.
    std::function<std::shared_ptr<ReverseGeocoder>()> makeGeocoder;
    // The user's calendar now.
    std::function<Calendar()> calendar = [] { return Calendar::current(); };
    // The language of place names: "de_" and the user's region.
    std::function<std::string()> localeID;
    // The albums there are; a trip whose place title names one leaves the list.
    std::function<std::vector<AlbumSummary>()> albums;
    // Counts one change of what views read from the index (an adopted,
    // dismissed or restored suggestion), so that open views read again.
    std::function<void()> changed = nullptr;
  };

  // The pause after each place lookup.
  static constexpr std::chrono::milliseconds placePause{1200};

  // The suggestions are computed from `suggestions`, which also keeps the
  // user's decisions and the trips' place titles; none when the index could
  // not be opened.
  AlbumSuggestions(FeatureContext context, const SuggestionStore* suggestions, Dependencies dependencies);
  // Stops the lookups and waits for the threads still running.
  ~AlbumSuggestions();

  const std::vector<AlbumSuggestion>& albumSuggestions() const { return suggestions_; }
  bool albumSuggestionsLoading() const { return loading_; }
  // Why the last search failed (German), until a search succeeds.
  const std::optional<std::string>& loadError() const { return loadError_; }

  // Starts a new search, dropping the one running. Does nothing without an index.
  void loadAlbumSuggestions();
  // Makes the album (`title`, else the suggestion's) and takes the suggestion
  // and those it covers for four fifths off the list.
  void acceptSuggestion(const AlbumSuggestion& suggestion, AlbumKind kind, const std::optional<std::string>& title);
  // Takes it off the list at once, also when the dismissal cannot be stored.
  void dismissSuggestion(const AlbumSuggestion& suggestion);
  // Brings every dismissed suggestion back and searches again.
  void restoreDismissedSuggestions();

 private:
  // The trips of one search that wait for their place names.
  struct PlaceRun {
    std::uint64_t search = 0;
    std::shared_ptr<ReverseGeocoder> geocoder;
    std::vector<AlbumSuggestion> snapshot;
    std::size_t suggestion = 0;
    std::size_t point = 0;
    std::vector<PlaceName> names;
  };

  // Runs `work` on a thread of its own; the continuation it returns runs on the
  // main thread, unless the model is gone by then.
  void runInBackground(std::function<std::function<void()>(std::stop_token)> work);
  void startSearch(std::uint64_t search);
  void searchEnded(std::uint64_t search, std::optional<std::vector<AlbumSuggestion>> result);
  void nextPlace();
  void noteChange();
  void placeFound(std::optional<Placemark> placemark);
  void finishTrip();
  void setSuggestions(std::vector<AlbumSuggestion> suggestions);
  void suggestionAccepted(const AlbumSuggestion& suggestion);

  FeatureContext context_;
  const SuggestionStore* suggestionStore_;
  Dependencies dependencies_;
  std::vector<AlbumSuggestion> suggestions_;
  bool loading_ = false;
  std::optional<std::string> loadError_;

  std::uint64_t search_ = 0;
  std::optional<PlaceRun> placeRun_;
  TimerHandle pause_;
  // Last, so that the work ends before what it uses goes.
  BackgroundTasks tasks_{context_.executor, context_.background};
  // The writes, one at a time in the order asked, on a thread of their own
  // that is not stopped with a search.
  BackgroundTasks writes_{context_.executor, nullptr, 1};
};

}  // namespace pelvaro
