/*
 * Signs a user in to Dropbox with OAuth's authorization code flow and PKCE, and later renews the
 * access token. signIn makes one Request, opens its authorization URL in the browser, receives the
 * redirect on a local port and exchanges the code it carried for credentials. The same Request
 * must serve the whole sign-in, because its state ties the redirect to it and its verifier proves
 * to the service who asked for the code. Exchange and refresh differ only in their form and share
 * postForm, which guards the address and sorts out the errors.
 */
#include "Connectors/DropboxAuth.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "Connectors/ConnectorError.h"
#include "Connectors/DropboxConnector.h"
#include "Connectors/OAuthLoopback.h"
#include "Connectors/ServiceErrors.h"
#include "Connectors/StrictJson.h"
#include "Platform/Base64.h"

namespace pelvaro::DropboxAuth {

namespace {

// Base64 in the URL alphabet without padding, as PKCE requires: 32 bytes give 44 characters ending
// in one "=", so 43 remain.
std::string base64Url(std::span<const std::uint8_t> bytes) {
  std::string text = base64::encode(bytes);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  std::erase(text, '=');
  return text;
}

// Compares whole host names, so "localhost.example" does not pass. The IPv6 address is expected in
// brackets, as it stands in a URL.
bool isLoopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

}  // namespace

// Used for the authorization URL and again in the exchange; OAuth requires both to be identical,
// so change it only here.
std::string redirectURI(const DropboxEndpoints& endpoints) {
  return "http://localhost:" + std::to_string(endpoints.redirectPort) + std::string(redirectPath);
}

std::optional<std::string> clientID(const Configuration& configuration) {
  auto value = configuration.string("DropboxClientID");
  if (!value) return std::nullopt;
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = value->find_first_not_of(space);
  return value->substr(first, value->find_last_not_of(space) - first + 1);
}

std::string makeVerifier() {
  std::array<std::uint8_t, 32> bytes{};
  // RAND_bytes reports success with 1 only. Going on after a failure would make the verifier or
  // state predictable.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("Es sind keine Zufallszahlen verfügbar.");
  return base64Url(bytes);
}

// Hashes the verifier's text as it is sent later, not the random bytes behind it; the service
// repeats this calculation on the code_verifier it receives.
std::string codeChallenge(std::string_view verifier) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    throw std::runtime_error("SHA-256 ist nicht verfügbar.");
  return base64Url(digest);
}

std::optional<std::string> queryValue(std::string_view name, const std::vector<QueryItem>& items) {
  // The first item of that name wins; later duplicates are ignored.
  for (const auto& item : items)
    if (item.name == name) return item.value;
  return std::nullopt;
}

std::string codeFromRedirect(const std::vector<QueryItem>& items, std::string_view state) {
  const auto sent = queryValue("state", items);
  // Checked before anything else is read, so a redirect that does not belong to this sign-in can
  // deliver neither a code nor an error text. A missing state counts as a mismatch.
  if (!sent || *sent != state) throw AuthError::stateMismatch();
  if (const auto error = queryValue("error", items)) {
    auto description = queryValue("error_description", items);
    if (!description) throw AuthError::denied(*error);
    // A "+" stands for a space in form encoding, so "The+user+declined" becomes "The user
    // declined".
    std::replace(description->begin(), description->end(), '+', ' ');
    throw AuthError::denied(*description);
  }
  auto code = queryValue("code", items);
  if (!code || code->empty()) throw AuthError::missingCode();
  return std::move(*code);
}

Request Request::make(std::string clientID, DropboxEndpoints endpoints) {
  // Two separate random values, verifier and state. The state appears openly in the URL, so it
  // must not be derived from the verifier, which is shown there only as its hash.
  return {std::move(clientID), makeVerifier(), makeVerifier(), std::move(endpoints)};
}

std::string Request::authorizationURL() const {
  const std::vector<QueryItem> items{
      {"client_id", clientID},
      {"response_type", "code"},
      {"code_challenge", codeChallenge(verifier)},
      {"code_challenge_method", "S256"},
      {"token_access_type", "offline"},
      {"redirect_uri", redirectURI(endpoints)},
      {"state", state},
  };
  return endpoints.web + "/oauth2/authorize?" + queryString(items);
}

TokenResponse postForm(const std::map<std::string, std::string>& form, const DropboxEndpoints& endpoints,
                       HttpClient& client, std::stop_token stop) {
  const std::string url = endpoints.api + "/oauth2/token";
  // The form carries a code, verifier or refresh token: never over plain http
  // to another machine.
  const auto origin = originOf(url);
  if (!origin || (origin->scheme != "https" && !isLoopbackHost(origin->host)))
    throw ConnectorError::transport("Die Adresse der Anmeldung ist nicht sicher.");
  HttpRequest request{.url = url, .method = "POST", .limits = HttpLimits::tokenAnswer()};
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = OAuth::formBody(form);
  const HttpResponse response = client.send(request, stop);
  // Handled before the general check because OAuth token endpoints answer 400 for an expired or
  // revoked grant, which here means that the user has to sign in again.
  if (response.status == 400 || response.status == 401) throw ConnectorError::notAuthorized();
  DropboxConnector::checkResponse(response);
  return DropboxConnector::readAnswer([&]() -> TokenResponse {
    const auto answer = JsonObject::parse(response.body);
    // Everything but the access token is read as optional, since one reader serves both grants;
    // exchange itself insists on a refresh token.
    return {answer.string("access_token"), answer.optionalNumber("expires_in"), answer.optionalString("refresh_token"),
            answer.optionalString("account_id")};
  });
}

Credentials exchange(const std::string& code, const Request& request, HttpClient& client, std::stop_token stop) {
  const std::map<std::string, std::string> form{
      {"grant_type", "authorization_code"},
      {"code", code},
      {"code_verifier", request.verifier},
      {"client_id", request.clientID},
      {"redirect_uri", redirectURI(request.endpoints)},
  };
  auto answer = postForm(form, request.endpoints, client, stop);
  // Without a refresh token the sign-in could not outlast its first access token, so it fails here
  // and no credentials are returned.
  if (!answer.refreshToken) throw ConnectorError::transport("Dropbox hat kein Refresh-Token geliefert");
  return {std::move(*answer.refreshToken), std::move(answer.accountID)};
}

// Returns the whole answer, whose refreshToken may be empty; the caller then goes on using the one
// it passed in.
TokenResponse refresh(const std::string& refreshToken, const std::string& clientID, const DropboxEndpoints& endpoints,
                      HttpClient& client, std::stop_token stop) {
  const std::map<std::string, std::string> form{
      {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}, {"client_id", clientID}};
  return postForm(form, endpoints, client, stop);
}

Credentials signIn(const std::string& clientID, const DropboxEndpoints& endpoints, std::string_view page,
                   HttpClient& client, const OAuth::UrlOpener& openURL, std::stop_token stop) {
  const Request request = Request::make(clientID, endpoints);
  // The listener is up before the browser opens and gone before the exchange.
  const RequestTarget redirect = [&] {
    const auto listener = OAuthLoopback::listen(endpoints.redirectPort);
    openURL(request.authorizationURL());
    return OAuthLoopback::receive(*listener, redirectPath, page, stop);
  }();
  // Runs only after a redirect has arrived: a failure to listen, open the browser or receive
  // leaves signIn as an exception before any form is posted.
  return exchange(request.code(redirect.queryItems), request, client, stop);
}

}  // namespace pelvaro::DropboxAuth
