#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <thread>

#include "BlockingQueue.h"
#include "Connectors/ConnectorError.h"
#include "Connectors/OAuthTokens.h"
#include "MockHttpServer.h"
#include "Platform/Cancellation.h"
#include "RefreshThreads.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using testing::MockHttpServer;
using testing::MockResponse;
using Time = std::chrono::system_clock::time_point;

OAuthProvider tokenEndpointAt(const MockHttpServer& server) {
  auto provider = OAuthProvider::microsoft("mid");
  provider.tokenURL = server.url("/token");
  return provider;
}

// A token endpoint on the mock server and a manual clock.
struct OAuthTokenFixture {
  MockHttpServer server;
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
  std::atomic<Time> now{Time(std::chrono::hours(1000))};
  std::vector<std::string> newRefreshTokens;  // written by the refresh thread only
  testing::RefreshThreads refreshThreads;     // joined before what the refreshes use goes
  OAuthTokens tokens{tokenEndpointAt(server),
                     "refresh-0",
                     client,
                     refreshThreads.runner(),
                     [this](const std::string& token) { newRefreshTokens.push_back(token); },
                     [this] { return now.load(); }};

  void answer(MockResponse response) { server.route("POST", "/token", std::move(response)); }
  std::size_t refreshes() const { return server.requests("/token").size(); }
  std::string sentRefreshToken(std::size_t index) const {
    const auto body = server.requests("/token").at(index).body;
    const auto start = body.find("refresh_token=") + 14;
    return body.substr(start, body.find('&', start) - start);
  }
};

TEST(OAuthTokens, ConcurrentCallersShareOneRefresh) {
  OAuthTokenFixture f;
  auto answer = MockResponse::json(200, R"({"access_token":"A1","refresh_token":"refresh-1"})");
  answer.delay = 200ms;
  f.answer(answer);
  std::vector<std::string> got(10);
  {
    std::vector<std::jthread> callers;
    for (auto& slot : got) callers.emplace_back([&] { slot = f.tokens.accessToken({}); });
  }
  EXPECT_EQ(got, std::vector<std::string>(10, "A1"));
  EXPECT_EQ(f.refreshes(), 1u);
  EXPECT_EQ(f.newRefreshTokens, std::vector<std::string>{"refresh-1"});

  // Without "expires_in" the token lives 3540 s.
  f.now = f.now.load() + 3539s;
  EXPECT_EQ(f.tokens.accessToken({}), "A1");
  f.now = f.now.load() + 1s;
  f.answer(MockResponse::json(200, R"({"access_token":"A2","expires_in":3600,"refresh_token":"refresh-1"})"));
  EXPECT_EQ(f.tokens.accessToken({}), "A2");
  EXPECT_EQ(f.sentRefreshToken(1), "refresh-1");
  EXPECT_EQ(f.newRefreshTokens.size(), 1u);  // the same refresh token again: no call
  f.now = f.now.load() + 3540s;              // the instant of expiry counts as run out
  f.answer(MockResponse::json(200, R"({"access_token":"A3"})"));
  EXPECT_EQ(f.tokens.accessToken({}), "A3");
  EXPECT_EQ(f.refreshes(), 3u);
}

TEST(OAuthTokens, AFailedRefreshReachesEveryWaiterAndIsNotRemembered) {
  OAuthTokenFixture f;
  // The refusal comes once all five callers have started, however late their
  // threads run, and some time after that for them to reach the wait.
  const auto started = std::make_shared<std::latch>(5);
  f.server.route("POST", "/token", [started](const testing::RecordedRequest&) {
    started->wait();
    auto refused = MockResponse::text(400, R"({"error":"invalid_grant"})");
    refused.delay = 500ms;
    return refused;
  });
  std::atomic<int> notAuthorized{0};
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 5; ++i)
      callers.emplace_back([&] {
        started->count_down();
        try {
          f.tokens.accessToken({});
        } catch (const ConnectorError& error) {
          if (error.kind() == ConnectorError::Kind::notAuthorized) ++notAuthorized;
        }
      });
  }
  EXPECT_EQ(notAuthorized, 5);
  EXPECT_EQ(f.refreshes(), 1u);

  f.answer(MockResponse::json(200, R"({"access_token":"A1"})"));
  EXPECT_EQ(f.tokens.accessToken({}), "A1");
  EXPECT_EQ(f.sentRefreshToken(1), "refresh-0");
}

TEST(OAuthTokens, AStoppedWaiterLeavesWhileTheRefreshGoesOn) {
  OAuthTokenFixture f;
  std::promise<void> release;
  const auto arrived = std::make_shared<testing::BlockingQueue<bool>>();
  f.server.route("POST", "/token", [answer = release.get_future().share(), arrived](const testing::RecordedRequest&) {
    arrived->push(true);
    answer.wait_for(5s);
    return MockResponse::json(200, R"({"access_token":"A1"})");
  });
  std::stop_source stop;
  // The caller is stopped while the refresh it started is on its way.
  std::jthread stopper([&] {
    if (arrived->pop()) stop.request_stop();
  });
  EXPECT_THROW(f.tokens.accessToken(stop.get_token()), CancellationError);
  release.set_value();
  EXPECT_EQ(f.tokens.accessToken({}), "A1");
  EXPECT_EQ(f.refreshes(), 1u);
}

// The owner of the token object lets go of it (a sign-out, the end of the
// application) while a refresh waits on the network: it does not wait for the
// refresh, and the late answer reaches nothing of the object.
TEST(OAuthTokens, GoingAwayDoesNotWaitForARefreshAndTellsNoLateRefreshToken) {
  testing::RefreshThreads refreshThreads;
  std::latch started(1);
  std::latch release(1);
  std::atomic<bool> stopSeen{false};
  std::atomic<int> told{0};
  auto tokens = std::make_unique<OAuthTokens>(
      [&](const std::string&, std::stop_token stop) {
        started.count_down();
        release.wait();
        stopSeen = stop.stop_requested();
        return OAuth::TokenResponse{"A1", std::nullopt, "refresh-1"};
      },
      3540s, "refresh-0", refreshThreads.runner(), [&](const std::string&) { ++told; }, [] { return Time(); });
  std::stop_source callerStop;
  std::jthread caller([&] { EXPECT_THROW(tokens->accessToken(callerStop.get_token()), CancellationError); });
  started.wait();
  callerStop.request_stop();
  caller.join();

  // Off the test's thread, so that a destructor waiting for the refresh fails
  // the test instead of hanging it.
  auto gone = std::async(std::launch::async, [&] { tokens.reset(); });
  const bool returned = gone.wait_for(30s) == std::future_status::ready;
  release.count_down();
  EXPECT_TRUE(returned);
  refreshThreads.join();
  EXPECT_TRUE(stopSeen);
  EXPECT_EQ(told, 0);
}

// The refresh keeps the HTTP client it was given: its owner may drop both the
// client and the token object while the request is on its way.
TEST(OAuthTokens, ARefreshUnderWayKeepsItsHttpClient) {
  MockHttpServer server;
  std::promise<void> release;
  const auto arrived = std::make_shared<testing::BlockingQueue<bool>>();
  server.route("POST", "/token", [answer = release.get_future().share(), arrived](const testing::RecordedRequest&) {
    arrived->push(true);
    answer.wait_for(10s);
    return MockResponse::json(200, R"({"access_token":"A1"})");
  });
  testing::RefreshThreads refreshThreads;
  auto tokens = std::make_unique<OAuthTokens>(tokenEndpointAt(server), "refresh-0", std::make_shared<HttpClient>(),
                                              refreshThreads.runner(), nullptr);
  std::stop_source callerStop;
  std::jthread caller([&] { EXPECT_THROW(tokens->accessToken(callerStop.get_token()), CancellationError); });
  ASSERT_TRUE(arrived->pop());
  callerStop.request_stop();
  caller.join();
  tokens.reset();
  // The stopped request ends without waiting for its answer.
  refreshThreads.join();
  release.set_value();
}

TEST(OAuthTokens, Unauthorized401RefreshesAndRetriesOnce) {
  OAuthTokenFixture f;
  MockHttpServer api;
  int tokenNumber = 0;
  f.server.route("POST", "/token", [&](const testing::RecordedRequest&) {
    return MockResponse::json(200, R"({"access_token":"A)" + std::to_string(++tokenNumber) + R"("})");
  });
  api.route("GET", "/files", [](const testing::RecordedRequest& request) {
    return request.header("Authorization") == "Bearer A2" ? MockResponse::text(200, "files")
                                                          : MockResponse::text(401, "");
  });
  api.route("GET", "/never", MockResponse::text(401, ""));
  const TrustedOrigins trusted({api.origin()});

  const auto files = sendAuthorized(*f.client, f.tokens, trusted, {.url = api.url("/files")}, {});
  EXPECT_EQ(files.status, 200);
  EXPECT_EQ(f.refreshes(), 2u);
  EXPECT_EQ(api.requests("/files").size(), 2u);

  // A second 401 is an answer like any other: no further refresh, no error.
  EXPECT_EQ(sendAuthorized(*f.client, f.tokens, trusted, {.url = api.url("/never")}, {}).status, 401);
  EXPECT_EQ(f.refreshes(), 3u);
  EXPECT_EQ(api.requests("/never").size(), 2u);

  f.answer(MockResponse::text(401, ""));
  f.tokens.invalidate();
  try {
    sendAuthorized(*f.client, f.tokens, trusted, {.url = api.url("/files")}, {});
    ADD_FAILURE() << "no error";
  } catch (const ConnectorError& error) {
    EXPECT_EQ(error.kind(), ConnectorError::Kind::notAuthorized);
  }
}

TEST(OAuthTokens, TheTokenGoesOnlyToTrustedOrigins) {
  OAuthTokenFixture f;
  MockHttpServer elsewhere;
  f.answer(MockResponse::json(200, R"({"access_token":"A1"})"));
  const TrustedOrigins trusted({"https://graph.microsoft.com/v1.0"});
  EXPECT_THROW(sendAuthorized(*f.client, f.tokens, trusted, {.url = elsewhere.url("/x")}, {}), ConnectorError);
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(f.refreshes(), 0u);
}

}  // namespace
}  // namespace pelvaro
