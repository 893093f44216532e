/*
 * Runs the Dropbox, Google Drive and OneDrive connectors against local mock servers through one
 * interface, so that the same expectations hold for all three. A test takes each service in turn,
 * programs its routes, calls the connector and then compares the error, the pages served or the
 * waits asked for. Waits are recorded instead of slept and the listing clock can be replaced,
 * which keeps hours of simulated time instant. A service object is reused for several cases, so
 * its counters have to be reset before the next case is served.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Connectors/CloudSupport.h"
#include "Connectors/DropboxConnector.h"
#include "Connectors/GoogleDriveConnector.h"
#include "Connectors/OneDriveConnector.h"
#include "MockDropbox.h"
#include "MockGoogleDrive.h"
#include "OneDriveFixtures.h"

// What the three cloud services share in how their listings end and how their
// requests meet throttling and outages, run as one table against each mock.
namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using testing::failureOf;
using testing::MockHttpServer;
using testing::MockResponse;
using testing::RecordedRequest;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The token of the page after page `n` (0 is the first); nothing: the last page.
using NextToken = std::function<std::optional<std::string>(int n)>;

// The ids of the `count` new photos of page `n`.
std::vector<std::string> photoIDs(int n, int count) {
  // Page 2 with a count of 3 gives p2-0, p2-1 and p2-2; a count of 0 gives an empty page. No id
  // occurs on two pages, so the changes of a listing can simply be added up.
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back("p" + std::to_string(n) + "-" + std::to_string(i));
  return ids;
}

// One service on its mock server: its listing routes, its connector and the
// request that waits out rate limits.
class CloudService {
 public:
  // The services are owned and deleted through pointers to this base.
  virtual ~CloudService() = default;
  virtual std::string name() const = 0;
  // Serves every listing page (full and incremental) with `photos` new photos
  // below the chosen folder and the next token as `next` says; counts the
  // pages answered.
  virtual void serveListing(NextToken next, int photos = 0) = 0;
  // A full listing, or (incremental) one from a stored cursor.
  virtual ChangeBatch list(bool incremental, const CloudSupport::ListingLimits& limits,
                           const SourceConnector::ListingParts& parts = {}) = 0;
  // Answers the account request with the script, then with a good answer.
  virtual void serveAccount(std::vector<MockResponse> script) = 0;
  virtual std::string accountName() = 0;

  // Counted in the route handlers and read by the test; atomic, so that the two may run on
  // different threads. The value before the increment is the page number n, so a listing has to
  // start from 0.
  std::atomic<int> pages{0};
  std::atomic<int> accountAnswers{0};
  // The waits the connector asked for, in seconds and in order. Tests read them after the call has
  // returned.
  std::vector<double> waits;

 protected:
  // Takes the answers by position: with a script of three, requests 0 to 2 get the scripted ones
  // and request 3 onwards the good one. accountAnswers must be 0 when a new script starts, or its
  // first answers are skipped; afterwards it is the number of requests made.
  MockResponse scripted(const std::vector<MockResponse>& script, MockResponse good) {
    const auto n = static_cast<std::size_t>(accountAnswers++);
    return n < script.size() ? script[n] : good;
  }
  // Notes the duration and returns true at once, without sleeping or looking at the stop token.
  CloudSupport::Wait recordingWait() {
    return [this](std::stop_token, Clock::duration duration) {
      waits.push_back(std::chrono::duration<double>(duration).count());
      return true;
    };
  }
};

class DropboxListingService final : public CloudService {
 public:
  std::string name() const override { return "Dropbox"; }
  void serveListing(NextToken next, int photos) override {
    // The handler outlives this call, so it holds next and photos by value; the this pointer stays
    // valid because the server is a member of the same object.
    const auto page = [this, next, photos](const RecordedRequest&) {
      const int n = pages++;
      Json entries = Json::array();
      for (const auto& id : photoIDs(n, photos))
        entries.push_back({{".tag", "file"},
                           {"id", "id:" + id},
                           {"name", id + ".jpg"},
                           {"path_display", "/Fotos/" + id + ".jpg"},
                           {"path_lower", "/fotos/" + id + ".jpg"},
                           {"rev", "r1"}});
      // has_more alone tells the last page apart: a cursor is sent there too, with the value
      // "end".
      const auto token = next(n);
      return MockResponse::json(
          200, Json{{"entries", entries}, {"cursor", token.value_or("end")}, {"has_more", token.has_value()}}.dump());
    };
    // A full listing begins at list_folder and goes on at continue, while one from a stored cursor
    // begins at continue. Sharing one handler keeps a single page count for both ways.
    server_.route("POST", "/2/files/list_folder", page);
    server_.route("POST", "/2/files/list_folder/continue", page);
  }
  ChangeBatch list(bool incremental, const CloudSupport::ListingLimits& limits,
                   const SourceConnector::ListingParts& parts) override {
    const auto connector =
        testing::mockConnector(server_, "/Fotos", std::make_shared<testing::CountingTokens>(), &waits, limits);
    return connector.changesInParts(incremental ? std::optional<std::string>("stored") : std::nullopt, {}, parts);
  }
  void serveAccount(std::vector<MockResponse> script) override {
    server_.route("POST", "/2/users/get_current_account", [this, script](const RecordedRequest&) {
      return scripted(script, MockResponse::json(200, R"({"name":{"display_name":"Anna"}})"));
    });
  }
  std::string accountName() override {
    return testing::mockConnector(server_, "", std::make_shared<testing::CountingTokens>(), &waits).accountName({});
  }

 private:
  MockHttpServer server_;
};

class GoogleDriveListingService final : public CloudService {
 public:
  std::string name() const override { return "Google Drive"; }
  void serveListing(NextToken next, int photos) override {
    // Makes a handler for each endpoint, because the two answers differ in shape: "files" lists
    // the files themselves, "changes" wraps each in an entry with its fileId. Both use the same
    // page counter.
    const auto page = [this, next, photos](const std::string& listKey) {
      return [this, next, photos, listKey](const RecordedRequest&) {
        const int n = pages++;
        Json answer{{listKey, Json::array()}};
        for (const auto& id : photoIDs(n, photos)) {
          const Json file{{"id", id}, {"name", id + ".jpg"}, {"mimeType", "image/jpeg"}, {"parents", {"root"}}};
          answer[listKey].push_back(listKey == "files" ? file : Json{{"fileId", id}, {"file", file}});
        }
        // A page carries one of the two tokens: nextPageToken asks for another page,
        // newStartPageToken ends the listing and is where the next incremental one would begin.
        if (const auto token = next(n))
          answer["nextPageToken"] = *token;
        else
          answer["newStartPageToken"] = "start-2";
        return MockResponse::json(200, answer.dump());
      };
    };
    drive_.server.route("GET", "/drive/v3/files", page("files"));
    drive_.server.route("GET", "/drive/v3/changes", page("changes"));
    // The connector is set to the folder "root", which the photos name as their parent, so the
    // mock has to know that folder as well.
    drive_.put({{"id", "root"}, {"name", "Meine Ablage"}, {"mimeType", MockGoogleDrive::folderType}});
  }
  ChangeBatch list(bool incremental, const CloudSupport::ListingLimits& limits,
                   const SourceConnector::ListingParts& parts) override {
    return connector(limits).changesInParts(incremental ? std::optional<std::string>("gd1:stored") : std::nullopt, {},
                                            parts);
  }
  void serveAccount(std::vector<MockResponse> script) override {
    drive_.server.route("GET", "/drive/v3/about", [this, script](const RecordedRequest&) {
      return scripted(script, MockResponse::json(200, R"({"user":{"displayName":"Anna"}})"));
    });
  }
  std::string accountName() override { return connector({}).accountName({}); }

 private:
  using MockGoogleDrive = testing::MockGoogleDrive;
  // Every call builds a connector with its own client, link cache and tokens, so nothing kept in
  // those carries over from one case to the next.
  GoogleDriveConnector connector(const CloudSupport::ListingLimits& limits) {
    return GoogleDriveConnector(
        "root", std::make_shared<HttpClient>(), std::make_shared<GoogleDriveConnector::LinkCache>(),
        std::make_shared<testing::CountingTokens>(), drive_.endpoints(), "Europe/Berlin", recordingWait(), limits);
  }
  MockGoogleDrive drive_;
};

class OneDriveListingService final : public CloudService {
 public:
  std::string name() const override { return "OneDrive"; }
  void serveListing(NextToken next, int photos) override {
    const std::string delta = testing::OneDriveService::drive("/root/delta");
    // One route serves every page, since the links below differ in their query alone.
    service_.graph.route("GET", delta, [this, next, photos, delta](const RecordedRequest&) {
      const int n = pages++;
      std::vector<std::string> items;
      for (const auto& id : photoIDs(n, photos)) items.push_back(testing::onedrive::photo(id, id + ".jpg", "R"));
      const auto token = next(n);
      // OneDrive is given a whole link where the others get a bare token. For page 0 with the
      // token "seite-0" it is the delta address ending in ?token=seite-0, sent as nextLink;
      // without a token it ends in ?token=end and is sent as deltaLink.
      const std::string link = service_.graph.url(delta + "?token=" + token.value_or("end"));
      return MockResponse::json(200, testing::onedrive::page(items, token ? "nextLink" : "deltaLink", link));
    });
    // The photos and the root item are both made with "R", which places the photos directly in the
    // chosen folder.
    service_.answerJSON(testing::OneDriveService::drive("/root"), testing::onedrive::rootItem("R"));
  }
  ChangeBatch list(bool incremental, const CloudSupport::ListingLimits& limits,
                   const SourceConnector::ListingParts& parts) override {
    // The cursor is stamped with the same service_.now that the connector's clock returns, so no
    // time has passed since it was stored.
    auto cursor = OneDriveConnector::makeCursor(
        service_.now, service_.graph.url(testing::OneDriveService::drive("/root/delta") + "?token=stored"));
    return withLimits(limits).changesInParts(incremental ? std::optional(cursor) : std::nullopt, {}, parts);
  }
  void serveAccount(std::vector<MockResponse> script) override {
    service_.graph.route("GET", testing::OneDriveService::drive(""), [this, script](const RecordedRequest&) {
      return scripted(script, MockResponse::json(200, R"({"owner":{"user":{"displayName":"Anna"}}})"));
    });
  }
  std::string accountName() override { return withLimits({}).accountName({}); }

 private:
  // The wait callback here takes its arguments in the other order and returns nothing, so
  // recordingWait() cannot be used; it fills the same waits in seconds.
  OneDriveConnector withLimits(const CloudSupport::ListingLimits& limits) {
    OneDriveConnector::Service service{
        .client = service_.client,
        .tokens = service_.tokens,
        .graphOrigin = service_.graph.origin(),
        .timeZoneID = "Europe/Berlin",
        .now = [this] { return service_.now; },
        .wait = [this](std::chrono::milliseconds duration,
                       std::stop_token) { waits.push_back(std::chrono::duration<double>(duration).count()); },
        .listingLimits = limits};
    return OneDriveConnector("root", std::move(service));
  }
  testing::OneDriveService service_;
};

std::vector<std::unique_ptr<CloudService>> everyService() {
  std::vector<std::unique_ptr<CloudService>> services;
  services.push_back(std::make_unique<DropboxListingService>());
  services.push_back(std::make_unique<GoogleDriveListingService>());
  services.push_back(std::make_unique<OneDriveListingService>());
  return services;
}

TEST(CloudListings, EveryListingEnds) {
  struct Case {
    const char* what;
    bool incremental;
    NextToken next;
    // Small enough for a test; the clock moves an hour with every page asked for.
    CloudSupport::ListingLimits limits;
    // An upper bound, one page above the page or hour limit, so a connector may notice the limit
    // just before or just after one more request.
    int mostPages;
  };
  // Page 0 and page 1 both answer with this token, so the repetition can be seen after two pages.
  // The stored cursors differ from it, so starting from one leaves the count at two.
  const auto sameToken = [](int) { return std::optional<std::string>("immer-derselbe"); };
  const auto newToken = [](int n) { return std::optional<std::string>("seite-" + std::to_string(n)); };
  for (const auto& service : everyService()) {
    // The time is the number of pages served, in hours, so resetting pages also sets the clock
    // back. With a deadline of 3h the time is up once three pages have been served.
    const auto hours = [&service] { return Clock::time_point() + std::chrono::hours(service->pages.load()); };
    // Each limit is tested alone: the endless case has 1000 hours for its 5 pages, and the
    // deadline case has 1000 pages for its 3 hours. Both get a new token every time, so the check
    // for repetition cannot end them first.
    const Case cases[] = {
        {"a token that repeats", false, sameToken, {}, 2},
        {"a token that repeats, from a stored cursor", true, sameToken, {}, 2},
        {"endless new tokens", false, newToken, {.maxPages = 5, .deadline = 1000h, .now = hours}, 6},
        {"past the deadline", false, newToken, {.maxPages = 1000, .deadline = 3h, .now = hours}, 4},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(service->name() + ": " + c.what);
      service->pages = 0;
      service->serveListing(c.next);
      // The message begins with name(), so that has to match the name the connector itself uses in
      // its errors.
      EXPECT_EQ(failureOf([&] { service->list(c.incremental, c.limits); }),
                ConnectorError::transport(service->name() + " liefert eine Liste ohne Ende."));
      EXPECT_LE(service->pages.load(), c.mostPages);
    }

    // A listing that ends is not disturbed by the limits.
    service->pages = 0;
    // Pages 0 to 2 name a next page and page 3 does not: four pages, within the limit of 5.
    service->serveListing([](int n) { return n < 3 ? std::optional("seite-" + std::to_string(n)) : std::nullopt; });
    EXPECT_FALSE(service->list(false, {.maxPages = 5}).hasMore) << service->name();
  }
}

TEST(CloudListings, ServerErrorsAndRateLimitsAreWaitedOut) {
  // Without retryAfter the header is left out altogether, and the connector has to choose the wait
  // itself.
  const auto answer = [](int status, std::optional<std::string> retryAfter = {}) {
    MockResponse response = MockResponse::text(status, "");
    if (retryAfter) response.headers.emplace_back("Retry-After", *retryAfter);
    return response;
  };
  for (const auto& service : everyService()) {
    const auto notAnswering = ConnectorError::transport(service->name() + " antwortet gerade nicht.");
    // The waits are 2, 4 and 8 seconds, and a fourth bad answer is final. Retry-After replaces the
    // wait of its own attempt, up to 30 seconds: "60" gives 30, and the next wait is 4, not 2,
    // because the attempt still counts. A final 429 is reported as a rate limit, a final 5xx as a
    // service that does not answer.
    const struct {
      std::vector<MockResponse> script;
      std::optional<ConnectorError> failure;
      std::vector<double> waits;
    } cases[] = {
        {{answer(503, "3")}, std::nullopt, {3}},
        {{answer(500), answer(502), answer(504)}, std::nullopt, {2, 4, 8}},
        {{answer(500), answer(500), answer(500), answer(500)}, notAnswering, {2, 4, 8}},
        {{answer(502), answer(502), answer(502), answer(502)}, notAnswering, {2, 4, 8}},
        {{answer(503, "60"), answer(503), answer(503), answer(503)}, notAnswering, {30, 4, 8}},
        {{answer(429, "1"), answer(429), answer(429), answer(429)},
         ConnectorError::rateLimited(std::nullopt),
         {1, 4, 8}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(service->name() + ": " + std::to_string(c.script.front().status));
      // The rows share one service object, so both records are cleared before the new script is
      // served.
      service->accountAnswers = 0;
      service->waits.clear();
      service->serveAccount(c.script);
      if (c.failure)
        EXPECT_EQ(failureOf([&] { service->accountName(); }), *c.failure);
      else
        EXPECT_EQ(service->accountName(), "Anna");
      EXPECT_EQ(service->waits, c.waits);
      // One request comes before the first wait and one after each: three waits make four
      // requests, whether the last of them succeeds or fails.
      EXPECT_EQ(service->accountAnswers.load(), static_cast<int>(c.waits.size()) + 1);
    }
  }
}

// A listing holds no more than a part's worth of changes and a page: the
// changes since a stored cursor are handed over in parts while the pages
// arrive, the rest comes with the end, and one that never ends still ends
// with the alert.
TEST(CloudListings, ChangesAreHandedOverInPartsWhileThePagesArrive) {
  constexpr int kPhotos = 1000;  // per page
  constexpr auto kPartSize = SourceConnector::kPartSize;
  for (const auto& service : everyService()) {
    for (const bool endless : {false, true}) {
      SCOPED_TRACE(service->name() + (endless ? ": endless" : ": 20 pages"));
      service->pages = 0;
      // In the finite run pages 0 to 18 name a next page and page 19 does not, which makes 20. In
      // the endless run each token is new, so the page limit has to stop it.
      service->serveListing(
          [endless](int n) { return endless || n < 19 ? std::optional("seite-" + std::to_string(n)) : std::nullopt; },
          kPhotos);
      std::size_t handedOver = 0;
      int parts = 0;
      const auto takePart = [&](SourceConnector::ListingPart part) {
        EXPECT_FALSE(part.ofSnapshot);
        // Pages are added whole, so a part may pass kPartSize, but by less than one page of 1000
        // changes.
        EXPECT_GE(part.changes.size(), kPartSize);
        EXPECT_LT(part.changes.size(), kPartSize + kPhotos);
        EXPECT_TRUE(std::ranges::all_of(part.changes, [](const RemoteChange& c) { return c.upsertedItem(); }));
        handedOver += part.changes.size();
        ++parts;
      };
      if (endless) {
        // The part handed over before the limit of 12 pages was reached stays delivered although
        // the call then fails. The count depends on kPartSize and kPhotos: if a part were full
        // after 5 pages, there would be two by page 10.
        EXPECT_EQ(failureOf([&] { service->list(true, {.maxPages = 12}, takePart); }),
                  ConnectorError::transport(service->name() + " liefert eine Liste ohne Ende."));
        EXPECT_EQ(parts, 1);
      } else {
        const auto rest = service->list(true, {}, takePart);
        EXPECT_FALSE(rest.isFullSnapshot);
        EXPECT_EQ(parts, 2);
        // The parts and the rest together make 20 * 1000 = 20000 changes, so a change dropped or
        // delivered twice where one part ends and the next begins would alter the sum.
        EXPECT_EQ(handedOver + rest.changes.size(), 20u * kPhotos);
      }
    }
  }
}

}  // namespace
}  // namespace pelvaro
