/*
 * Runs GoogleDriveConnector against a mock drive and checks both what it returns and what it sent.
 * A test scripts a route or fills the drive, calls the connector, then reads back the recorded
 * requests. The fixture wires the connector to the mock's endpoints and to a wait function that
 * notes each pause instead of sleeping, so retry timing is checked without delay. The tests for
 * status codes, thumbnail links and origins call static helpers or plain values and send no
 * request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BlockingQueue.h"
#include "Connectors/GoogleDriveConnector.h"
#include "MockGoogleDrive.h"
#include "Platform/Cancellation.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using testing::CountingTokens;
using testing::failureOf;
using testing::MockGoogleDrive;
using testing::MockResponse;
using testing::queryOf;
using testing::RecordedRequest;
using Kind = ConnectorError::Kind;

// The drive, the account's shared pieces and the rate-limit waits taken.
struct RequestsFixture {
  MockGoogleDrive drive;
  std::shared_ptr<CountingTokens> tokens = std::make_shared<CountingTokens>();
  std::vector<double> waits;

  // Each call gives a new connector with its own HTTP client and an empty link cache, but the same
  // token source. The default wait captures this, so a connector must not outlive its fixture.
  GoogleDriveConnector connector(GoogleDriveConnector::Wait wait = {}) {
    // A wait that was left out is empty and tests false, which selects the recording one.
    if (!wait)
      wait = [this](std::stop_token, std::chrono::steady_clock::duration d) {
        // Seconds as a double keep fractions: a pause of 1.5 s is stored as 1.5, not cut to 1.
        waits.push_back(std::chrono::duration<double>(d).count());
        // Answering true at once lets the next attempt go ahead without any time passing.
        return true;
      };
    return GoogleDriveConnector("root", std::make_shared<HttpClient>(),
                                std::make_shared<GoogleDriveConnector::LinkCache>(), tokens, drive.endpoints(),
                                "Europe/Berlin", wait);
  }
};

// checkResponse returns nothing on success and throws otherwise; failureOf hands the thrown error
// back as a value, so kind, text and seconds are compared in one step.
TEST(GoogleDriveRequests, StatusMapping) {
  const auto response = [](int status, std::string body = {}, std::optional<std::string> retryAfter = {}) {
    // The 404 row expects the id "ab'c": it is taken from the last path segment, without the
    // query, and %27 is turned back into an apostrophe.
    HttpResponse r{
        .status = status, .headers = {}, .body = std::move(body), .url = "https://x/drive/v3/files/ab%27c?f=1"};
    if (retryAfter) r.headers.set("Retry-After", *retryAfter);
    return r;
  };
  const std::string limited = R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})";
  struct Case {
    HttpResponse response;
    // Without a body the reason for a 403 is unknown, so the same rate-limit answer that gives
    // rateLimited(7) with a body is reported as a plain refusal.
    bool hasBody;
    ConnectorError expected;
  };
  // A 403 is a rate limit only when its body names such a reason. "120" in Retry-After gives 120
  // seconds, while a leading blank or an HTTP date keeps the rate limit but drops the duration. A
  // 503 stays a transport error even with Retry-After, and a redirect counts as a failure.
  const std::vector<Case> cases{
      {response(404), true, ConnectorError::notFound("ab'c")},
      {response(401), true, ConnectorError::notAuthorized()},
      {response(403, limited, "7"), true, ConnectorError::rateLimited(7)},
      {response(403, R"({"error":{"errors":[{"reason":"insufficientFilePermissions"}]}})"), true,
       ConnectorError::transport("Google Drive verweigert den Zugriff (HTTP 403)")},
      {response(403, limited), false, ConnectorError::transport("Google Drive verweigert den Zugriff (HTTP 403)")},
      {response(429, {}, "120"), true, ConnectorError::rateLimited(120)},
      {response(429, {}, " 120"), true, ConnectorError::rateLimited(std::nullopt)},
      {response(429, {}, "Wed, 21 Oct 2026 07:28:00 GMT"), true, ConnectorError::rateLimited(std::nullopt)},
      {response(500), true, ConnectorError::transport("Google Drive antwortet gerade nicht.")},
      {response(502), false, ConnectorError::transport("Google Drive antwortet gerade nicht.")},
      {response(503, {}, "5"), true, ConnectorError::transport("Google Drive antwortet gerade nicht.")},
      {response(504), true, ConnectorError::transport("Google Drive antwortet gerade nicht.")},
      {response(302), true, ConnectorError::transport("Google Drive antwortet mit HTTP 302")},
      {response(400), true, ConnectorError::transport("Google Drive antwortet mit HTTP 400")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response.status);
    EXPECT_EQ(failureOf([&] { GoogleDriveConnector::checkResponse(c.response, c.hasBody); }), c.expected);
  }
  // Success is the 2xx range and not just 200; 299 is its upper edge.
  for (const int good : {200, 204, 206, 299})
    EXPECT_NO_THROW(GoogleDriveConnector::checkResponse(response(good), true));
}

TEST(GoogleDriveRequests, SizedThumbnailLinks) {
  // A size ending is replaced whole, with its lower-case options: "=s220-c-k-no" becomes "=s256".
  // A link without one gets it appended. The last two rows come back unchanged: "?w=220" is a
  // query and "-C" is not a lower-case option.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://lh3.googleusercontent.com/abc=s220", "https://lh3.googleusercontent.com/abc=s256"},
      {"https://lh3.googleusercontent.com/abc=s220-c", "https://lh3.googleusercontent.com/abc=s256"},
      {"https://lh3.googleusercontent.com/abc=s220-c-k-no", "https://lh3.googleusercontent.com/abc=s256"},
      {"https://lh3.googleusercontent.com/abc", "https://lh3.googleusercontent.com/abc=s256"},
      {"https://lh3.googleusercontent.com/abc?w=220", "https://lh3.googleusercontent.com/abc?w=220"},
      {"https://lh3.googleusercontent.com/abc=s220-C", "https://lh3.googleusercontent.com/abc=s220-C"},
  };
  for (const auto& [link, sized] : cases) EXPECT_EQ(GoogleDriveConnector::sizedThumbnailLink(link, 256), sized) << link;
  // The number asked for is written in, so 1024 gives "=s1024".
  EXPECT_EQ(GoogleDriveConnector::sizedThumbnailLink("https://h/x=s220", 1024), "https://h/x=s1024");
}

TEST(GoogleDriveRequests, TheTokenGoesOnlyToTheServicesHosts) {
  const auto production = GoogleDriveEndpoints::production();
  const TrustedOrigins thumbnails(production.thumbnailOrigins);
  EXPECT_TRUE(thumbnails.contains("https://lh3.googleusercontent.com/drive-storage/abc=s220"));
  // The scheme is part of an origin, so the right host over plain http is still refused; the token
  // would travel unencrypted.
  EXPECT_FALSE(thumbnails.contains("http://lh3.googleusercontent.com/drive-storage/abc=s220"));
  // The host has to match in full. Comparing only the beginning of the address would accept this
  // one and send the token to a different host.
  EXPECT_FALSE(thumbnails.contains("https://lh3.googleusercontent.com.evil.example/abc=s220"));
  EXPECT_FALSE(thumbnails.contains("https://evil.example/abc=s220"));
  EXPECT_TRUE(originOf(production.apiBase) == (Origin{"https", "www.googleapis.com", 443}));
}

TEST(GoogleDriveRequests, RateLimitsAreWaitedOutThreeTimes) {
  RequestsFixture f;
  // Atomic because the route's handler may run on another thread than the test.
  std::atomic<int> answered{0};
  std::vector<MockResponse> script;
  // Request n gets script[n], and everything past the end gets a 200, so the script's length is
  // the number of bad answers. The handler holds script by reference: assigning a new script and
  // setting answered to 0 starts over without a new route.
  f.drive.server.route("GET", "/drive/v3/about", [&](const RecordedRequest&) {
    const int n = answered++;
    return n < static_cast<int>(script.size()) ? script[n] : MockResponse::json(200, R"({"user":{}})");
  });

  // Without "Retry-After": 2, 4 and 8 s; a per-user 403 counts as a rate limit.
  script = {MockResponse::text(503, ""), MockResponse::text(403, R"({"reason":"rateLimitExceeded"})"),
            MockResponse::text(500, "")};
  // The final answer has a user without a displayName, for which the service's own name stands in.
  EXPECT_EQ(f.connector().accountName({}), "Google Drive");
  EXPECT_EQ(f.waits, (std::vector<double>{2, 4, 8}));

  // The fourth answer reaches the caller; "Retry-After" is followed up to 30 s.
  // A server error then says that the service is not answering, a rate limit stays one.
  const std::vector<std::pair<MockResponse, ConnectorError>> lastAnswers{
      {MockResponse::text(503, ""), ConnectorError::transport("Google Drive antwortet gerade nicht.")},
      {MockResponse::text(429, ""), ConnectorError::rateLimited(std::nullopt)},
      {MockResponse::text(403, R"({"reason":"userRateLimitExceeded"})"), ConnectorError::rateLimited(std::nullopt)},
  };
  for (const auto& [last, failure] : lastAnswers) {
    answered = 0;
    f.waits.clear();
    // The expected waits follow from these answers: 120 is cut to 30, 1.5 is used as it is, and
    // the 500 without a header takes the third step of 2, 4, 8. A header therefore replaces one
    // pause and does not reset the series.
    script = {
        {429, {{"Retry-After", "120"}}, ""}, {429, {{"Retry-After", "1.5"}}, ""}, MockResponse::text(500, ""), last};
    EXPECT_EQ(failureOf([&] { f.connector().accountName({}); }), failure) << last.status;
    EXPECT_EQ(f.waits, (std::vector<double>{30, 1.5, 8}));
    // One request and three retries: the fourth answer is final and causes no further wait.
    EXPECT_EQ(answered, 4);
  }

  // Every other failure is not retried.
  answered = 0;
  f.waits.clear();
  // A single bad answer is enough here, because a retry would reach the 200 past the end of the
  // script and no failure would come out.
  script = {MockResponse::text(400, "")};
  EXPECT_EQ(failureOf([&] { f.connector().accountName({}); }).kind(), Kind::transport);
  EXPECT_TRUE(f.waits.empty());
}

TEST(GoogleDriveRequests, AStopEndsAWaitAndAListingAtOnce) {
  RequestsFixture f;
  f.drive.server.route("GET", "/drive/v3/about", MockResponse::text(503, ""));
  std::stop_source stop;
  // The stop comes once the real 2 s wait after the 503 has begun.
  std::chrono::steady_clock::time_point waitStarted{};
  // Without this handshake the stop could arrive before the request, and the test would pass
  // without any pause having been cut short.
  testing::BlockingQueue<bool> waiting;
  // Declared after stop and waiting, so it is joined before the objects it uses are destroyed.
  std::jthread stopper([&] {
    if (waiting.pop()) stop.request_stop();
  });
  const auto wait = [&](std::stop_token token, std::chrono::steady_clock::duration duration) {
    // Taken before the push, because the stop may follow the push immediately; the measured span
    // then covers the whole reaction.
    waitStarted = std::chrono::steady_clock::now();
    waiting.push(true);
    return waitFor(std::move(token), duration);
  };
  EXPECT_THROW(f.connector(wait).accountName(stop.get_token()), CancellationError);
  // The limit leaves a slow machine some room and is still below the 2 s that an uninterrupted
  // first pause would last.
  EXPECT_LT(std::chrono::steady_clock::now() - waitStarted, 1500ms) << "the 2 s wait ended early";

  // A listing stops before its next page.
  std::stop_source listing;
  // The stop falls into the first page's answer, which names a next page. A listing that did not
  // look at the token between pages would send a second request.
  f.drive.server.route("GET", "/drive/v3/files", [&](const RecordedRequest&) {
    listing.request_stop();
    return MockResponse::json(200, R"({"files":[],"nextPageToken":"1"})");
  });
  EXPECT_THROW(f.connector().listFiles("q", "id", listing.get_token()), CancellationError);
  EXPECT_EQ(f.drive.server.requests("/drive/v3/files").size(), 1u);
}

TEST(GoogleDriveRequests, ARefusedTokenIsRefreshedOnce) {
  RequestsFixture f;
  // Only the second token is accepted, so a name in the result proves that the 401 led to a new
  // token and a repeated request.
  f.drive.server.route("GET", "/drive/v3/about", [](const RecordedRequest& request) {
    return request.header("Authorization") == "Bearer token-2"
               ? MockResponse::json(200, R"({"user":{"displayName":"Ada"}})")
               : MockResponse::text(401, "");
  });
  EXPECT_EQ(f.connector().accountName({}), "Ada");
  const auto sent = f.drive.server.requests("/drive/v3/about");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");

  // A token refused twice is an expired sign-in.
  f.drive.server.route("GET", "/drive/v3/about", MockResponse::text(401, ""));
  // The route now refuses whatever token it gets, so refreshing without a limit would never end.
  EXPECT_EQ(failureOf([&] { f.connector().accountName({}); }), ConnectorError::notAuthorized());
}

TEST(GoogleDriveRequests, SearchesReadEveryPageWithSortedPairs) {
  RequestsFixture f;
  // At 1000 files a page, 2500 files make three pages, the last with 500; the mock's page tokens
  // are the offsets 1000 and 2000.
  for (int i = 0; i < 2500; ++i) f.drive.put({{"id", "P" + std::to_string(i)}, {"name", "a.jpg"}});
  const auto files = f.connector().listFiles("mimeType != 'x' and trashed = false", "id,name", {});
  EXPECT_EQ(files.size(), 2500u);

  const auto sent = f.drive.server.requests("/drive/v3/files");
  ASSERT_EQ(sent.size(), 3u);
  // The keys stand in alphabetical order: fields, pageSize, q, spaces. The caller names only the
  // file fields; the connector wraps them in files(...) and adds nextPageToken, without which
  // paging would end after the first page.
  EXPECT_EQ(sent[0].target,
            "/drive/v3/files?fields=nextPageToken%2Cfiles%28id%2Cname%29&pageSize=1000&q=mimeType%20%21%3D%20%27x%27"
            "%20and%20trashed%20%3D%20false&spaces=drive");
  EXPECT_FALSE(queryOf(sent[0]).contains("pageToken"));
  EXPECT_EQ(queryOf(sent[1])["pageToken"], "1000");
  EXPECT_EQ(queryOf(sent[2])["pageToken"], "2000");
  // The page token goes to its sorted place between pageSize and q and is not simply appended.
  EXPECT_LT(sent[2].target.find("pageSize="), sent[2].target.find("pageToken="));
  EXPECT_LT(sent[2].target.find("pageToken="), sent[2].target.find("q="));

  // An empty query: no "?" at all.
  f.connector().get<GoogleDriveConnector::Start>("changes/startPageToken", {}, {});
  EXPECT_EQ(f.drive.server.requests("/drive/v3/changes/startPageToken").at(0).target,
            "/drive/v3/changes/startPageToken");
}

TEST(GoogleDriveRequests, AnswersAreReadStrictly) {
  RequestsFixture f;
  f.drive.server.route("GET", "/drive/v3/files",
                       MockResponse::json(200, R"({"files":[{"id":"a","name":"a.jpg"},{"name":"b.jpg"}]})"));
  // The second file has no id. One unreadable entry fails the whole page, so an incomplete listing
  // is not passed off as a complete one.
  EXPECT_EQ(failureOf([&] { f.connector().listFiles("q", "id", {}); }),
            ConnectorError::transport("Google Drive hat eine unlesbare Antwort gesendet."));
  // A width sent as text is refused and not converted to a number.
  f.drive.put({{"id", "n"}, {"imageMediaMetadata", {{"width", "4000"}}}});
  EXPECT_EQ(failureOf([&] { f.connector().file("n", "id", {}); }).kind(), Kind::transport);
  f.drive.server.route("GET", "/drive/v3/about", MockResponse::json(200, R"({"kind":"drive#about"})"));
  // A missing user is an error, unlike the empty user in the retry test, which falls back to the
  // service's name.
  EXPECT_EQ(failureOf([&] { f.connector().accountName({}); }).kind(), Kind::transport);

  // A file that does not exist is nothing, not a failure; its id went into the
  // path escaped.
  EXPECT_EQ(f.connector().file("gone/../about?x", "id", {}), std::nullopt);
  // Escaped slashes and the escaped question mark keep the id within one path segment; raw, it
  // would change the path and start a query.
  EXPECT_EQ(f.drive.server.requests().back().path, "/drive/v3/files/gone%2F..%2Fabout%3Fx");
}

TEST(GoogleDriveRequests, FoldersForThePicker) {
  RequestsFixture f;
  f.drive.put({{"id", "root"}, {"name", "My Drive"}, {"mimeType", MockGoogleDrive::folderType}});
  // The service answers the alias with the real id.
  f.drive.server.route("GET", "/drive/v3/files/root",
                       MockResponse::json(200, R"({"id":"0AReal","name":"My Drive","mimeType":")" +
                                                   std::string(MockGoogleDrive::folderType) + R"("})"));
  const auto connector = f.connector();
  // The id comes from the answer and not from the alias asked for, and the root gets a fixed
  // display name in place of "My Drive".
  EXPECT_EQ(connector.folder("root", {}), (CloudSupport::Folder{"0AReal", "Meine Ablage"}));
  EXPECT_EQ(queryOf(f.drive.server.requests("/drive/v3/files/root").at(0))["fields"], "id,name,mimeType,trashed");

  f.drive.put({{"id", "doc"}, {"name", "a.jpg"}, {"mimeType", "image/jpeg"}});
  f.drive.put({{"id", "bin"}, {"name", "Alt"}, {"mimeType", MockGoogleDrive::folderType}, {"trashed", true}});
  f.drive.put({{"id", "nameless"}, {"mimeType", MockGoogleDrive::folderType}});
  // A file of another type, a folder in the bin and an unknown id all give nothing, so a caller
  // need not tell them apart.
  EXPECT_EQ(connector.folder("doc", {}), std::nullopt);
  EXPECT_EQ(connector.folder("bin", {}), std::nullopt);
  EXPECT_EQ(connector.folder("missing", {}), std::nullopt);
  // A folder without a name is shown under its id.
  EXPECT_EQ(connector.folder("nameless", {}), (CloudSupport::Folder{"nameless", "nameless"}));

  // Holds both characters that the search string has to escape; a raw apostrophe would end the
  // quoted id early.
  const std::string parent = R"(it's a\b)";
  f.drive.putFolder("c1", "Foto 10", parent);
  f.drive.putFolder("c2", "foto 2", parent);
  f.drive.putFolder("c3", "Alben", parent);
  f.drive.put({{"id", "c4"}, {"mimeType", MockGoogleDrive::folderType}, {"parents", {parent}}});
  f.drive.put({{"id", "c5"}, {"name", "x.jpg"}, {"mimeType", "image/jpeg"}, {"parents", {parent}}});
  // The order ignores case and compares digits as numbers: "foto 2" precedes "Foto 10", which a
  // comparison by character would reverse. The nameless c4 is sorted by its id, and the image c5
  // is left out.
  EXPECT_EQ(connector.subfolders(parent, {}),
            (std::vector<CloudSupport::Folder>{{"c3", "Alben"}, {"c4", "c4"}, {"c2", "foto 2"}, {"c1", "Foto 10"}}));
  EXPECT_EQ(queryOf(f.drive.server.requests("/drive/v3/files").back())["q"],
            R"('it\'s a\\b' in parents and mimeType = 'application/vnd.google-apps.folder' and trashed = false)");
}

}  // namespace
}  // namespace pelvaro
