/*
 * Tests an OAuth sign-in with PKCE from its parts up to the whole flow: verifier and challenge,
 * the check of the redirect, the authorization URL, the token endpoint's forms and failures, and
 * finally signIn. Token requests go to a mock server on this machine, and a second thread plays
 * the browser where a redirect is needed. In that flow signIn hands the authorization URL to a
 * callback, waits on a loopback port for the redirect, checks its state and only then exchanges
 * the code for credentials.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "Connectors/ConnectorError.h"
#include "Connectors/DropboxAuth.h"
#include "Connectors/OAuth.h"
#include "Connectors/ServiceErrors.h"
#include "MockHttpServer.h"
#include "Platform/Cancellation.h"
#include "Platform/Http/HttpError.h"
#include "Platform/Http/LoopbackListener.h"
#include "QueryFields.h"

namespace pelvaro {
namespace {

using testing::formOf;
using testing::MockHttpServer;
using testing::MockResponse;
using testing::queryOf;

// A provider whose token endpoint is the mock server.
OAuthProvider localProvider(OAuthProvider provider, const MockHttpServer& server) {
  // The provider was passed by value, so only this copy points at the mock server; scopes, client
  // ID and redirect keep their real values.
  provider.tokenURL = server.url("/token");
  provider.authorizeURL = server.url("/authorize");
  return provider;
}

// Hands the caught error back so that a test can compare its kind or the whole value. If nothing
// is thrown, the failure is recorded and a placeholder error returned, as the function must return
// something; exceptions of other types pass through to the test.
template <class F>
ConnectorError connectorErrorOf(F&& call) {
  try {
    call();
  } catch (const ConnectorError& error) {
    return error;
  }
  ADD_FAILURE() << "no ConnectorError";
  return ConnectorError::notFound("");
}

TEST(Pkce, VerifiersAndChallenges) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto verifier = DropboxAuth::makeVerifier();
    // 43 characters is the shortest verifier PKCE permits, and the alphabet below is base64url
    // without padding, so a verifier needs no escaping in a form.
    ASSERT_EQ(verifier.size(), 43u);
    EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(verifier);
  }
  // The set folds duplicates together, so 50 entries mean that no two verifiers were equal.
  EXPECT_EQ(seen.size(), 50u);
  // Computed independently: printf %s VERIFIER | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(DropboxAuth::codeChallenge("dBjftJeZ4CVP-mJ0kc4K9fLcH2lNhvcyyTKC8JNqe9k"),
            "GuD8mJa6PC5dqVawCmbbwfC6bFC6yZL30tNKQbyRpeo");
}

TEST(Pkce, QueryValueTakesTheFirstItem) {
  const std::vector<QueryItem> items{{"a", "1"}, {"a", "2"}, {"bare", std::nullopt}, {"bare", "later"}};
  EXPECT_EQ(DropboxAuth::queryValue("a", items), "1");
  // The first "bare" item decides although it has no value; the search does not go on to "later".
  // Names are also compared case-sensitively, as the next check shows.
  EXPECT_EQ(DropboxAuth::queryValue("bare", items), std::nullopt);
  EXPECT_EQ(DropboxAuth::queryValue("A", items), std::nullopt);
}

TEST(Pkce, RedirectCheck) {
  using K = AuthError::Kind;
  struct Case {
    std::vector<QueryItem> items;
    std::optional<K> failure;
    std::string result;  // the code, or the text of `denied`
  };
  // The rows fix the order of the checks: state first, then error, then code. A denial with a
  // wrong state is therefore a mismatch, and a denial with the right state wins over a code sent
  // along with it. With two state items the first counts, so "x" before "s" fails. In the text of
  // a denial error_description is preferred to error, and its plus signs become spaces.
  const Case cases[] = {
      {{{"code", "abc"}, {"state", "s"}}, std::nullopt, "abc"},
      {{{"code", "abc"}}, K::stateMismatch, ""},
      {{{"state", "x"}, {"state", "s"}, {"code", "abc"}}, K::stateMismatch, ""},
      {{{"state", "x"}, {"error", "access_denied"}}, K::stateMismatch, ""},
      {{{"state", "s"}, {"error", "access_denied"}, {"code", "abc"}}, K::denied, "access_denied"},
      {{{"state", "s"}, {"error", "e"}, {"error_description", "The+user+said+no"}}, K::denied, "The user said no"},
      {{{"state", "s"}, {"code", ""}}, K::missingCode, ""},
      {{{"state", "s"}, {"code", std::nullopt}}, K::missingCode, ""},
      {{{"state", "s"}}, K::missingCode, ""},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(DropboxAuth::codeFromRedirect(c.items, "s"), c.result);
      // Reached only when a code was returned, so a row that expects a failure is reported here.
      EXPECT_FALSE(c.failure) << c.result;
    } catch (const AuthError& error) {
      // Must stop the test on failure, because the next line dereferences the optional.
      ASSERT_TRUE(c.failure);
      EXPECT_EQ(error.kind(), *c.failure);
      EXPECT_EQ(error.text(), c.result);
    }
  }
}

TEST(OAuthProvider, AuthorizationUrls) {
  const OAuth::Request google{OAuthProvider::google("id-1", "secret"), "verifier", "state-1"};
  const auto items = queryOf(google.authorizationURL());
  const std::vector<std::string> names{"client_id", "response_type",  "redirect_uri",
                                       "scope",     "code_challenge", "code_challenge_method",
                                       "state",     "access_type",    "prompt"};
  // The loop and the lines after it index into items, so a wrong count has to end the test here.
  ASSERT_EQ(items.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(items[i].name, names[i]);
  EXPECT_EQ(items[2].value, "http://127.0.0.1:47864/oauth/google");
  EXPECT_EQ(items[4].value, DropboxAuth::codeChallenge("verifier"));
  EXPECT_EQ(items[6].value, "state-1");
  EXPECT_EQ(items[7].value, "offline");
  EXPECT_EQ(items[8].value, "consent");
  EXPECT_TRUE(google.authorizationURL().starts_with("https://accounts.google.com/o/oauth2/v2/auth?client_id=id-1&"));

  const OAuth::Request microsoft{OAuthProvider::microsoft("id-2"), "v", "s"};
  const auto url = microsoft.authorizationURL();
  const auto msItems = queryOf(url);
  ASSERT_EQ(msItems.size(), 8u);
  EXPECT_EQ(msItems[3].value, "Files.Read offline_access");
  // queryOf decodes the values, so only the raw URL shows that the space between the scopes is
  // written as %20 and not as a plus sign.
  EXPECT_NE(url.find("scope=Files.Read%20offline_access"), std::string::npos);
  EXPECT_EQ(msItems[7], (QueryItem{"prompt", "select_account"}));
  EXPECT_EQ(microsoft.provider.redirectURI(), "http://localhost:47865/oauth/onedrive");
}

TEST(OAuthProvider, ClientIdsComeFromTheConfiguration) {
  // A build variable that was not filled in and a value of blanks both count as no client ID, and
  // then there is no provider at all.
  const Configuration none(nlohmann::json{{"GoogleClientID", "$(GOOGLE_CLIENT_ID)"}, {"MicrosoftClientID", "  "}});
  EXPECT_FALSE(OAuthProvider::google(none));
  EXPECT_FALSE(OAuthProvider::microsoft(none));

  // Blanks and line breaks around an ID are trimmed: " gid \n" gives the same provider as "gid"
  // without a secret.
  const Configuration set(nlohmann::json{{"GoogleClientID", " gid \n"}, {"MicrosoftClientID", "mid"}});
  EXPECT_EQ(OAuthProvider::google(set), OAuthProvider::google("gid", std::nullopt));
  EXPECT_EQ(OAuthProvider::microsoft(set), OAuthProvider::microsoft("mid"));
  const Configuration withSecret(nlohmann::json{{"GoogleClientID", "gid"}, {"GoogleClientSecret", "gs"}});
  EXPECT_EQ(OAuthProvider::google(withSecret)->clientSecret, "gs");
}

TEST(OAuthProvider, CredentialsJson) {
  const OAuth::Credentials credentials{"r+/="};
  // The exact text matters: the slash is written without a backslash, and the token's other
  // special characters stay as they are.
  EXPECT_EQ(credentials.json(), R"({"refreshToken":"r+/="})");
  EXPECT_EQ(OAuth::Credentials::fromJSON(credentials.json()), credentials);
  EXPECT_FALSE(OAuth::Credentials::fromJSON(R"({"refresh":"x"})"));
  EXPECT_FALSE(OAuth::Credentials::fromJSON("kaputt"));
}

TEST(OAuthTokenEndpoint, ExchangeAndRefreshForms) {
  MockHttpServer server;
  // One answer serves all the requests below; the unknown field "x" must not disturb the reading.
  server.route("POST", "/token",
               MockResponse::json(200, R"({"access_token":"a","expires_in":3600,"refresh_token":"r2","x":1})"));
  HttpClient client;
  const auto google = localProvider(OAuthProvider::google("g id", std::nullopt), server);
  const auto microsoft = localProvider(OAuthProvider::microsoft("m"), server);

  // Verifier and code are chosen for the form encoding: the marks -._~ stay as they are, while
  // "c+/=: d" must become c%2B%2F%3D%3A%20d. A bare plus sign would be read as a space by a form
  // decoder.
  const OAuth::Request request{google, "ver-._~", "s"};
  EXPECT_EQ(OAuth::exchange("c+/=: d", request, client, {}), OAuth::Credentials{"r2"});
  const auto answer = OAuth::refresh("r+1", microsoft, client, {});
  EXPECT_EQ(answer.accessToken, "a");
  EXPECT_EQ(answer.expiresIn, 3600.0);
  EXPECT_EQ(answer.refreshToken, "r2");
  OAuth::refresh("r", google, client, {});
  // Differs from the provider above only in the case of its name, yet its refresh must carry no
  // scope: the extra field hangs on the exact name.
  auto lowerCase = microsoft;
  lowerCase.name = "microsoft";
  OAuth::refresh("r", lowerCase, client, {});

  // The requests are in the order of the calls: the exchange, then the refreshes for Microsoft,
  // Google and the renamed copy.
  const auto sent = server.requests("/token");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(sent[0].header("Authorization"));
  EXPECT_EQ(sent[0].body,
            "client_id=g%20id&code=c%2B%2F%3D%3A%20d&code_verifier=ver-._~&grant_type=authorization_code&"
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A47864%2Foauth%2Fgoogle");
  EXPECT_EQ(sent[1].body, "client_id=m&grant_type=refresh_token&refresh_token=r%2B1&scope=Files.Read%20offline_access");
  EXPECT_EQ(formOf(sent[2].body).count("scope"), 0u);
  EXPECT_EQ(formOf(sent[3].body).count("scope"), 0u);
  // Without a secret the field is left out altogether, not sent empty.
  for (const auto& each : sent) EXPECT_EQ(formOf(each.body).count("client_secret"), 0u);

  auto withSecret = google;
  withSecret.clientSecret = "geheim";
  OAuth::refresh("r", withSecret, client, {});
  EXPECT_EQ(formOf(server.requests("/token").back().body)["client_secret"], "geheim");
}

TEST(OAuthTokenEndpoint, AnswersAndFailures) {
  MockHttpServer server;
  HttpClient client;
  const auto provider = localProvider(OAuthProvider::google("id", std::nullopt), server);
  // Replaces the route's answer on each call and then refreshes once, so every expectation below
  // sees only its own answer.
  const auto refreshWith = [&](MockResponse answer) {
    server.route("POST", "/token", answer);
    return connectorErrorOf([&] { OAuth::refresh("r", provider, client, {}); });
  };
  using K = ConnectorError::Kind;
  EXPECT_EQ(refreshWith(MockResponse::text(400, "{}")).kind(), K::notAuthorized);
  EXPECT_EQ(refreshWith(MockResponse::text(401, "")).kind(), K::notAuthorized);
  EXPECT_EQ(refreshWith({503, {{"Retry-After", "30"}}, ""}), ConnectorError::rateLimited(30.0));
  // Only a non-negative number of seconds becomes a wait. A date or "-3" still yields rateLimited,
  // but without a time, so the caller gets no wait to rely on.
  EXPECT_EQ(refreshWith({429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, ""}),
            ConnectorError::rateLimited(std::nullopt));
  EXPECT_EQ(refreshWith({503, {{"Retry-After", "-3"}}, ""}), ConnectorError::rateLimited(std::nullopt));
  EXPECT_EQ(refreshWith(MockResponse::text(404, "")), ConnectorError::transport("Anmeldung antwortet mit HTTP 404"));
  EXPECT_EQ(refreshWith(MockResponse::text(500, "")), ConnectorError::transport("Anmeldung antwortet mit HTTP 500"));
  // An unreadable answer never quotes the body, which may hold a token.
  const auto garbled = refreshWith(MockResponse::json(200, R"({"access_token":"tok-secret",)"));
  EXPECT_EQ(garbled.kind(), K::transport);
  EXPECT_EQ(std::string(garbled.what()).find("tok-secret"), std::string::npos);
  // Readable JSON without an access token is refused in the same way as a garbled body.
  EXPECT_EQ(refreshWith(MockResponse::json(200, R"({"expires_in":10})")).kind(), K::transport);

  // A refresh may omit the lifetime and a new refresh token, since the caller still holds the old
  // one. An exchange may not: the refresh token is all that Credentials are made of, so the same
  // answer is an error there.
  server.route("POST", "/token", MockResponse::json(200, R"({"access_token":"a"})"));
  const auto plain = OAuth::refresh("r", provider, client, {});
  EXPECT_EQ(plain.expiresIn, std::nullopt);
  EXPECT_EQ(plain.refreshToken, std::nullopt);
  EXPECT_EQ(connectorErrorOf([&] {
              OAuth::exchange("c", {provider, "v", "s"}, client, {});
            }),
            ConnectorError::transport("Google hat kein Refresh-Token geliefert"));

  auto remotePlainHttp = provider;
  remotePlainHttp.tokenURL = "http://oauth2.example.com/token";
  EXPECT_EQ(connectorErrorOf([&] { OAuth::refresh("r", remotePlainHttp, client, {}); }).kind(), K::transport);
}

// A free loopback port for a provider's redirect.
std::uint16_t freePort() { return LoopbackListener(0).port(); }

TEST(OAuthSignIn, RunsTheWholeFlowThroughTheBrowser) {
  MockHttpServer server;
  server.route("POST", "/token", MockResponse::json(200, R"({"access_token":"a","refresh_token":"refresh-1"})"));
  HttpClient client;
  auto provider = localProvider(OAuthProvider::microsoft("mid"), server);
  // The Microsoft redirect normally names localhost, which a system may resolve to IPv6 first; the
  // numeric address keeps browser and listener on IPv4.
  provider.redirectHost = "127.0.0.1";
  // Has to be set before signIn, because the redirect_uri in the authorization URL contains the
  // port. The listener inside freePort is already closed, so signIn can bind it.
  provider.redirectPort = freePort();

  // Declared before the thread that writes it: locals go in reverse order, so the jthread is
  // joined before the string is destroyed, even if signIn throws.
  std::string pageSeen;
  std::jthread browser;
  const auto openURL = [&](const std::string& url) {
    const auto items = queryOf(url);
    const auto redirect = *DropboxAuth::queryValue("redirect_uri", items) +
                          "?code=the+code&state=" + *DropboxAuth::queryValue("state", items);
    // The requests run on their own thread so that the callback returns and signIn can go on to
    // answer them. The redirect is copied because it is local to the callback, which ends while
    // the thread still runs.
    browser = std::jthread([&, redirect] {
      HttpClient browserClient;
      // Whether or not the client resolves the dots, the path is not the redirect's, so it gets
      // 404 and signIn goes on waiting.
      EXPECT_EQ(browserClient.send({.url = provider.redirectURI() + "/../../favicon.ico"}, {}).status, 404);
      const auto answer = browserClient.send({.url = redirect}, {});
      EXPECT_EQ(answer.status, 200);
      pageSeen = answer.body;
    });
  };
  const auto credentials = OAuth::signIn(provider, "<p>Fertig – schließe das Fenster.</p>", client, openURL, {});
  // signIn can return before the browser thread has stored the page; joining makes pageSeen
  // complete and free to read.
  browser.join();
  EXPECT_EQ(credentials, OAuth::Credentials{"refresh-1"});
  EXPECT_EQ(pageSeen, "<p>Fertig – schließe das Fenster.</p>");
  const auto form = formOf(server.requests("/token").at(0).body);
  // In a code the plus sign is kept literally, unlike in error_description, where it stands for a
  // space.
  EXPECT_EQ(form.at("code"), "the+code");
  // at throws if the verifier was not sent. A SHA-256 digest has 32 bytes, which is 43 characters
  // in unpadded base64url.
  EXPECT_EQ(DropboxAuth::codeChallenge(form.at("code_verifier")).size(), 43u);
}

TEST(OAuthSignIn, ARedirectWithAnotherStateIsRefused) {
  MockHttpServer server;
  HttpClient client;
  auto provider = localProvider(OAuthProvider::google("gid", std::nullopt), server);
  provider.redirectPort = freePort();
  std::jthread browser;
  const auto openURL = [&](const std::string&) {
    browser = std::jthread([&] {
      HttpClient browserClient;
      // The authorization URL is ignored and a state made up, as if the redirect belonged to
      // another sign-in.
      browserClient.send({.url = provider.redirectURI() + "?code=c&state=forged"}, {});
    });
  };
  try {
    OAuth::signIn(provider, "ok", client, openURL, {});
    ADD_FAILURE() << "signed in";
  } catch (const AuthError& error) {
    EXPECT_EQ(error.kind(), AuthError::Kind::stateMismatch);
  }
  // The state is checked before the exchange, so the code from this redirect does not get to the
  // token endpoint.
  EXPECT_TRUE(server.requests().empty());
}

TEST(OAuthSignIn, StopsWhileWaitingAndFreesThePort) {
  HttpClient client;
  auto provider = OAuthProvider::google("gid", std::nullopt);
  provider.redirectPort = freePort();
  std::stop_source stop;
  // The stop comes from within the callback and no browser ever connects, so only the stop token
  // can end the wait.
  EXPECT_THROW(OAuth::signIn(
                   provider, "ok", client, [&](const std::string&) { stop.request_stop(); }, stop.get_token()),
               CancellationError);
  // Binding the same port again succeeds only if signIn closed its listener while the exception
  // left it.
  EXPECT_NO_THROW(LoopbackListener again(provider.redirectPort));
}

}  // namespace
}  // namespace pelvaro
