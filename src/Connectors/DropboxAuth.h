#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Connectors/DropboxEndpoints.h"
#include "Connectors/OAuth.h"
#include "Platform/Configuration.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Http/Url.h"

namespace pelvaro {

// The Dropbox sign-in: the authorization-code grant with PKCE through the
// browser and a loopback redirect, and the refresh grant. Dropbox gets no
// client secret; the app key from the configuration is the client id. The
// PKCE pieces here are shared by the Google and Microsoft sign-ins. Redirects
// that cannot be used fail with `AuthError` (ServiceErrors.h).
namespace DropboxAuth {

inline constexpr std::string_view redirectPath = "/oauth/dropbox";

// "http://localhost:" port and redirectPath.
std::string redirectURI(const DropboxEndpoints& endpoints);

// The app key under "DropboxClientID" of the configuration, trimmed; nothing
// without one: Dropbox is then unavailable.
std::optional<std::string> clientID(const Configuration& configuration);

// 32 bytes from OpenSSL's cryptographic random source in base64url without
// padding: 43 characters from A–Z, a–z, 0–9, "-" and "_". Serves as PKCE
// verifier and as the state of a sign-in attempt.
std::string makeVerifier();

// base64url without padding of the SHA-256 of the verifier's bytes.
std::string codeChallenge(std::string_view verifier);

// The value of the first item named exactly `name`; nothing when there is no
// such item or that first item is a bare name without "=".
std::optional<std::string> queryValue(std::string_view name, const std::vector<QueryItem>& items);

// The authorization code of a redirect's query, checked against the attempt's
// `state` before anything else is looked at. Throws AuthError: stateMismatch
// (state absent or different), denied (an "error"; its "error_description"
// with "+" read as spaces, else the error itself), missingCode (no non-empty
// "code").
std::string codeFromRedirect(const std::vector<QueryItem>& items, std::string_view state);

// One sign-in attempt; a new attempt gets a new verifier and state, so a late
// redirect of an abandoned attempt fails with stateMismatch.
struct Request {
  std::string clientID;
  std::string verifier;
  std::string state;
  DropboxEndpoints endpoints;

  static Request make(std::string clientID, DropboxEndpoints endpoints);

  // The authorize page with client_id, response_type, code_challenge,
  // code_challenge_method, token_access_type ("offline"), redirect_uri and
  // state, in this order.
  std::string authorizationURL() const;
  // The code of the redirect's query; throws AuthError.
  std::string code(const std::vector<QueryItem>& redirectQuery) const { return codeFromRedirect(redirectQuery, state); }
};

using Credentials = OAuth::Credentials;
using TokenResponse = OAuth::TokenResponse;

// Posts a form to the token endpoint of `endpoints.api` (https, or plain http
// only on the loopback interface). 400 or 401: ConnectorError::notAuthorized;
// other failures as DropboxConnector::checkResponse; an answer of another
// shape is a transport error that never quotes the body. HttpError and CancellationError pass unchanged.
TokenResponse postForm(const std::map<std::string, std::string>& form, const DropboxEndpoints& endpoints,
                       HttpClient& client, std::stop_token stop);

// Turns the code into credentials; an answer without a refresh token fails with
// transport "Dropbox hat kein Refresh-Token geliefert".
Credentials exchange(const std::string& code, const Request& request, HttpClient& client, std::stop_token stop);

// The refresh grant; the answer as it came.
TokenResponse refresh(const std::string& refreshToken, const std::string& clientID, const DropboxEndpoints& endpoints,
                      HttpClient& client, std::stop_token stop);

// The whole sign-in: listens on the redirect port, opens the authorization
// page, waits for the redirect (answering it with `page`), checks it and
// exchanges the code. Throws LoopbackError, AuthError, CancellationError and
// the errors of `exchange`.
Credentials signIn(const std::string& clientID, const DropboxEndpoints& endpoints, std::string_view page,
                   HttpClient& client, const OAuth::UrlOpener& openURL, std::stop_token stop);

}  // namespace DropboxAuth
}  // namespace pelvaro
