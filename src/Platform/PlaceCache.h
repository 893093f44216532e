#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ReverseGeocoder.h"

namespace pelvaro {

// The answers of reverse lookups kept in one JSON file, so that a position is
// asked of the service once, as public services ask of their users. Answers
// without a place are kept too; failures are not. At most `limit` positions
// are kept, the oldest answer going first. Safe to share between threads.
class PlaceCache {
 public:
  explicit PlaceCache(std::filesystem::path file, std::size_t limit = 5000);

  std::optional<std::vector<Placemark>> find(const std::string& key);
  // Writes the file at once (a new name renamed over the old one); a failure
  // to write keeps the answer in memory only.
  void store(const std::string& key, const std::vector<Placemark>& places);

  // "de_DE 48.1372,11.5756": the language and the position as asked.
  static std::string key(double latitude, double longitude, const std::string& localeID);

 private:
  void load();
  void save() const;

  std::filesystem::path file_;
  std::size_t limit_;
  // Guards the three fields below and the file: one reader or writer at a time.
  std::mutex mutex_;
  bool loaded_ = false;
  std::map<std::string, std::vector<Placemark>> entries_;
  std::deque<std::string> order_;  // oldest first
};

// A geocoder that answers from the cache and asks `inner` only for positions
// it has not seen.
class CachingGeocoder final : public ReverseGeocoder {
 public:
  CachingGeocoder(std::shared_ptr<ReverseGeocoder> inner, std::shared_ptr<PlaceCache> cache)
      : inner_(std::move(inner)), cache_(std::move(cache)) {}

  std::vector<Placemark> reverseGeocode(double latitude, double longitude, const std::string& localeID,
                                        std::stop_token stop) override;

 private:
  std::shared_ptr<ReverseGeocoder> inner_;
  std::shared_ptr<PlaceCache> cache_;
};

}  // namespace pelvaro
