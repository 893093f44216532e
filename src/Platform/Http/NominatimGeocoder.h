#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Configuration.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/ReverseGeocoder.h"

namespace pelvaro {

// A reverse geocoder speaking the Nominatim protocol ("/reverse" with
// format=jsonv2), the service of OpenStreetMap and of compatible hosts. The
// endpoint and an optional key come from the configuration ("GeocoderURL",
// "GeocoderKey"). Requests of all instances in the process are at least
// `minimumInterval` apart, as the public service asks.
class NominatimGeocoder final : public ReverseGeocoder {
 public:
  struct Options {
    std::string baseURL;             // "https://nominatim.openstreetmap.org"
    std::optional<std::string> key;  // sent as "key" when present
    std::chrono::milliseconds minimumInterval = std::chrono::seconds(1);
  };

  NominatimGeocoder(Options options, std::shared_ptr<HttpClient> client);

  // Nothing when the configuration names no endpoint: places then stay unnamed.
  static std::optional<Options> options(const Configuration& configuration);

  std::vector<Placemark> reverseGeocode(double latitude, double longitude, const std::string& localeID,
                                        std::stop_token stop) override;

  // The places of one "/reverse" answer (none for a position outside any
  // place); throws `GeocoderError` for an answer that is no such object.
  static std::vector<Placemark> placemarksFromAnswer(std::string_view body);

 private:
  Options options_;
  std::shared_ptr<HttpClient> client_;
};

}  // namespace pelvaro
