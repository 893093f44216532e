#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/Url.h"

namespace pelvaro {

// Where a cloud connector gets the bearer token for its requests: the token
// cache of a signed-in account.
class AccessTokens {
 public:
  virtual ~AccessTokens() = default;
  // A valid access token; fails with the error of the refresh it needed.
  virtual std::string accessToken(std::stop_token stop) = 0;
  // The service refused `rejected`: drop it if it is still the cached one.
  virtual void invalidate(const std::string& rejected) = 0;
};

// Sends `request` with the account's bearer token. The token goes only to the
// service's own origins (`trusted`); a request for any other origin fails with
// ConnectorError::transport before anything is sent. An answer 401 drops the
// token and the request is sent once more with a fresh one; a second 401 is
// returned like any answer. Only a failing refresh reports notAuthorized.
HttpResponse sendAuthorized(HttpClient& client, AccessTokens& tokens, const TrustedOrigins& trusted,
                            HttpRequest request, std::stop_token stop);

// The same for a download into a new file in `folder`; the file of an answer
// 401 that is retried is removed.
HttpDownload downloadAuthorized(HttpClient& client, AccessTokens& tokens, const TrustedOrigins& trusted,
                                HttpRequest request, const std::filesystem::path& folder, std::stop_token stop);

}  // namespace pelvaro
