#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Pelvaro/Model/MainExecutor.h"
#include "Platform/ReverseGeocoder.h"

namespace pelvaro {

// The names of places at positions, for the information sidebar. Each lookup
// asks the geocoder on a thread of its own (the geocoder keeps its service's
// pace and cache) and answers on the main thread. A cancelled lookup never
// answers: its request is stopped, and an answer already on its way is
// dropped. Failures (offline, a refusal, an unreadable answer) answer nothing
// and are never shown. Without a geocoder (no endpoint configured) nothing is
// asked and nothing answers.
class PlaceNames {
 public:
  using Completion = std::function<void(std::vector<Placemark>)>;

  PlaceNames(MainExecutor& executor, std::function<std::shared_ptr<ReverseGeocoder>()> makeGeocoder,
             std::string localeID);
  // Stops every request and waits for its thread.
  ~PlaceNames();
  PlaceNames(const PlaceNames&) = delete;
  PlaceNames& operator=(const PlaceNames&) = delete;

  bool available() const { return static_cast<bool>(makeGeocoder_); }
  // The lookup's number for `cancel`; nothing when no geocoder is configured.
  std::optional<std::uint64_t> lookUp(double latitude, double longitude, Completion done);
  void cancel(std::uint64_t lookup);
  // Lookups whose thread has not handed back yet.
  std::size_t running() const { return threads_.size(); }

 private:
  MainExecutor& executor_;
  std::function<std::shared_ptr<ReverseGeocoder>()> makeGeocoder_;
  std::string localeID_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::map<std::uint64_t, Completion> waiting_;
  std::map<std::uint64_t, std::jthread> threads_;
  std::uint64_t next_ = 1;
};

}  // namespace pelvaro
