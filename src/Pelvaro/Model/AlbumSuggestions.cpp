/*
 * Keeps the list of proposed albums in step with the index: a search computes it off the main
 * thread, then a chain of timed place lookups gives trips their titles. Each search takes a new
 * number, and a result carrying an older one is dropped on return. Work goes through two queues:
 * tasks_, which a new search asks to stop, and writes_, which it leaves alone. Background work
 * gets copies of the store and of its inputs; the list and the lookup state change only in
 * continuations and calls on the main thread.
 */
#include "Pelvaro/Model/AlbumSuggestions.h"

#include <algorithm>
#include <unordered_set>

#include "Pelvaro/Model/ErrorMessages.h"
#include "PelvaroCore/PhotoSimilarity.h"
#include "PelvaroCore/SuggestionStore.h"
#include "PelvaroCore/TripSuggestions.h"
#include "Platform/Log.h"
#include "Platform/TextCompare.h"

namespace pelvaro {

namespace {

// SQLite's own text is English and may quote SQL: the user reads what failed.
std::string describe(const std::exception& error) {
  if (dynamic_cast<const DatabaseError*>(&error))
    return "Die Datenbank ließ sich nicht ändern. Versuche es noch einmal.";
  return failureMessage(error, "Suggestions");
}

// Four fifths or more of the entry's photos are among `adopted`.
bool isCoveredBy(const AlbumSuggestion& entry, const std::unordered_set<std::int64_t>& adopted) {
  const std::unordered_set<std::int64_t> photos(entry.assetIDs.begin(), entry.assetIDs.end());
  std::size_t common = 0;
  for (const auto id : photos) common += adopted.contains(id) ? 1 : 0;
  // The ratio in whole numbers: of 10 photos, 8 in common pass (40 >= 40) and 7 do not (35 < 40).
  // An entry without photos counts as covered, since 0 >= 0.
  return common * 5 >= photos.size() * 4;
}

}  // namespace

AlbumSuggestions::AlbumSuggestions(FeatureContext context, const SuggestionStore* suggestions,
                                   Dependencies dependencies)
    : context_(std::move(context)), suggestionStore_(suggestions), dependencies_(std::move(dependencies)) {}

// Members end in reverse order of declaration, so writes_ goes first; it has a pool of its own,
// which is joined, so a write under way completes.
AlbumSuggestions::~AlbumSuggestions() = default;

void AlbumSuggestions::runInBackground(std::function<std::function<void()>(std::stop_token)> work) {
  tasks_.run(std::move(work));
}

void AlbumSuggestions::setSuggestions(std::vector<AlbumSuggestion> suggestions) {
  assign(suggestions_, std::move(suggestions), Property::albumSuggestions);
}

void AlbumSuggestions::loadAlbumSuggestions() {
  if (!suggestionStore_) return;
  // A continuation already queued can no longer be stopped; the raised number makes it fail its
  // check instead.
  const auto search = ++search_;
  // The search before, and its place lookups, end here: a request in flight
  // is stopped, and what it or the computation hands back is dropped.
  placeRun_.reset();
  pause_.cancel();
  tasks_.stopAll();
  assign(loading_, true, Property::albumSuggestionsLoading);
  // It reads once the writes asked before it are stored, so that it finds the
  // decisions and titles they hold.
  if (writes_.running() == 0) return startSearch(search);
  // writes_ has a single thread, so this job, which does nothing itself, ends only after the
  // writes asked before it. Its continuation then starts the search, unless a newer one has taken
  // over.
  writes_.run([this, search](std::stop_token) -> BackgroundTasks::Continuation {
    return [this, search] {
      if (search == search_) startSearch(search);
    };
  });
}

void AlbumSuggestions::startSearch(std::uint64_t search) {
  runInBackground([this, search, store = *suggestionStore_, albums = dependencies_.photosAlbums,
                   calendar = dependencies_.calendar()](std::stop_token) {
    // Stays empty when the computation throws, which searchEnded tells apart from an empty list,
    // the result of a search that found nothing.
    std::optional<std::vector<AlbumSuggestion>> result;
    try {
      result = store.albumSuggestions(albums ? albums() : std::vector<PhotosAlbumInput>{}, calendar);
    } catch (const std::exception& error) {
      log::warning("Suggestions", std::string("album suggestions not computed: ") + error.what());
    }
    return [this, search, result = std::move(result)]() mutable { searchEnded(search, std::move(result)); };
  });
}

void AlbumSuggestions::searchEnded(std::uint64_t search, std::optional<std::vector<AlbumSuggestion>> result) {
  // The loading flag belongs to the newer search by now, so a late result must not clear it.
  if (search != search_) return;
  assign(loading_, false, Property::albumSuggestionsLoading);
  // After a failure the previous list stays and no place lookups start.
  if (!result) {
    assign(loadError_,
           std::optional<std::string>("Die Vorschläge ließen sich nicht berechnen: Die Datenbank ließ "
                                      "sich nicht lesen. Versuche es später noch einmal."),
           Property::loadError);
    return;
  }
  assign(loadError_, std::optional<std::string>(), Property::loadError);
  log::info("Suggestions", "Vorschläge gefunden: " + std::to_string(result->size()));
  setSuggestions(std::move(*result));
  auto geocoder = dependencies_.makeGeocoder ? dependencies_.makeGeocoder() : nullptr;
  if (!geocoder) return;
  // The run walks a copy of the list, so its positions stay valid while entries are dismissed or
  // titled trips leave the list itself.
  placeRun_ = PlaceRun{search, std::move(geocoder), suggestions_, 0, 0, {}};
  nextPlace();
}

// Advances the run to the next position to ask for, or ends it. A call starts at most one lookup;
// the pause set in placeFound calls it again. A trip with two places is asked for point 0, then
// point 1, and is finished when point 2 equals the number of places.
void AlbumSuggestions::nextPlace() {
  if (!placeRun_ || placeRun_->search != search_) return;
  auto& run = *placeRun_;
  while (run.suggestion < run.snapshot.size()) {
    const auto& suggestion = run.snapshot[run.suggestion];
    if (suggestion.needsPlaceTitle() && run.point < suggestion.places.size()) break;
    if (suggestion.needsPlaceTitle()) finishTrip();
    ++run.suggestion;
    run.point = 0;
    run.names.clear();
  }
  if (run.suggestion >= run.snapshot.size()) {
    placeRun_.reset();
    return;
  }
  const auto place = run.snapshot[run.suggestion].places[run.point];
  runInBackground(
      [this, search = run.search, geocoder = run.geocoder, place,
       localeID = dependencies_.localeID ? dependencies_.localeID() : std::string("de_DE")](std::stop_token stop) {
        std::optional<Placemark> found;
        try {
          auto placemarks = geocoder->reverseGeocode(place.latitude, place.longitude, localeID, stop);
          if (!placemarks.empty()) found = std::move(placemarks.front());
        } catch (const std::exception& error) {
          // A position that finds no name adds none; the run goes on.
          log::info("Suggestions", std::string("place not found: ") + error.what());
        }
        return [this, search, found = std::move(found)] {
          // A new search may have reset the run while the request was under way, and placeFound
          // uses placeRun_ without a check of its own.
          if (placeRun_ && placeRun_->search == search) placeFound(found);
        };
      });
}

void AlbumSuggestions::placeFound(std::optional<Placemark> placemark) {
  auto& run = *placeRun_;
  if (placemark) {
    run.names.push_back(
        PlaceName{placemark->locality,
                  placemark->administrativeArea ? placemark->administrativeArea : placemark->subAdministrativeArea,
                  placemark->country});
  }
  // The point advances without a placemark too, so a position that has no name is not asked for
  // again in this run.
  ++run.point;
  // The pause follows every request, also the last of a trip.
  pause_ = context_.scheduler.schedule(placePause, [this] { nextPlace(); });
}

// Titles the trip the run stands on from the names collected. The title is stored even if the trip
// has left the list meanwhile, since the write needs only its id.
void AlbumSuggestions::finishTrip() {
  const auto& run = *placeRun_;
  const auto& trip = run.snapshot[run.suggestion];
  const auto title = TripSuggestions::title(run.names, trip.start, trip.end, dependencies_.calendar());
  // Without a name the trip keeps its points, and the next search asks again.
  if (!title) return;
  writes_.run([store = *suggestionStore_, key = trip.id, title = *title](std::stop_token) {
    try {
      store.setPlaceTitle(key, title);
    } catch (const std::exception& error) {
      log::warning("Suggestions", std::string("place title not stored: ") + error.what());
    }
    return BackgroundTasks::Continuation{};
  });
  auto entries = suggestions_;
  // Searched by id because the run's position refers to the copy, not to the current list.
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& s) { return s.id == trip.id; });
  if (entry == entries.end()) return;
  const auto albums = dependencies_.albums ? dependencies_.albums() : std::vector<AlbumSummary>{};
  const auto name = lowercased(*title);
  // Letter case is ignored: a trip titled "Rom" leaves the list when an album "rom" exists.
  if (std::any_of(albums.begin(), albums.end(), [&](const auto& album) { return lowercased(album.name) == name; })) {
    entries.erase(entry);
  } else {
    entry->title = *title;
    entry->places.clear();
  }
  setSuggestions(std::move(entries));
}

void AlbumSuggestions::noteChange() {
  if (dependencies_.changed) dependencies_.changed();
}

// The entry stays in the list until the album is stored; a failure shows an alert and changes
// nothing else. The arguments are copied into the work, which outlives the caller's references.
void AlbumSuggestions::acceptSuggestion(const AlbumSuggestion& suggestion, AlbumKind kind,
                                        const std::optional<std::string>& title) {
  if (!suggestionStore_) return;
  writes_.run(
      [this, store = *suggestionStore_, suggestion, kind, title](std::stop_token) -> BackgroundTasks::Continuation {
        try {
          store.acceptSuggestion(suggestion, kind, title);
        } catch (const std::exception& error) {
          return [this, kind, message = describe(error)] {
            context_.showAlert(kind == AlbumKind::gallery ? "Die Galerie ließ sich nicht anlegen"
                                                          : "Die Kategorie ließ sich nicht anlegen",
                               message);
          };
        }
        return [this, suggestion] { suggestionAccepted(suggestion); };
      });
}

void AlbumSuggestions::suggestionAccepted(const AlbumSuggestion& suggestion) {
  noteChange();
  const std::unordered_set<std::int64_t> adopted(suggestion.assetIDs.begin(), suggestion.assetIDs.end());
  auto entries = suggestions_;
  // The accepted entry is matched by its id, the others by how many of their photos it took along.
  // An entry of 5 photos goes when 4 of them were adopted.
  std::erase_if(entries,
                [&](const AlbumSuggestion& entry) { return entry.id == suggestion.id || isCoveredBy(entry, adopted); });
  setSuggestions(std::move(entries));
  // A series prefers a photo in an album as the one it shows.
  runInBackground([store = *suggestionStore_](std::stop_token) {
    // The album is already stored, so a failure here is only logged. The stop token goes unused: a
    // new search does not cut the regrouping short.
    try {
      store.regroupSeries();
    } catch (const std::exception& error) {
      log::warning("Suggestions", std::string("series not regrouped: ") + error.what());
    }
    return [] {};
  });
}

// The list changes before the write has run, and a failed write raises an alert without putting
// the entry back. A search asked for meanwhile waits for this write, so it reads the stored
// dismissal.
void AlbumSuggestions::dismissSuggestion(const AlbumSuggestion& suggestion) {
  if (suggestionStore_) {
    writes_.run([this, store = *suggestionStore_, key = suggestion.id](std::stop_token) {
      std::optional<std::string> failure;
      try {
        store.dismissSuggestion(key);
      } catch (const std::exception& error) {
        failure = describe(error);
      }
      return [this, failure] {
        if (failure) context_.showAlert("Der Vorschlag ließ sich nicht ausblenden", *failure);
        noteChange();
      };
    });
  }
  auto entries = suggestions_;
  std::erase_if(entries, [&](const AlbumSuggestion& entry) { return entry.id == suggestion.id; });
  setSuggestions(std::move(entries));
}

void AlbumSuggestions::restoreDismissedSuggestions() {
  if (!suggestionStore_) return;
  writes_.run([this, store = *suggestionStore_](std::stop_token) {
    std::optional<std::string> failure;
    try {
      store.restoreDismissedSuggestions();
    } catch (const std::exception& error) {
      failure = describe(error);
    }
    // The list is not edited here; the new search rebuilds it from what is stored, also after a
    // failure. It has to start from this continuation, once the write has ended.
    return [this, failure] {
      if (failure) context_.showAlert("Die Vorschläge ließen sich nicht zurückholen", *failure);
      noteChange();
      loadAlbumSuggestions();
    };
  });
}

}  // namespace pelvaro
