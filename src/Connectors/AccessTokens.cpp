/*
 * Both entry points hand their request to one shared template that adds the account's token,
 * sends, and repeats once after a 401. They differ in the client call that sends and in what has
 * to be cleaned up between the two tries. The address is checked before the token cache is asked,
 * so a refused address does not even cause a refresh.
 */
#include "Connectors/AccessTokens.h"

#include "Connectors/ConnectorError.h"

namespace pelvaro {

namespace {

int status(const HttpResponse& response) { return response.status; }
int status(const HttpDownload& download) { return download.response.status; }

// Sends with the current token and once more with a fresh one after a 401;
// `discard` drops what the refused answer left behind.
template <class Send, class Discard>
auto withToken(AccessTokens& tokens, const TrustedOrigins& trusted, HttpRequest& request, std::stop_token stop,
               Send send, Discard discard) {
  if (!trusted.contains(request.url))
    throw ConnectorError::transport("Die Anfrage richtete sich an eine Adresse außerhalb des Dienstes.");
  for (int attempt = 0;; ++attempt) {
    // Kept in a local so that invalidate can name exactly the token that was refused, not one
    // cached since.
    const std::string token = tokens.accessToken(stop);
    request.headers.set("Authorization", "Bearer " + token);
    auto answer = send(request);
    if (status(answer) != 401 || attempt > 0) return answer;
    // Comes before the next round because accessToken may throw there, and the refused answer's
    // leftovers would then stay behind.
    discard(answer);
    tokens.invalidate(token);
  }
}

}  // namespace

HttpResponse sendAuthorized(HttpClient& client, AccessTokens& tokens, const TrustedOrigins& trusted,
                            HttpRequest request, std::stop_token stop) {
  return withToken(
      tokens, trusted, request, stop, [&](const HttpRequest& r) { return client.send(r, stop); },
      [](const HttpResponse&) {});
}

HttpDownload downloadAuthorized(HttpClient& client, AccessTokens& tokens, const TrustedOrigins& trusted,
                                HttpRequest request, const std::filesystem::path& folder, std::stop_token stop) {
  return withToken(
      tokens, trusted, request, stop, [&](const HttpRequest& r) { return client.download(r, folder, stop); },
      [](const HttpDownload& refused) {
        // A file that cannot be removed must not stop the retry, so the error is dropped.
        std::error_code ignored;
        std::filesystem::remove(refused.file, ignored);
      });
}

}  // namespace pelvaro
