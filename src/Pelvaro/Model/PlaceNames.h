#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/MainExecutor.h"
#include "Platform/ReverseGeocoder.h"

namespace pelvaro {

// The names of places at positions, for the information sidebar. Each lookup
// asks the geocoder on the library's network threads (or, without them, a
// small pool of its own), apart from the index reads (the geocoder keeps its
// service's pace and cache, so a request may wait), and answers on the main
// thread. A cancelled lookup never
// answers: its request is stopped, and an answer already on its way is
// dropped. Failures (offline, a refusal, an unreadable answer) answer nothing
// and are never shown. Without a geocoder (no endpoint configured) nothing is
// asked and nothing answers.
class PlaceNames {
 public:
  using Completion = std::function<void(std::vector<Placemark>)>;

  PlaceNames(MainExecutor& executor, std::function<std::shared_ptr<ReverseGeocoder>()> makeGeocoder,
             std::string localeID, BackgroundPool* network = nullptr);
  // Stops every request; on the shared threads it waits for none.
  ~PlaceNames();
  PlaceNames(const PlaceNames&) = delete;
  PlaceNames& operator=(const PlaceNames&) = delete;

  bool available() const { return static_cast<bool>(makeGeocoder_); }
  // The lookup's number for `cancel`; nothing when no geocoder is configured.
  std::optional<std::uint64_t> lookUp(double latitude, double longitude, Completion done);
  void cancel(std::uint64_t lookup);
  // Lookups that have not handed back yet.
  std::size_t running() const { return tasks_.running(); }

 private:
  MainExecutor& executor_;
  std::function<std::shared_ptr<ReverseGeocoder>()> makeGeocoder_;
  std::string localeID_;
  std::map<std::uint64_t, Completion> waiting_;
  std::map<std::uint64_t, std::uint64_t> jobs_;  // the running lookups' work
  std::uint64_t next_ = 1;
  // Last, so that work on a pool of its own ends before what it uses goes.
  BackgroundTasks tasks_;
};

}  // namespace pelvaro
