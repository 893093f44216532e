/*
 * Checks NominatimGeocoder against a local server: the query it sends, how it reads the JSON
 * answer and how far apart it keeps its requests. Three outcomes stay separate: an answer without
 * a place gives an empty list, an unusable answer throws GeocoderError, and a transport failure or
 * an oversized body passes through as HttpError. The fixture builds geocoders that share one
 * HttpClient, and a last test covers reading the options from a Configuration.
 */
#include <gtest/gtest.h>

#include <thread>

#include "MockHttpServer.h"
#include "Platform/Cancellation.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Http/NominatimGeocoder.h"
#include "Platform/Http/Url.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using testing::MockHttpServer;
using testing::MockResponse;

class NominatimGeocoderTests : public ::testing::Test {
 protected:
  // The interval defaults to zero so that tests not concerned with pacing never wait. The base
  // address ends in a slash, yet requests must arrive at /nominatim/reverse without a doubled one.
  NominatimGeocoder geocoder(std::chrono::milliseconds interval = 0ms, std::optional<std::string> key = {}) {
    return NominatimGeocoder({server_.url("/nominatim/"), std::move(key), interval}, client_);
  }

  MockHttpServer server_;
  std::shared_ptr<HttpClient> client_ = std::make_shared<HttpClient>();
};

TEST_F(NominatimGeocoderTests, AsksInTheLanguageOfTheLocaleAndReadsTheAddress) {
  server_.route("GET", "/nominatim/reverse", MockResponse::json(200, R"({
    "name": "Marienplatz",
    "address": {"road": "Marienplatz", "city": "München", "county": "Oberbayern", "state": "Bayern",
                "country": "Deutschland", "country_code": "de"}})"));
  auto lookup = geocoder(0ms, "geheim");
  const auto places = lookup.reverseGeocode(48.137154, 11.576124, "de_DE", {});
  ASSERT_EQ(places.size(), 1u);
  // The expected order is name, city, state, county and country, which differs from the order in
  // the JSON.
  EXPECT_EQ(places[0], (Placemark{"Marienplatz", "München", "Bayern", "Oberbayern", "Deutschland"}));

  const auto request = server_.requests("/nominatim/reverse").at(0);
  const auto target = parseRequestTarget(request.target);
  ASSERT_TRUE(target);
  std::map<std::string, std::string> query;
  // Collected by name because the order of the parameters does not matter; a parameter without a
  // value counts as empty.
  for (const auto& item : target->queryItems) query[item.name] = item.value.value_or("");
  EXPECT_EQ(query["format"], "jsonv2");
  EXPECT_EQ(query["lat"], "48.137154");
  EXPECT_EQ(query["lon"], "11.576124");
  // The locale's underscore becomes a hyphen, and the bare language follows as the second choice.
  EXPECT_EQ(query["accept-language"], "de-DE,de");
  EXPECT_EQ(query["key"], "geheim");
  EXPECT_TRUE(request.header("User-Agent").value_or("").starts_with("Pelvaro"));
}

TEST_F(NominatimGeocoderTests, AnswersWithoutPlaceAndFailures) {
  // An error member in a 200 answer means that nothing is there, which is no failure. A village
  // stands in where no city is given. Text that is not JSON, or JSON that is not an object,
  // throws.
  const struct {
    MockResponse answer;
    bool fails;
    std::size_t places;
  } cases[] = {
      {MockResponse::json(200, R"({"error": "Unable to geocode"})"), false, 0},
      {MockResponse::json(200, R"({"address": {"village": "Oberstdorf", "country": "Deutschland"}})"), false, 1},
      {MockResponse::json(500, "{}"), true, 0},
      {MockResponse::json(200, "<html>"), true, 0},
      {MockResponse::json(200, "[]"), true, 0},
      // Nested deeper than any answer, as a hostile server sent it.
      {MockResponse::json(200, R"({"address":)" + std::string(60000, '[') + std::string(60000, ']') + "}"), true, 0},
      {MockResponse::json(200, R"({"address": {"city": )" + std::string(100, '[') + std::string(100, ']') + "}}"), true,
       0},
  };
  auto lookup = geocoder();
  // One geocoder serves all cases in turn, so a refused answer must not spoil the request after
  // it.
  for (const auto& c : cases) {
    server_.route("GET", "/nominatim/reverse", c.answer);
    if (c.fails) {
      // Shows only the start of the body, since the nested one is 120,000 characters long.
      EXPECT_THROW(lookup.reverseGeocode(1, 2, "de_DE", {}), GeocoderError) << c.answer.body.substr(0, 80);
    } else {
      EXPECT_EQ(lookup.reverseGeocode(1, 2, "de", {}).size(), c.places) << c.answer.body;
    }
  }
  // Spaces before {} are valid JSON, so only the size can be the reason for refusing this answer.
  // It is refused while loading, hence HttpError and not GeocoderError.
  server_.route("GET", "/nominatim/reverse", MockResponse::json(200, std::string(2 << 20, ' ') + "{}"));
  try {
    lookup.reverseGeocode(1, 2, "de_DE", {});
    ADD_FAILURE() << "an answer of 2 MB was read";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.code(), HttpError::Code::responseTooLarge);
  }
  auto unreachable = NominatimGeocoder({"http://127.0.0.1:1", std::nullopt, 0ms}, client_);
  EXPECT_THROW(unreachable.reverseGeocode(1, 2, "de_DE", {}), HttpError);
}

TEST_F(NominatimGeocoderTests, RequestsKeepTheirDistanceAndAStopEndsTheWait) {
  server_.route("GET", "/nominatim/reverse", MockResponse::json(200, R"({"error": "none"})"));
  auto lookup = geocoder(300ms);
  const auto started = std::chrono::steady_clock::now();
  lookup.reverseGeocode(1, 2, "de_DE", {});
  lookup.reverseGeocode(1, 2, "de_DE", {});
  // The first request may go at once; the second has to wait out the 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  // The next turn is 10 s away: the stop comes before it or during the wait,
  // never after the request has gone, however slow the machine.
  auto slow = geocoder(10s);
  // Uses up the free first turn, so that the next call has to wait.
  slow.reverseGeocode(1, 2, "de_DE", {});
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  const auto waited = std::chrono::steady_clock::now();
  EXPECT_THROW(slow.reverseGeocode(1, 2, "de_DE", stop.get_token()), CancellationError);
  // Half the interval: a call that sat out the full wait before noticing the stop would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - waited, 5s);
}

TEST(NominatimGeocoderOptions, TheEndpointComesFromTheConfiguration) {
  // Without an address, or with a text that is not a web address, there are no options at all, so
  // a caller can tell that no geocoder is configured.
  EXPECT_FALSE(NominatimGeocoder::options(Configuration()));
  EXPECT_FALSE(NominatimGeocoder::options(Configuration(nlohmann::json{{"GeocoderURL", "nominatim"}})));
  const auto options = NominatimGeocoder::options(
      Configuration(nlohmann::json{{"GeocoderURL", "https://geo.example"}, {"GeocoderKey", " "}}));
  ASSERT_TRUE(options);
  EXPECT_EQ(options->baseURL, "https://geo.example");
  // A key of blanks counts as no key, so it is not sent as one.
  EXPECT_EQ(options->key, std::nullopt);
}

}  // namespace
}  // namespace pelvaro
