/*
 * Tests the Dropbox OAuth flow with PKCE from the authorization URL over the code exchange to
 * refreshing and caching access tokens. MockHttpServer plays the token endpoint and records what
 * it is sent, so the tests can check both the mapped answers and the exact forms. For a whole
 * sign-in, Browser follows the redirect back to the loopback listener in place of a user. The
 * token cache runs in DropboxTokenFixture against a clock that the test moves by hand, so
 * lifetimes of hours are checked without waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Connectors/ConnectorError.h"
#include "Connectors/DropboxAuth.h"
#include "Connectors/DropboxTokens.h"
#include "Connectors/ServiceErrors.h"
#include "Connectors/StrictJson.h"
#include "MockDropbox.h"
#include "MockHttpServer.h"
#include "Platform/Http/LoopbackListener.h"
#include "QueryFields.h"
#include "RefreshThreads.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;
using testing::formOf;
using testing::mockEndpoints;
using testing::MockHttpServer;
using testing::MockResponse;
using testing::queryOf;

TEST(DropboxSignIn, AuthorizationUrlAndConfiguration) {
  // The space in the key shows the encoding used in the URL, "%20" and not "+".
  const DropboxAuth::Request request{"app key", "verifier", "state-1", DropboxEndpoints::production()};
  const auto url = request.authorizationURL();
  EXPECT_TRUE(url.starts_with("https://www.dropbox.com/oauth2/authorize?client_id=app%20key&")) << url;
  // The items are compared as a vector, so their order counts as well as their decoded values.
  const std::vector<QueryItem> expected{
      {"client_id", "app key"},
      {"response_type", "code"},
      {"code_challenge", DropboxAuth::codeChallenge("verifier")},
      {"code_challenge_method", "S256"},
      {"token_access_type", "offline"},
      {"redirect_uri", "http://localhost:47863/oauth/dropbox"},
      {"state", "state-1"},
  };
  EXPECT_EQ(queryOf(url), expected);
  // The state is compared before the code is handed out: an answer with another state throws
  // although it carries a code.
  EXPECT_EQ(request.code({{"state", "state-1"}, {"code", "c"}}), "c");
  EXPECT_THROW(request.code({{"state", "other"}, {"code", "c"}}), AuthError);

  // White space around the configured key is trimmed, and a key of nothing but white space counts
  // as not set.
  EXPECT_FALSE(DropboxAuth::clientID(Configuration(nlohmann::json{{"DropboxClientID", " \t"}})));
  EXPECT_FALSE(DropboxAuth::clientID(Configuration()));
  EXPECT_EQ(DropboxAuth::clientID(Configuration(nlohmann::json{{"DropboxClientID", " key\n"}})), "key");
}

TEST(DropboxSignIn, CredentialsJson) {
  const DropboxAuth::Credentials both{"r+1", "dbid:1"};
  EXPECT_EQ(both.json(), R"({"accountID":"dbid:1","refreshToken":"r+1"})");
  EXPECT_EQ(DropboxAuth::Credentials::fromJSON(both.json()), both);
  // A missing account is left out of the JSON instead of being written as null, and reading it
  // back gives an equal value. Stored text of the wrong type or shape yields an empty result, not
  // an exception.
  const DropboxAuth::Credentials tokenOnly{"r", std::nullopt};
  EXPECT_EQ(tokenOnly.json(), R"({"refreshToken":"r"})");
  EXPECT_EQ(DropboxAuth::Credentials::fromJSON(tokenOnly.json()), tokenOnly);
  EXPECT_FALSE(DropboxAuth::Credentials::fromJSON(R"({"refreshToken":5})"));
  EXPECT_FALSE(DropboxAuth::Credentials::fromJSON("kaputt"));
}

TEST(DropboxTokenEndpoint, ExchangeAndRefreshForms) {
  MockHttpServer server;
  server.route("POST", "/oauth2/token",
               MockResponse::json(200, R"({"access_token":"a","expires_in":14400,"refresh_token":"r2",
                                          "account_id":"dbid:7","token_type":"bearer"})"));
  HttpClient client;
  const DropboxAuth::Request request{"key", "ver+", "s", mockEndpoints(server)};
  EXPECT_EQ(DropboxAuth::exchange("c+d", request, client, {}), (DropboxAuth::Credentials{"r2", "dbid:7"}));
  const auto answer = DropboxAuth::refresh("r+1", "key", mockEndpoints(server), client, {});
  EXPECT_EQ(answer.accessToken, "a");
  EXPECT_EQ(answer.expiresIn, 14400.0);

  const auto sent = server.requests("/oauth2/token");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The app is identified by client_id and the PKCE verifier in the form, not by a secret in a
  // header.
  EXPECT_FALSE(sent[0].header("Authorization"));
  // The fields are sorted by name, which makes the body predictable. A plus sign has to be sent as
  // "%2B", since a bare "+" in a form is read as a space and would change the code or token.
  EXPECT_EQ(sent[0].body,
            "client_id=key&code=c%2Bd&code_verifier=ver%2B&grant_type=authorization_code&"
            "redirect_uri=http%3A%2F%2Flocalhost%3A47863%2Foauth%2Fdropbox");
  EXPECT_EQ(sent[1].body, "client_id=key&grant_type=refresh_token&refresh_token=r%2B1");
}

TEST(DropboxTokenEndpoint, AnswersAndFailures) {
  MockHttpServer server;
  HttpClient client;
  const auto endpoints = mockEndpoints(server);
  // Routing the same path again replaces the earlier answer, so each call refreshes against
  // exactly the response given.
  const auto refreshWith = [&](MockResponse answer) {
    server.route("POST", "/oauth2/token", answer);
    return DropboxAuth::refresh("r", "key", endpoints, client, {});
  };
  // Hands back the caught error so that it can be compared as a value. If nothing is thrown, the
  // test is marked as failed and notFound is returned, which equals none of the errors expected
  // below.
  const auto connectorError = [&](MockResponse answer) {
    try {
      refreshWith(answer);
    } catch (const ConnectorError& error) {
      return error;
    }
    ADD_FAILURE() << "no ConnectorError for " << answer.status;
    return ConnectorError::notFound("");
  };
  // Both 400 and 401 from the token endpoint mean that signing in again is needed, whereas 429 and
  // 500 leave the authorization alone.
  EXPECT_EQ(connectorError(MockResponse::text(400, "{}")), ConnectorError::notAuthorized());
  EXPECT_EQ(connectorError(MockResponse::text(401, "")), ConnectorError::notAuthorized());
  EXPECT_EQ(connectorError({429, {{"Retry-After", "7"}}, ""}), ConnectorError::rateLimited(7.0));
  EXPECT_EQ(connectorError(MockResponse::text(500, "")), ConnectorError::transport("Dropbox antwortet gerade nicht."));
  try {
    refreshWith(MockResponse::json(409, R"({"error_summary":"other/.."})"));
    ADD_FAILURE() << "no failure";
  } catch (const DropboxError& error) {
    // The summary in the body, "other/..", is not carried into the error here.
    EXPECT_EQ(error, DropboxError::api(""));
  }
  const auto unreadable = ConnectorError::transport("Dropbox hat eine unlesbare Antwort gesendet.");
  EXPECT_EQ(connectorError(MockResponse::json(200, R"({"expires_in":10})")), unreadable);
  EXPECT_EQ(connectorError(MockResponse::json(200, R"({"access_token":"a","expires_in":"10"})")), unreadable);
  // The cut-off JSON contains a token, and comparing with the fixed message shows that none of the
  // body ends up in the error text.
  EXPECT_EQ(connectorError(MockResponse::json(200, R"({"access_token":"tok-secret",)")), unreadable);
  const auto plain = refreshWith(MockResponse::json(200, R"({"access_token":"a"})"));
  EXPECT_EQ(plain.expiresIn, std::nullopt);
  EXPECT_EQ(plain.accountID, std::nullopt);

  // The same answer is good enough for a refresh but not for the first sign-in, which would leave
  // nothing to store for later refreshes.
  server.route("POST", "/oauth2/token", MockResponse::json(200, R"({"access_token":"a"})"));
  try {
    DropboxAuth::exchange("c", {"key", "v", "s", endpoints}, client, {});
    ADD_FAILURE() << "signed in without a refresh token";
  } catch (const ConnectorError& error) {
    EXPECT_EQ(error, ConnectorError::transport("Dropbox hat kein Refresh-Token geliefert"));
  }

  auto remotePlainHttp = endpoints;
  remotePlainHttp.api = "http://api.example.com";
  EXPECT_THROW(DropboxAuth::refresh("r", "key", remotePlainHttp, client, {}), ConnectorError);
}

// The browser: follows the authorization URL's redirect with `query` (the
// state of the URL when `query` names none).
struct Browser {
  // Joins by itself when the Browser is destroyed, but the tests join it earlier so that the
  // redirect is finished before they go on.
  std::jthread thread;
  std::string query;

  void open(const std::string& url) {
    const auto items = queryOf(url);
    const std::string redirect =
        *DropboxAuth::queryValue("redirect_uri", items) + "?" + query +
        (query.find("state=") == std::string::npos ? "&state=" + *DropboxAuth::queryValue("state", items) : "");
    // The request runs on its own thread so that open() returns to signIn while the redirect is
    // being fetched. The lambda owns its copy of the address and doesn't touch the Browser.
    thread = std::jthread([redirect] {
      HttpClient browserClient;
      browserClient.send({.url = redirect}, {});
    });
  }
};

TEST(DropboxSignIn, RunsTheFlowWithStateAndPkce) {
  MockHttpServer server;
  server.route("POST", "/oauth2/token", MockResponse::json(200, R"({"access_token":"a","refresh_token":"r1"})"));
  HttpClient client;
  auto endpoints = mockEndpoints(server);
  // Port 0 lets the system choose a free port. The temporary listener is gone at the end of this
  // statement, which frees the port for signIn to listen on.
  endpoints.redirectPort = LoopbackListener(0).port();

  std::string challenge;
  Browser browser{{}, "code=the-code"};
  const auto credentials = DropboxAuth::signIn("key", endpoints, "<p>Fertig</p>", client,
                                               [&](const std::string& url) {
                                                 // Kept to be compared with the verifier that reaches
                                                 // the token endpoint later.
                                                 challenge = *DropboxAuth::queryValue("code_challenge", queryOf(url));
                                                 browser.open(url);
                                               },
                                               {});
  browser.thread.join();
  EXPECT_EQ(credentials, (DropboxAuth::Credentials{"r1", std::nullopt}));
  const auto form = formOf(server.requests("/oauth2/token").at(0).body);
  EXPECT_EQ(form.at("code"), "the-code");
  EXPECT_EQ(form.at("redirect_uri"), "http://localhost:" + std::to_string(endpoints.redirectPort) + "/oauth/dropbox");
  // Hashing the verifier from the form has to give the challenge from the URL, which proves that
  // both steps used the same secret.
  EXPECT_EQ(DropboxAuth::codeChallenge(form.at("code_verifier")), challenge);

  // The query names its own state, so open() doesn't append the right one.
  Browser forger{{}, "code=c&state=forged"};
  try {
    DropboxAuth::signIn("key", endpoints, "ok", client, [&](const std::string& url) { forger.open(url); }, {});
    ADD_FAILURE() << "signed in";
  } catch (const AuthError& error) {
    EXPECT_EQ(error.kind(), AuthError::Kind::stateMismatch);
  }
  forger.thread.join();
  // The one request is from the first sign-in: a code that arrives with a forged state is not
  // exchanged.
  EXPECT_EQ(server.requests("/oauth2/token").size(), 1u);
}

using Time = std::chrono::system_clock::time_point;

// The members are built in the order written and destroyed in reverse. The tokens use the server,
// the clock and the refresh threads, so they have to stay last. The clock is atomic because it can
// be read on another thread than the one that moves it.
struct DropboxTokenFixture {
  MockHttpServer server;
  std::atomic<Time> now{Time(std::chrono::hours(1000))};
  testing::RefreshThreads refreshThreads;
  DropboxTokens tokens{
      "key", "refresh-0", std::make_shared<HttpClient>(), refreshThreads.runner(), mockEndpoints(server), [this] {
        return now.load();
      }};

  void answer(MockResponse response) { server.route("POST", "/oauth2/token", std::move(response)); }
  std::size_t refreshes() const { return server.requests("/oauth2/token").size(); }
};

TEST(DropboxTokens, OneRefreshForManyCallersAndTheDropboxLifetime) {
  DropboxTokenFixture f;
  auto answer = MockResponse::json(200, R"({"access_token":"A1","refresh_token":"refresh-new"})");
  // Keeps the first refresh under way long enough for the other callers to arrive and wait for the
  // same result.
  answer.delay = 200ms;
  f.answer(answer);
  std::vector<std::string> got(10);
  {
    // The inner block ends by joining all callers, so the results are complete before they are
    // compared. Each thread writes only its own element, which needs no lock.
    std::vector<std::jthread> callers;
    for (auto& slot : got) callers.emplace_back([&] { slot = f.tokens.accessToken({}); });
  }
  EXPECT_EQ(got, std::vector<std::string>(10, "A1"));
  EXPECT_EQ(f.refreshes(), 1u);

  // Without "expires_in" a token lives 14340 s; the new refresh token is not taken.
  f.now = f.now.load() + 14339s;
  EXPECT_EQ(f.tokens.accessToken({}), "A1");
  f.now = f.now.load() + 1s;
  // From here the lifetime is given: 14400 s less a margin of 60 s is 14340 s. The token is
  // therefore still used after 14339 s and replaced one second later.
  f.answer(MockResponse::json(200, R"({"access_token":"A2","expires_in":14400})"));
  EXPECT_EQ(f.tokens.accessToken({}), "A2");
  // The refresh token in the first answer, "refresh-new", was ignored, so the second request still
  // sends the one given at construction.
  EXPECT_EQ(formOf(f.server.requests("/oauth2/token").at(1).body).at("refresh_token"), "refresh-0");
  f.now = f.now.load() + 14339s;
  EXPECT_EQ(f.tokens.accessToken({}), "A2");
  f.now = f.now.load() + 1s;
  f.answer(MockResponse::json(200, R"({"access_token":"A3","expires_in":60})"));
  EXPECT_EQ(f.tokens.accessToken({}), "A3");
  // 60 s less the margin of 60 s leaves nothing, so A3 is handed out once and the next call
  // refreshes without the clock moving.
  f.answer(MockResponse::json(200, R"({"access_token":"A4"})"));
  EXPECT_EQ(f.tokens.accessToken({}), "A4") << "a lifetime of 60 s or less is run out at once";
  EXPECT_EQ(f.refreshes(), 4u);
}

}  // namespace
}  // namespace pelvaro
