#pragma once

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace pelvaro {

// What a reverse lookup knows of a place: its own name (a square, a building,
// a street), the town or city, the region and its subdivision, and the country,
// in the language asked for.
struct Placemark {
  std::optional<std::string> name;
  std::optional<std::string> locality;
  std::optional<std::string> administrativeArea;
  std::optional<std::string> subAdministrativeArea;
  std::optional<std::string> country;

  friend bool operator==(const Placemark&, const Placemark&) = default;
};

// The failure of a lookup that got an answer it could not use. Its message is
// German and names neither the service nor the position.
class GeocoderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Names the places at a position. Calls block the calling (worker) thread; a
// stop ends the call with CancellationError.
class ReverseGeocoder {
 public:
  virtual ~ReverseGeocoder() = default;
  // The places at the position, nearest first; empty when the service knows
  // none. `localeID` ("de_DE") is the language of the names. Throws HttpError
  // or GeocoderError on failure.
  virtual std::vector<Placemark> reverseGeocode(double latitude, double longitude, const std::string& localeID,
                                                std::stop_token stop) = 0;
};

}  // namespace pelvaro
