#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Connectors/DropboxEndpoints.h"
#include "Connectors/OAuthTokens.h"

namespace pelvaro {

// The access token of the signed-in Dropbox account, with the behaviour of
// OAuthTokens over the Dropbox refresh grant: one refresh at a time, joined by
// every caller that arrives meanwhile; a token lives "expires_in" less 60 s,
// or 14340 s without it. The stored refresh token is never replaced. Nothing
// is fetched before the first accessToken().
class DropboxTokens final : public OAuthTokens {
 public:
  DropboxTokens(
      std::string clientID, std::string refreshToken, std::shared_ptr<HttpClient> client, Runner runner,
      DropboxEndpoints endpoints = DropboxEndpoints::production(),
      Clock now = [] { return std::chrono::system_clock::now(); });
};

}  // namespace pelvaro
