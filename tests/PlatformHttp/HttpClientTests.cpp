/*
 * Drives HttpClient against MockHttpServer over real local connections. Every HTTP status comes
 * back as a response, while transport failures, exceeded limits and time-outs surface as
 * HttpError, and a requested stop as CancellationError. send returns the body in memory and
 * download writes it to a file in a given folder, which must be left empty after a failure. Timing
 * tests measure with the steady clock and allow generous upper bounds, so that a slow machine does
 * not fail them.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "BlockingQueue.h"
#include "MockHttpServer.h"
#include "Platform/Cancellation.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Http/HttpError.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using testing::MockHttpServer;
using testing::MockResponse;

HttpRequest get(std::string url) { return HttpRequest{.url = std::move(url)}; }

// Lets a test compare an expected failure in one line. When send succeeds, the failure is recorded
// here and other is returned just to have a value; exceptions of another type pass through to the
// test.
HttpError::Code failureCode(HttpClient& client, const HttpRequest& request) {
  try {
    client.send(request, {});
  } catch (const HttpError& error) {
    return error.code();
  }
  ADD_FAILURE() << "no HttpError";
  return HttpError::Code::other;
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReturnsEveryStatus) {
  MockHttpServer server;
  server.route("POST", "/upload", MockResponse{201, {{"X-Answer", "yes"}}, "created"});
  server.route("GET", "/broken", MockResponse::text(500, "kaputt"));
  HttpClient client;

  HttpRequest post{.url = server.url("/upload?x=1"), .method = "POST"};
  post.headers.set("Content-Type", "application/json");
  post.body = R"({"a":1})";
  const auto created = client.send(post, {});
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, "created");
  // Header names compare without regard to case: the server sends X-Answer.
  EXPECT_EQ(created.headers.get("x-answer"), "yes");

  // A 500 is an answer like any other and does not throw; callers have to look at the status
  // themselves.
  const auto broken = client.send(get(server.url("/broken")), {});
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "kaputt");
  EXPECT_EQ(client.send(get(server.url("/missing")), {}).status, 404);

  // The lookup goes by path alone, while the recorded target still carries the query.
  const auto recorded = server.requests("/upload");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].target, "/upload?x=1");
  EXPECT_EQ(recorded[0].body, R"({"a":1})");
  EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
  // Without an Expect header the body is sent straight away instead of waiting for an interim 100
  // answer.
  EXPECT_FALSE(recorded[0].header("Expect"));
}

TEST(HttpClient, RedirectKeepsAuthorizationOnlyWithinTheOrigin) {
  MockHttpServer server;
  MockHttpServer other;  // another port: another origin
  // The chain is /start to /same within one origin, then /elsewhere on the other server, so a
  // single call shows both sides of the rule.
  server.route("GET", "/start", MockResponse::redirect(302, "/same"));
  server.route("GET", "/same", MockResponse::redirect(307, other.url("/elsewhere")));
  other.route("GET", "/elsewhere", MockResponse::text(200, "done"));
  HttpClient client;

  auto request = get(server.url("/start"));
  request.headers.set("Authorization", "Bearer secret");
  request.headers.set("X-Other", "kept");
  const auto response = client.send(request, {});

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "done");
  EXPECT_EQ(response.url, other.url("/elsewhere"));
  EXPECT_EQ(server.requests("/same").at(0).header("Authorization"), "Bearer secret");
  const auto arrived = other.requests("/elsewhere").at(0);
  EXPECT_FALSE(arrived.header("Authorization"));
  // Only the credentials are dropped at the border between origins; an ordinary header travels on.
  EXPECT_EQ(arrived.header("X-Other"), "kept");
}

TEST(HttpClient, PostRedirects) {
  MockHttpServer server;
  MockHttpServer other;
  // A 303 asks for the result with GET, so the form must not be sent along: the request recorded
  // for /result has an empty body.
  server.route("POST", "/see-other", MockResponse::redirect(303, "/result"));
  server.route("GET", "/result", MockResponse::text(200, "result"));
  server.route("POST", "/moved", MockResponse::redirect(307, other.url("/token")));
  HttpClient client;

  HttpRequest form{.url = server.url("/see-other"), .method = "POST", .body = "refresh_token=x"};
  const auto seen = client.send(form, {});
  EXPECT_EQ(seen.body, "result");
  EXPECT_EQ(server.requests("/result").at(0).body, "");

  // A form with a token is never resent to another origin: the 307 stands.
  form.url = server.url("/moved");
  // A 307 demands the same method and body again, so following it would hand the refresh token to
  // the other server. The caller gets the redirect itself as the response.
  EXPECT_EQ(client.send(form, {}).status, 307);
  EXPECT_TRUE(other.requests().empty());
}

TEST(HttpClient, StopEndsACallWhileTheServerIsSilent) {
  MockHttpServer server;
  // The stop comes once the request has reached the server.
  testing::BlockingQueue<bool> arrived;
  // Wraps an answer in a handler that first reports the request's arrival. The response is
  // captured by value because the handler outlives this call's parameter; arrived is captured by
  // reference and outlives every request made here.
  const auto arriving = [&](MockResponse response) {
    return [&arrived, response](const testing::RecordedRequest&) {
      arrived.push(true);
      return response;
    };
  };
  server.route("GET", "/stall", arriving(MockResponse{.status = 200, .body = "never", .stall = true}));
  server.route("GET", "/slow", arriving(MockResponse{.status = 200, .body = "late", .delay = 30s}));
  HttpClient client;

  for (const char* path : {"/stall", "/slow"}) {
    std::stop_source stop;
    // Blocks until the handler has reported, then stops the call. Being declared after stop, the
    // thread is joined before stop is destroyed at the end of each round.
    std::jthread canceller([&] {
      if (arrived.pop()) stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(client.send(get(server.url(path)), stop.get_token()), CancellationError) << path;
    // Far below the 30 s delay of /slow, so waiting for the answer cannot pass as a stop.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << path;
  }
}

TEST(HttpClient, Failures) {
  MockHttpServer server;
  server.route("GET", "/silent", MockResponse{.status = 200, .delay = 10s});
  server.route("GET", "/cut", MockResponse{.status = 200, .body = std::string(10000, 'x'), .cutShort = true});
  HttpClient client;

  auto silent = get(server.url("/silent"));
  // The server would answer after 10 s; the request's own 300 ms must end the call first.
  silent.timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureCode(client, silent), HttpError::Code::timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  EXPECT_EQ(failureCode(client, get(server.url("/cut"))), HttpError::Code::networkConnectionLost);

  // The server lives only inside this lambda. Once it is gone, nothing listens on its port, and
  // connecting there is refused.
  const int closedPort = [] {
    MockHttpServer gone;
    return gone.port();
  }();
  EXPECT_EQ(failureCode(client, get("http://127.0.0.1:" + std::to_string(closedPort) + "/")),
            HttpError::Code::cannotConnectToHost);

  try {
    client.send(get("http://127.0.0.1:" + std::to_string(closedPort) + "/?access_token=geheim"), {});
  } catch (const HttpError& error) {
    // Addresses can carry tokens in their query, and error texts end up in logs and on screen, so
    // the message must not repeat that part.
    EXPECT_EQ(std::string(error.what()).find("geheim"), std::string::npos);
  }
}

TEST(HttpClient, RunsAtMostSixRequestsPerHost) {
  // Each answer waits until six requests have arrived, so all six are in
  // flight together however slowly the callers start.
  std::mutex mutex;
  // Together with mutex, lets the handlers wait for one another; count is touched only under the
  // lock.
  std::condition_variable arrived;
  int count = 0;
  MockHttpServer server;
  server.route("GET", "/slow", [&](const testing::RecordedRequest&) {
    std::unique_lock lock(mutex);
    ++count;
    arrived.notify_all();
    // The first five requests sleep here and the sixth wakes them. Requests seven to nine find
    // count at six or more and pass at once. The 5 s bound keeps the test from hanging if fewer
    // than six ever arrive.
    arrived.wait_for(lock, 5s, [&] { return count >= 6; });
    return MockResponse::text(200, "ok");
  });
  HttpClient client;
  {
    // The inner scope joins all nine callers before the totals are read.
    std::vector<std::jthread> callers;
    for (int i = 0; i < 9; ++i)
      callers.emplace_back([&] { EXPECT_EQ(client.send(get(server.url("/slow")), {}).status, 200); });
  }
  EXPECT_EQ(server.requests().size(), 9u);
  // The gate forces six requests to overlap, and the client's limit must hold back a seventh, so
  // the peak is exactly six.
  EXPECT_EQ(server.maxConcurrent(), 6);
}

TEST(HttpClient, DownloadWritesTheFinalBodyToAFile) {
  testing::TemporaryDirectory folder;
  MockHttpServer server;
  server.serveFile("/photo.jpg", "0123456789");
  // The redirect has a body of its own, which must not end up in the downloaded file.
  server.route("GET", "/moved.jpg", MockResponse{302, {{"Location", "/photo.jpg"}}, "redirect body"});
  server.route("GET", "/cut", MockResponse{.status = 200, .body = std::string(10000, 'x'), .cutShort = true});
  HttpClient client;

  auto ranged = get(server.url("/moved.jpg"));
  // Both ends of a range are included, so bytes 2 to 5 of the ten digits are the four characters
  // 2345. The header has to survive the redirect for the answer to be a 206.
  ranged.headers.set("Range", "bytes=2-5");
  const auto download = client.download(ranged, folder.path(), {});
  EXPECT_EQ(download.response.status, 206);
  EXPECT_EQ(download.response.headers.get("Content-Range"), "bytes 2-5/10");
  std::stringstream content;
  content << std::ifstream(download.file).rdbuf();
  EXPECT_EQ(content.str(), "2345");
  EXPECT_EQ(download.file.parent_path(), folder.path());
  // Clears the folder so that the final check speaks only about the interrupted download.
  std::filesystem::remove(download.file);

  // A body that breaks off must throw and take its partial file with it.
  EXPECT_THROW(client.download(get(server.url("/cut")), folder.path(), {}), HttpError);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(HttpClient, RefusesABodyOverItsLimitWhileItStreamsIn) {
  testing::TemporaryDirectory folder;
  MockHttpServer server;
  // 3 MiB against a limit of 1 MiB. The limit has to hold whether or not the server states the
  // size beforehand.
  const std::string big(3 << 20, 'x');
  server.route("GET", "/announced", MockResponse::text(200, big));
  server.route("GET", "/unannounced", MockResponse{.status = 200, .body = big, .unannounced = true});
  server.route("GET", "/fits", MockResponse::text(200, std::string(1 << 20, 'y')));
  HttpClient client;

  for (const char* path : {"/announced", "/unannounced"}) {
    auto request = get(server.url(path));
    request.limits.maxBodySize = 1 << 20;
    EXPECT_EQ(failureCode(client, request), HttpError::Code::responseTooLarge) << path;
    try {
      client.download(request, folder.path(), {});
      ADD_FAILURE() << "download of " << path << " accepted";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.code(), HttpError::Code::responseTooLarge);
      // The exact wording is pinned down.
      EXPECT_STREQ(error.what(), "Die Antwort des Servers ist zu groß.");
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  auto exact = get(server.url("/fits"));
  // The limit is inclusive: a body of exactly 1,048,576 bytes is accepted.
  exact.limits.maxBodySize = 1 << 20;
  EXPECT_EQ(client.send(exact, {}).body.size(), std::size_t{1} << 20);
}

TEST(HttpClient, ATrickleEndsAtTheDeadlineOrBelowTheMinimumSpeed) {
  testing::TemporaryDirectory folder;
  MockHttpServer server;
  // A byte every 100 ms never trips the idle time-out.
  server.route("GET", "/trickle", MockResponse{.status = 200, .body = std::string(200, 'x'), .trickle = 100ms});
  HttpClient client;

  auto deadline = get(server.url("/trickle"));
  // 200 bytes at 100 ms each would take about 20 s. The deadline bounds the whole call, even while
  // bytes keep arriving.
  deadline.limits.deadline = 600ms;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureCode(client, deadline), HttpError::Code::timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  auto slow = get(server.url("/trickle"));
  // The download limits bring a minimum speed with them, which about ten bytes a second does not
  // reach. The shortened window makes that show within half a second.
  slow.limits = HttpLimits::fileDownload(1 << 20);
  slow.limits.speedWindow = 500ms;
  started = std::chrono::steady_clock::now();
  try {
    client.download(slow, folder.path(), {});
    ADD_FAILURE() << "slow download accepted";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.code(), HttpError::Code::timedOut);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  // Fast enough for the floor: ten bytes a second over windows of 500 ms.
  server.route("GET", "/steady", MockResponse{.status = 200, .body = std::string(12, 'x'), .trickle = 50ms});
  auto steady = get(server.url("/steady"));
  // One byte every 50 ms is about 20 bytes a second, twice this floor. The twelve bytes take some
  // 600 ms, so the speed is judged over more than one window of 300 ms.
  steady.limits.minimumSpeed = 10;
  steady.limits.speedWindow = 300ms;
  EXPECT_EQ(client.send(steady, {}).body.size(), 12u);
}

}  // namespace
}  // namespace pelvaro
