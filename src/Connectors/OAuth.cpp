/*
 * Runs a browser sign-in against an OAuth provider and later trades the refresh token for new
 * access tokens. One Request lives through a whole attempt: its authorization URL carries the
 * state and a challenge derived from the verifier, the redirect is checked against that state, and
 * the exchange sends the verifier itself. Exchange and refresh differ only in the form they build;
 * both go through postForm, which maps HTTP statuses to connector errors and decodes the answer.
 * Nothing is kept here between calls, so the caller stores the Credentials.
 */
#include "Connectors/OAuth.h"

#include <nlohmann/json.hpp>

#include "Connectors/ConnectorError.h"
#include "Connectors/DropboxAuth.h"
#include "Connectors/OAuthLoopback.h"
#include "Connectors/StrictJson.h"
#include "Platform/UntrustedJson.h"

namespace pelvaro {

namespace {

// The space goes in only once there is text, so {"Files.Read", "offline_access"} becomes
// "Files.Read offline_access" and an empty list an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

std::optional<std::string> trimmedSetting(const Configuration& configuration, const std::string& key) {
  auto value = configuration.string(key);
  if (!value) return std::nullopt;
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = value->find_first_not_of(space);
  return value->substr(first, value->find_last_not_of(space) - first + 1);
}

bool isLoopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

// A required access token, with optional expiry and refresh token; accountID is left unset. A
// field that is present with the wrong type, even null, fails the whole answer instead of counting
// as absent.
OAuth::TokenResponse decodeTokenResponse(const std::string& body) {
  // Unparsable text becomes a null value, which text() treats as having no fields, so it ends in
  // the same error as a missing access token.
  const auto json = parseUntrustedJson(body).value_or(nlohmann::json());
  const auto text = [&](const char* key) -> std::optional<std::string> {
    if (!json.is_object() || !json.contains(key)) return std::nullopt;
    if (!json[key].is_string()) throw ConnectorError::transport("Die Antwort der Anmeldung ist unlesbar.");
    return json[key].get<std::string>();
  };
  auto accessToken = text("access_token");
  if (!accessToken) throw ConnectorError::transport("Die Antwort der Anmeldung ist unlesbar.");
  OAuth::TokenResponse response{std::move(*accessToken), std::nullopt, text("refresh_token")};
  if (json.contains("expires_in")) {
    // A number in quotes such as "3600" is refused; 3600 becomes 3600.0 seconds.
    if (!json["expires_in"].is_number()) throw ConnectorError::transport("Die Antwort der Anmeldung ist unlesbar.");
    response.expiresIn = json["expires_in"].get<double>();
  }
  return response;
}

}  // namespace

std::string OAuthProvider::redirectURI() const {
  return "http://" + redirectHost + ":" + std::to_string(redirectPort) + redirectPath;
}

OAuthProvider OAuthProvider::google(std::string clientID, std::optional<std::string> clientSecret) {
  // The values are matched to the struct's fields by position, so reordering the fields would
  // silently shift the strings. Offline access with forced consent makes Google send a refresh
  // token on repeated sign-ins too; exchange fails without one.
  return {"Google",
          "https://accounts.google.com/o/oauth2/v2/auth",
          "https://oauth2.googleapis.com/token",
          std::move(clientID),
          std::move(clientSecret),
          {"https://www.googleapis.com/auth/drive.readonly"},
          {{"access_type", "offline"}, {"prompt", "consent"}},
          47864,
          "127.0.0.1",
          "/oauth/google"};
}

OAuthProvider OAuthProvider::microsoft(std::string clientID) {
  // The "offline_access" scope is what asks Microsoft for a refresh token. There is no client
  // secret, so the forms leave that field out.
  return {"Microsoft",
          "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
          "https://login.microsoftonline.com/common/oauth2/v2.0/token",
          std::move(clientID),
          std::nullopt,
          {"Files.Read", "offline_access"},
          {{"prompt", "select_account"}},
          47865,
          "localhost",
          "/oauth/onedrive"};
}

std::optional<OAuthProvider> OAuthProvider::google(const Configuration& configuration) {
  auto clientID = trimmedSetting(configuration, "GoogleClientID");
  if (!clientID) return std::nullopt;
  return google(std::move(*clientID), trimmedSetting(configuration, "GoogleClientSecret"));
}

std::optional<OAuthProvider> OAuthProvider::microsoft(const Configuration& configuration) {
  auto clientID = trimmedSetting(configuration, "MicrosoftClientID");
  if (!clientID) return std::nullopt;
  return microsoft(std::move(*clientID));
}

namespace OAuth {

Request Request::make(OAuthProvider provider) {
  // Two separate values: the state is visible in the URL, while the verifier must stay out of it
  // until the exchange.
  return {std::move(provider), DropboxAuth::makeVerifier(), DropboxAuth::makeVerifier()};
}

std::string Request::authorizationURL() const {
  std::vector<QueryItem> items{
      {"client_id", provider.clientID},
      {"response_type", "code"},
      {"redirect_uri", provider.redirectURI()},
      {"scope", joined(provider.scopes)},
      {"code_challenge", DropboxAuth::codeChallenge(verifier)},
      {"code_challenge_method", "S256"},
      {"state", state},
  };
  for (const auto& [name, value] : provider.extraParameters) items.push_back({name, value});
  // Cuts off any query already in the address so that the result has a single "?"; without one,
  // find gives npos and the whole address is kept.
  const auto base = provider.authorizeURL.substr(0, provider.authorizeURL.find('?'));
  return base + "?" + queryString(items);
}

std::string Request::code(const std::vector<QueryItem>& redirectQuery) const {
  return DropboxAuth::codeFromRedirect(redirectQuery, state);
}

std::string Credentials::json() const {
  nlohmann::json object{{"refreshToken", refreshToken}};
  if (accountID) object["accountID"] = *accountID;
  return object.dump();
}

std::optional<Credentials> Credentials::fromJSON(std::string_view text) {
  // Only a shape error turns into nothing; other exceptions reach the caller.
  try {
    const auto object = JsonObject::parse(text);
    return Credentials{object.string("refreshToken"), object.optionalString("accountID")};
  } catch (const JsonShapeError&) {
    return std::nullopt;
  }
}

std::string formBody(const std::map<std::string, std::string>& form) {
  std::string body;
  // Names are written as they are, so they must need no encoding. {"code": "a/b", "client_id":
  // "x"} gives "client_id=x&code=a%2Fb".
  for (const auto& [name, value] : form) body += (body.empty() ? "" : "&") + name + "=" + percentEncode(value);
  return body;
}

TokenResponse postForm(const std::map<std::string, std::string>& form, const std::string& url, HttpClient& client,
                       std::stop_token stop) {
  // The form carries a code, verifier or refresh token: never over plain http
  // to another machine.
  const auto origin = originOf(url);
  // An address whose origin cannot be determined is refused as well, before the form is built.
  if (!origin || (origin->scheme != "https" && !isLoopbackHost(origin->host)))
    throw ConnectorError::transport("Die Adresse der Anmeldung ist nicht sicher.");
  HttpRequest request{.url = url, .method = "POST", .limits = HttpLimits::tokenAnswer()};
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = formBody(form);
  const HttpResponse response = client.send(request, stop);
  const int status = response.status;
  if (status >= 200 && status <= 299) return decodeTokenResponse(response.body);
  if (status == 400 || status == 401) throw ConnectorError::notAuthorized();
  if (status == 429 || status == 503) throw ConnectorError::rateLimited(retryAfterSeconds(response));
  // Any other status ends here, so a 403 or 500 is a transport error and not a lost authorization.
  throw ConnectorError::transport("Anmeldung antwortet mit HTTP " + std::to_string(status));
}

Credentials exchange(const std::string& code, const Request& request, HttpClient& client, std::stop_token stop) {
  const OAuthProvider& provider = request.provider;
  std::map<std::string, std::string> form{
      {"grant_type", "authorization_code"},     {"code", code},
      {"code_verifier", request.verifier},      {"client_id", provider.clientID},
      {"redirect_uri", provider.redirectURI()},
  };
  if (provider.clientSecret) form["client_secret"] = *provider.clientSecret;
  auto answer = postForm(form, provider.tokenURL, client, stop);
  if (!answer.refreshToken) throw ConnectorError::transport(provider.name + " hat kein Refresh-Token geliefert");
  // The answer's access token and expiry are dropped; an access token for later calls comes from
  // refresh().
  return Credentials{std::move(*answer.refreshToken)};
}

TokenResponse refresh(const std::string& refreshToken, const OAuthProvider& provider, HttpClient& client,
                      std::stop_token stop) {
  std::map<std::string, std::string> form{
      {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}, {"client_id", provider.clientID}};
  if (provider.clientSecret) form["client_secret"] = *provider.clientSecret;
  if (provider.name == "Microsoft") form["scope"] = joined(provider.scopes);
  // Unlike in exchange, a missing refresh token is no error here: the caller must be ready for an
  // answer without one.
  return postForm(form, provider.tokenURL, client, stop);
}

Credentials signIn(const OAuthProvider& provider, std::string_view page, HttpClient& client, const UrlOpener& openURL,
                   std::stop_token stop) {
  const Request request = Request::make(provider);
  // The listener is up before the browser opens and gone before the exchange.
  const RequestTarget redirect = [&] {
    // The lambda's scope owns the listener, so the port is released on return and also when
    // opening the browser or waiting throws. Opening the page first could send the redirect to a
    // port nobody listens on.
    const auto listener = OAuthLoopback::listen(provider.redirectPort);
    openURL(request.authorizationURL());
    return OAuthLoopback::receive(*listener, provider.redirectPath, page, stop);
  }();
  return exchange(request.code(redirect.queryItems), request, client, stop);
}

}  // namespace OAuth
}  // namespace pelvaro
