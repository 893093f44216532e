#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Configuration.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Http/Url.h"

namespace pelvaro {

// One identity provider of the browser sign-in (authorization code with PKCE
// and a loopback redirect). Its endpoints are fixed when it is built: the
// presets carry the production hosts; tests build providers that point at a
// local server. The client secret is never logged or shown.
struct OAuthProvider {
  std::string name;  // display name; "Microsoft" also selects the refresh scope
  std::string authorizeURL;
  std::string tokenURL;
  std::string clientID;
  std::optional<std::string> clientSecret;
  std::vector<std::string> scopes;
  std::map<std::string, std::string> extraParameters;  // added to the authorization URL
  std::uint16_t redirectPort = 0;
  std::string redirectHost;
  std::string redirectPath;

  // "http://" host ":" port path.
  std::string redirectURI() const;

  static OAuthProvider google(std::string clientID, std::optional<std::string> clientSecret);
  static OAuthProvider microsoft(std::string clientID);

  // The presets with the client id (and Google's secret) from the configuration
  // keys "GoogleClientID", "GoogleClientSecret" and "MicrosoftClientID", trimmed;
  // nothing without a client id: the service is then unavailable.
  static std::optional<OAuthProvider> google(const Configuration& configuration);
  static std::optional<OAuthProvider> microsoft(const Configuration& configuration);

  friend bool operator==(const OAuthProvider&, const OAuthProvider&) = default;
};

// The authorization-code grant with PKCE and the refresh grant for any provider.
namespace OAuth {

// One sign-in attempt: a new attempt gets a new verifier and state.
struct Request {
  OAuthProvider provider;
  std::string verifier;
  std::string state;

  // A fresh attempt: verifier and state from DropboxAuth::makeVerifier().
  static Request make(OAuthProvider provider);

  // client_id, response_type, redirect_uri, scope, code_challenge,
  // code_challenge_method, state, then the extra parameters by name.
  std::string authorizationURL() const;
  // The code of the redirect's query; throws AuthError.
  std::string code(const std::vector<QueryItem>& redirectQuery) const;
};

// What the keychain keeps: {"refreshToken": "…", "accountID": "…"}, the
// account id (Dropbox's) left out when absent.
struct Credentials {
  std::string refreshToken;
  std::optional<std::string> accountID = std::nullopt;

  std::string json() const;
  // Nothing when the text is not such an object.
  static std::optional<Credentials> fromJSON(std::string_view text);
  friend bool operator==(const Credentials&, const Credentials&) = default;
};

struct TokenResponse {
  std::string accessToken;
  std::optional<double> expiresIn;  // seconds
  std::optional<std::string> refreshToken;
  std::optional<std::string> accountID = std::nullopt;  // Dropbox's "account_id"
};

// Opens a URL in the user's browser; the application passes the desktop's handler.
using UrlOpener = std::function<void(const std::string& url)>;

// Form fields sorted by name, values percent-encoded (only A–Z, a–z, 0–9 and
// "-._~" stay as they are).
std::string formBody(const std::map<std::string, std::string>& form);

// Posts the form to a token endpoint (https, or plain http only on the loopback
// interface). 200–299: the decoded answer; 400 or 401: ConnectorError::
// notAuthorized; 429 or 503: rateLimited with "Retry-After"; else transport
// "Anmeldung antwortet mit HTTP …". An unreadable answer is a transport error
// that never quotes the body. HttpError and CancellationError pass unchanged.
TokenResponse postForm(const std::map<std::string, std::string>& form, const std::string& url, HttpClient& client,
                       std::stop_token stop);

// Turns the code into credentials; an answer without a refresh token fails
// with transport "<name> hat kein Refresh-Token geliefert".
Credentials exchange(const std::string& code, const Request& request, HttpClient& client, std::stop_token stop);

// The refresh grant; Microsoft also sends its scopes.
TokenResponse refresh(const std::string& refreshToken, const OAuthProvider& provider, HttpClient& client,
                      std::stop_token stop);

// The whole sign-in: listens on the provider's redirect port, opens the
// authorization page, waits for the redirect (answering it with `page`),
// checks it and exchanges the code. Throws LoopbackError, AuthError,
// CancellationError and the errors of `exchange`.
Credentials signIn(const OAuthProvider& provider, std::string_view page, HttpClient& client, const UrlOpener& openURL,
                   std::stop_token stop);

}  // namespace OAuth
}  // namespace pelvaro
