#include "Pelvaro/Model/PlaceNames.h"

#include <exception>

#include "Platform/Log.h"

namespace pelvaro {

PlaceNames::PlaceNames(MainExecutor& executor, std::function<std::shared_ptr<ReverseGeocoder>()> makeGeocoder,
                       std::string localeID)
    : executor_(executor), makeGeocoder_(std::move(makeGeocoder)), localeID_(std::move(localeID)) {}

PlaceNames::~PlaceNames() {
  *alive_ = false;
  for (auto& [id, thread] : threads_) thread.request_stop();
  threads_.clear();
}

std::optional<std::uint64_t> PlaceNames::lookUp(double latitude, double longitude, Completion done) {
  if (!makeGeocoder_) return std::nullopt;
  const auto id = next_++;
  waiting_.emplace(id, std::move(done));
  threads_.emplace(id, std::jthread([this, id, latitude, longitude, geocoder = makeGeocoder_(), locale = localeID_,
                                     alive = std::weak_ptr<bool>(alive_)](std::stop_token stop) {
                     std::optional<std::vector<Placemark>> places;
                     try {
                       if (geocoder) places = geocoder->reverseGeocode(latitude, longitude, locale, stop);
                     } catch (const std::exception& error) {
                       log::info("places", error.what());
                     }
                     executor_.post([this, id, alive, places = std::move(places)]() mutable {
                       const auto token = alive.lock();
                       if (!token || !*token) return;
                       threads_.erase(id);
                       const auto found = waiting_.find(id);
                       if (found == waiting_.end()) return;
                       auto answer = std::move(found->second);
                       waiting_.erase(found);
                       if (places) answer(std::move(*places));
                     });
                   }));
  return id;
}

void PlaceNames::cancel(std::uint64_t lookup) {
  waiting_.erase(lookup);
  if (const auto found = threads_.find(lookup); found != threads_.end()) found->second.request_stop();
}

}  // namespace pelvaro
