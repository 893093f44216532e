/*
 * Runs a OneDriveConnector against a mock HTTP server and checks its request layer: URL building,
 * error mapping, waiting and retrying, cancellation, JSON decoding and where the bearer token
 * travels. Tests that send requests start a OneDriveService, register answers on its graph server,
 * call the connector and then look at its result, the recorded requests or the waits. A later
 * answer for a path replaces the earlier one, but recorded requests keep adding up for the life of
 * the service, so expected counts are running totals.
 */
#include "Connectors/OneDriveConnector.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "BlockingQueue.h"
#include "OneDriveFixtures.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using testing::failureOf;
using testing::MockResponse;
using testing::OneDriveService;
using Item = OneDriveConnector::Item;
using Kind = ConnectorError::Kind;

TEST(OneDriveRequests, ItemIdsAreOnePercentEncodedPathSegment) {
  OneDriveService service;
  const auto sut = service.connector();
  const std::string items = service.graph.url("/v1.0/me/drive/items/");
  // "root" is an alias with its own URL outside /items/. The other ids must stay one path segment:
  // "/" becomes %2F, and "?" and "#" are encoded so that they start no query or fragment. An id of
  // only "." or ".." gets its dots encoded too, since URL normalisation would otherwise drop it or
  // climb a level. "Ä" gives two escapes because its UTF-8 form has two bytes.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"root", service.graph.url("/v1.0/me/drive/root")},
      {"1D641CFAE05579A4!110", items + "1D641CFAE05579A4!110"},
      {"a b", items + "a%20b"},
      {"a/../b", items + "a%2F..%2Fb"},
      {"..", items + "%2E%2E"},
      {".", items + "%2E"},
      {"a?b#c", items + "a%3Fb%23c"},
      {"Ä", items + "%C3%84"},
  };
  for (const auto& [id, url] : cases) EXPECT_EQ(sut.itemURL(id), url) << id;

  // The encoded id reaches the server as it was written.
  service.answerJSON(OneDriveService::drive("/items/%2E%2E"), R"({"id":".."})");
  // The answer is registered for the encoded path only, so the lookup finds an item only if the
  // HTTP client leaves %2E%2E unresolved.
  EXPECT_TRUE(sut.lookupItem("..", {}));
}

TEST(OneDriveRequests, StatusCodesBecomeTheirErrors) {
  // The URL carries an encoded id and a query on purpose: for a 404 the item id is recovered from
  // it, so "A%21B?$select=id" must come out as "A!B". A response without a URL yields an empty id
  // instead.
  const auto errorFor = [](int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpResponse response{.status = status};
    for (auto& [name, value] : headers) response.headers.add(name, value);
    response.url = "https://graph.microsoft.com/v1.0/me/drive/items/A%21B?$select=id";
    return failureOf([&] { OneDriveConnector::checkResponse(response); });
  };
  // 206 is the success status of a range request, so it must pass just like 200.
  EXPECT_NO_THROW(OneDriveConnector::checkResponse({.status = 206}));
  EXPECT_NO_THROW(OneDriveConnector::checkResponse({.status = 200}));
  EXPECT_EQ(errorFor(401), ConnectorError::notAuthorized());
  EXPECT_EQ(errorFor(404), ConnectorError::notFound("A!B"));
  EXPECT_EQ(failureOf([] { OneDriveConnector::checkResponse({.status = 404}); }), ConnectorError::notFound(""));
  EXPECT_EQ(errorFor(429, {{"Retry-After", "120"}}), ConnectorError::rateLimited(120.0));
  for (const int status : {500, 502, 503, 504})
    EXPECT_EQ(errorFor(status), ConnectorError::transport("OneDrive antwortet gerade nicht.")) << status;
  // 302 belongs here because a redirect that gets as far as this check was not followed and holds
  // no usable answer.
  for (const int status : {400, 403, 302})
    EXPECT_EQ(errorFor(status), ConnectorError::transport("OneDrive antwortet mit HTTP " + std::to_string(status)));
  // 410 has its own error type, which lets a listing tell a refused delta link from other failures
  // and start over with a full listing.
  EXPECT_THROW(OneDriveConnector::checkResponse({.status = 410}), OneDriveError);
}

TEST(OneDriveRequests, RateLimitsAreWaitedForAtMostThreeTimes) {
  OneDriveService service;
  const auto sut = service.connector();
  const std::string item = OneDriveService::drive("/items/X");
  // Counts the calls of the route, so that the first request is refused with a 120 s delay and the
  // next one succeeds.
  int answered = 0;
  service.graph.route("GET", item, [&](const testing::RecordedRequest&) {
    return ++answered == 1 ? MockResponse{429, {{"Retry-After", "120"}}, ""}
                           : MockResponse::json(200, R"({"id":"X","name":"a.jpg"})");
  });
  EXPECT_EQ(sut.lookupItem("X", {})->name, "a.jpg");
  EXPECT_EQ(service.waits, std::vector{std::chrono::milliseconds(30s)}) << "never longer than 30 s";

  // A server error that outlasts the waits says the service is not answering;
  // a rate limit that does stays one.
  service.waits.clear();
  service.answer(item, MockResponse::text(503, "busy"));
  EXPECT_EQ(failureOf([&] { sut.lookupItem("X", {}); }), ConnectorError::transport("OneDrive antwortet gerade nicht."));
  // Without a Retry-After header the waits double from 2 s. Three waits mean four requests: the
  // first attempt and three retries.
  EXPECT_EQ(service.waits, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s}));
  EXPECT_EQ(service.graph.requests(item).size(), 2u + 4u);
  service.answer(item, MockResponse::text(429, ""));
  // The refusal names no delay, so the error carries none either.
  EXPECT_EQ(failureOf([&] { sut.lookupItem("X", {}); }), ConnectorError::rateLimited({}));
  EXPECT_EQ(service.graph.requests(item).size(), 6u + 4u);

  // A refused delta link is not retried.
  service.waits.clear();
  service.answer(item, MockResponse::text(410, ""));
  EXPECT_THROW(sut.lookupItem("X", {}), OneDriveError);
  EXPECT_TRUE(service.waits.empty());
  // The ten requests so far and a single one for the 410.
  EXPECT_EQ(service.graph.requests(item).size(), 11u);
}

TEST(OneDriveRequests, AStopEndsTheWaitAtOnce) {
  OneDriveService service;
  service.answer(OneDriveService::drive("/items/X"), {429, {{"Retry-After", "20"}}, ""});
  // The real 20 s wait, entered before the stop comes.
  testing::BlockingQueue<std::chrono::milliseconds> waiting;
  const OneDriveConnector sut("root", {.client = service.client,
                                       .tokens = service.tokens,
                                       .graphOrigin = service.graph.origin(),
                                       .timeZoneID = "UTC",
                                       .wait = [&](std::chrono::milliseconds duration, std::stop_token token) {
                                         waiting.push(duration);
                                         OneDriveConnector::Service::waitOrThrow(duration, std::move(token));
                                       }});
  std::stop_source stop;
  // Declared after the connector, the queue and the stop source: the future from std::async blocks
  // in its destructor, so the thread has ended before the objects it refers to are destroyed, even
  // when an assertion returns early.
  auto call = std::async(std::launch::async, [&] { sut.lookupItem("X", stop.get_token()); });
  ASSERT_EQ(waiting.pop(), 20s);
  stop.request_stop();
  // The limit lies far below the 20 s asked for, so a wait that ignored the stop would still be
  // running and fail here.
  ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
  // The exception was stored in the future by the worker thread and is rethrown by get().
  EXPECT_THROW(call.get(), CancellationError);
}

TEST(OneDriveRequests, A401IsRetriedOnceWithAFreshToken) {
  OneDriveService service;
  const auto sut = service.connector();
  const std::string path = OneDriveService::drive("/items/X");
  // Accepts the second token only. The call can succeed only if the connector drops the refused
  // token and asks for another before it repeats the request.
  service.graph.route("GET", path, [](const testing::RecordedRequest& request) {
    return request.header("Authorization") == "Bearer token-2" ? MockResponse::json(200, R"({"id":"X"})")
                                                               : MockResponse::text(401, "");
  });
  EXPECT_TRUE(sut.lookupItem("X", {}));
  const auto sent = service.graph.requests(path);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");

  // With 401 for whatever token is sent, the retry fails as well and the error reaches the caller.
  service.answer(path, MockResponse::text(401, ""));
  EXPECT_EQ(failureOf([&] { sut.lookupItem("X", {}); }), ConnectorError::notAuthorized());
}

TEST(OneDriveRequests, LookupGivesNothingForMissingAndDeletedItems) {
  OneDriveService service;
  const auto sut = service.connector();
  service.answerJSON(OneDriveService::drive("/items/D"), R"({"id":"D","deleted":{}})");
  EXPECT_FALSE(sut.lookupItem("D", {}));
  // No answer is registered for this id. The lookup reports the absence as an empty result, not as
  // an error.
  EXPECT_FALSE(sut.lookupItem("missing", {}));
  const auto request = service.graph.requests(OneDriveService::drive("/items/missing")).at(0);
  // Requests are looked up by path alone, while target also holds the query, so the selected
  // fields can be compared here.
  EXPECT_EQ(request.target,
            OneDriveService::drive("/items/missing?$select=") + std::string(OneDriveConnector::itemFields));
  EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
}

TEST(OneDriveRequests, AnswersDecodeStrictly) {
  const auto item = [](const std::string& json) { return Item::decode(JsonObject::parse(json)); };
  // The presence of the folder object makes an item a folder, whatever it contains. An explicit
  // null counts as absent.
  EXPECT_TRUE(item(R"({"id":"F","folder":{"childCount":3}})").folder);
  EXPECT_TRUE(item(R"({"id":"F","folder":{}})").folder);
  EXPECT_FALSE(item(R"({"id":"F","folder":null})").folder);
  // A field of the wrong type is refused rather than treated as absent, and an item without an id
  // is refused as well.
  EXPECT_THROW(item(R"({"id":"F","image":{"width":"wide"}})"), JsonShapeError);
  EXPECT_THROW(item(R"({"name":"a.jpg"})"), JsonShapeError);

  // Unknown keys are skipped. Some nested values move up to the item itself, such as
  // parentReference.id to parentID, and times stay text at this stage.
  const Item full = item(R"({"id":"P","name":"a.jpg","parentReference":{"id":"F"},"unknown":[1],
      "file":{"mimeType":"image/jpeg","hashes":{"quickXorHash":"qx"}},"image":{"width":4000,"height":3000},
      "photo":{"takenDateTime":"2024-07-14T16:05:33Z"},"location":{"latitude":52.5,"longitude":13.4},
      "cTag":"c","eTag":"e","fileSystemInfo":{"createdDateTime":"2024-07-15T00:00:00Z"}})");
  EXPECT_EQ(full.parentID, "F");
  EXPECT_EQ(full.file->hashes->quickXorHash, "qx");
  EXPECT_EQ(full.image->width, 4000);
  EXPECT_EQ(full.takenDateTime, "2024-07-14T16:05:33Z");
  EXPECT_EQ(full.location->longitude, 13.4);
  EXPECT_EQ(full.createdDateTime, "2024-07-15T00:00:00Z");

  // One item without its id spoils the whole page, with a German message.
  OneDriveService service;
  service.answerJSON(OneDriveService::drive("/root/delta"), R"({"value":[{"id":"A"},{"name":"b.jpg"}],
      "@odata.deltaLink":"x"})");
  // The shape error of the decoder must leave changes() as a ConnectorError, the type callers
  // handle.
  const auto error = failureOf([&] { service.connector().changes(std::nullopt, {}); });
  EXPECT_EQ(error, ConnectorError::transport("OneDrive lieferte eine Antwort, die sich nicht lesen ließ."));
}

TEST(OneDriveRequests, TheTokenStaysWithGraphAcrossRedirects) {
  OneDriveService service;
  testing::MockHttpServer storage;
  // Longer than the header, so the result shows that only the requested part was read. The second
  // server has an origin of its own, which makes the redirect leave Graph.
  storage.serveFile("/blob", std::string(300'000, 'x'));
  service.answerJSON(OneDriveService::drive("/items/P"), R"({"id":"P","name":"a.jpg","size":300000})");
  service.answer(OneDriveService::drive("/items/P/content"), MockResponse::redirect(302, storage.url("/blob")));
  const auto header = service.connector().rangedHeader("P", {});
  EXPECT_EQ(header.data.size(), kOriginalHeaderBytes);
  const auto sent = storage.requests("/blob").at(0);
  EXPECT_FALSE(sent.header("Authorization"));
  // Range must survive the redirect even though Authorization does not. Both ends are inclusive,
  // so 0 to 262143 are 262,144 bytes.
  EXPECT_EQ(sent.header("Range"), "bytes=0-262143");

  // Within Graph the token goes along.
  service.answer(OneDriveService::drive("/items/Q/content"), MockResponse::redirect(302, "/moved"));
  service.graph.serveFile("/moved", "abc");
  service.answerJSON(OneDriveService::drive("/items/Q"), R"({"id":"Q"})");
  // A file shorter than the range gives just the bytes it has, three here, and no error.
  EXPECT_EQ(service.connector().rangedHeader("Q", {}).data.size(), 3u);
  EXPECT_EQ(service.graph.requests("/moved").at(0).header("Authorization"), "Bearer token-1");
}

}  // namespace
}  // namespace pelvaro
