/*
 * A lookup leaves two traces under one number: its callback in waiting_ and its task in jobs_. The
 * task's continuation drops both entries and calls the callback only if the geocoder gave a
 * result, even an empty list; after a failure the callback is discarded uncalled. Cancelling
 * removes the callback first, so a continuation that still arrives finds nobody to tell.
 */
#include "Pelvaro/Model/PlaceNames.h"

#include <exception>

#include "Platform/Log.h"

namespace pelvaro {

PlaceNames::PlaceNames(MainExecutor& executor, std::function<std::shared_ptr<ReverseGeocoder>()> makeGeocoder,
                       std::string localeID, BackgroundPool* network)
    : executor_(executor),
      makeGeocoder_(std::move(makeGeocoder)),
      localeID_(std::move(localeID)),
      tasks_(executor_, network) {}

PlaceNames::~PlaceNames() = default;

std::optional<std::uint64_t> PlaceNames::lookUp(double latitude, double longitude, Completion done) {
  if (!makeGeocoder_) return std::nullopt;
  const auto id = next_++;
  waiting_.emplace(id, std::move(done));
  jobs_[id] = tasks_.run([this, id, latitude, longitude, geocoder = makeGeocoder_(),
                          locale = localeID_](std::stop_token stop) -> BackgroundTasks::Continuation {
    std::optional<std::vector<Placemark>> places;
    try {
      if (geocoder) places = geocoder->reverseGeocode(latitude, longitude, locale, stop);
    } catch (const std::exception& error) {
      log::info("places", error.what());
    }
    return [this, id, places = std::move(places)]() mutable {
      jobs_.erase(id);
      const auto found = waiting_.find(id);
      if (found == waiting_.end()) return;
      auto answer = std::move(found->second);
      // Erased before the call, so that an answer which starts or cancels another lookup finds the
      // map settled.
      waiting_.erase(found);
      if (places) answer(std::move(*places));
    };
  });
  return id;
}

void PlaceNames::cancel(std::uint64_t lookup) {
  waiting_.erase(lookup);
  if (const auto found = jobs_.find(lookup); found != jobs_.end()) tasks_.stop(found->second);
}

}  // namespace pelvaro
