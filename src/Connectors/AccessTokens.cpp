#include "Connectors/AccessTokens.h"

#include "Connectors/ConnectorError.h"

namespace pelvaro {

HttpResponse sendAuthorized(HttpClient& client, AccessTokens& tokens, const TrustedOrigins& trusted,
                            HttpRequest request, std::stop_token stop) {
  if (!trusted.contains(request.url))
    throw ConnectorError::transport("Die Anfrage richtete sich an eine Adresse außerhalb des Dienstes.");
  for (int attempt = 0;; ++attempt) {
    const std::string token = tokens.accessToken(stop);
    request.headers.set("Authorization", "Bearer " + token);
    HttpResponse response = client.send(request, stop);
    if (response.status != 401 || attempt > 0) return response;
    tokens.invalidate(token);
  }
}

}  // namespace pelvaro
