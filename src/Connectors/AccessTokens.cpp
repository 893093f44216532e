#include "Connectors/AccessTokens.h"

#include "Connectors/ConnectorError.h"

namespace pelvaro {

namespace {

int statusOf(const HttpResponse& response) { return response.status; }
int statusOf(const HttpDownload& download) { return download.response.status; }

// `send(request)` gives an answer with `.status`; `discard(answer)` drops a
// refused first answer.
template <class Send, class Discard>
auto withBearerToken(AccessTokens& tokens, const TrustedOrigins& trusted, HttpRequest& request, std::stop_token stop,
                     Send send, Discard discard) {
  if (!trusted.contains(request.url))
    throw ConnectorError::transport("Die Anfrage richtete sich an eine Adresse außerhalb des Dienstes.");
  for (int attempt = 0;; ++attempt) {
    const std::string token = tokens.accessToken(stop);
    request.headers.set("Authorization", "Bearer " + token);
    auto answer = send(request);
    if (statusOf(answer) != 401 || attempt > 0) return answer;
    discard(answer);
    tokens.invalidate(token);
  }
}

}  // namespace

HttpResponse sendAuthorized(HttpClient& client, AccessTokens& tokens, const TrustedOrigins& trusted,
                            HttpRequest request, std::stop_token stop) {
  return withBearerToken(
      tokens, trusted, request, stop, [&](const HttpRequest& r) { return client.send(r, stop); },
      [](const HttpResponse&) {});
}

HttpDownload downloadAuthorized(HttpClient& client, AccessTokens& tokens, const TrustedOrigins& trusted,
                                HttpRequest request, const std::filesystem::path& folder, std::stop_token stop) {
  return withBearerToken(
      tokens, trusted, request, stop, [&](const HttpRequest& r) { return client.download(r, folder, stop); },
      [](const HttpDownload& refused) {
        std::error_code ignored;
        std::filesystem::remove(refused.file, ignored);
      });
}

}  // namespace pelvaro
