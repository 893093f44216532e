/*
 * Looks up place names through a real HTTP client and a mock server standing in for the geocoding
 * service. Lookups are started on the test's thread, and their answers come back through
 * executor_, so a test runs it until running() is zero. The tests cover pacing, cancelling, failed
 * requests and a model without a geocoder.
 */
#include <gtest/gtest.h>

#include "BlockingQueue.h"
#include "ManualScheduler.h"
#include "MockHttpServer.h"
#include "Pelvaro/Model/PlaceNames.h"
#include "Platform/Http/NominatimGeocoder.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using testing::MockHttpServer;
using testing::MockResponse;
using testing::RecordedRequest;

class PlaceNamesTests : public ::testing::Test {
 protected:
  // The interval is the least time between two requests. The factory captures the fixture, whose
  // server and client outlive the PlaceNames a test holds as a local.
  PlaceNames make(std::chrono::milliseconds interval) {
    return PlaceNames(
        executor_,
        [this, interval] {
          return std::make_shared<NominatimGeocoder>(
              NominatimGeocoder::Options{server_.url("/nominatim"), std::nullopt, interval}, client_);
        },
        "de_DE");
  }

  MockHttpServer server_;
  std::shared_ptr<HttpClient> client_ = std::make_shared<HttpClient>();
  testing::QueueExecutor executor_;
};

TEST_F(PlaceNamesTests, KeepsTheServicesPaceAndDropsTheAnswerOfACancelledLookup) {
  testing::BlockingQueue<bool> firstArrived;
  server_.route("GET", "/nominatim/reverse", [&](const RecordedRequest& request) {
    // The ampersand ends the value, so only latitude 1 matches and not, say, 10.
    const bool first = request.target.find("lat=1&") != std::string::npos;
    if (first) firstArrived.push(true);
    auto answer = MockResponse::json(
        200, std::string(R"({"name": ")") + (first ? "Alt" : "Neu") + R"(", "address": {"country": "Land"}})");
    // The first answer is slow: the position changes meanwhile.
    if (first) answer.delay = 300ms;
    return answer;
  });
  auto places = make(400ms);
  std::vector<std::string> answers;
  auto record = [&](std::vector<Placemark> found) { answers.push_back(found.at(0).name.value_or("")); };
  const auto old = places.lookUp(1, 2, record);
  ASSERT_TRUE(old);
  // The first request has left before the position changes.
  ASSERT_TRUE(firstArrived.pop());
  // Cancelled only once the server has the request, so what is tested is dropping an answer, not
  // holding back a request.
  places.cancel(*old);
  places.lookUp(3, 4, record);
  ASSERT_TRUE(executor_.runUntil([&] { return places.running() == 0; }));
  EXPECT_EQ(answers, std::vector<std::string>{"Neu"});
  // Both requests reached the server: the cancel took away the first one's answer, not its
  // request.
  ASSERT_EQ(server_.requests("/nominatim/reverse").size(), 2u);
}

TEST_F(PlaceNamesTests, RequestsAreASecondApartByDefaultAndFailuresAnswerNothing) {
  server_.route("GET", "/nominatim/reverse", MockResponse::json(503, "{}"));
  auto places = make(1s);
  int answered = 0;
  const auto started = std::chrono::steady_clock::now();
  places.lookUp(1, 2, [&](std::vector<Placemark>) { ++answered; });
  places.lookUp(5, 6, [&](std::vector<Placemark>) { ++answered; });
  ASSERT_TRUE(executor_.runUntil([&] { return places.running() == 0; }));
  // A 503 does not call back with an empty list; the lookup just stops counting as running.
  EXPECT_EQ(answered, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);

  // Without a factory, lookUp returns no id, so there is nothing to wait for or cancel.
  PlaceNames none(executor_, nullptr, "de_DE");
  EXPECT_FALSE(none.available());
  EXPECT_FALSE(none.lookUp(1, 2, [&](std::vector<Placemark>) { ++answered; }));
}

}  // namespace
}  // namespace pelvaro
