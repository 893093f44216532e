#include "Connectors/DropboxTokens.h"

#include "Connectors/DropboxAuth.h"

namespace pelvaro {

namespace {

constexpr std::chrono::seconds kDropboxTokenLifetime{14340};

}  // namespace

DropboxTokens::DropboxTokens(std::string clientID, std::string refreshToken, std::shared_ptr<HttpClient> client,
                             Runner runner, DropboxEndpoints endpoints, Clock now)
    : OAuthTokens(
          [clientID = std::move(clientID), endpoints = std::move(endpoints), client = std::move(client)](
              const std::string& token, std::stop_token stop) {
            auto answer = DropboxAuth::refresh(token, clientID, endpoints, *client, stop);
            // A refresh token in the answer is not taken: the account keeps the
            // one it signed in with.
            return OAuth::TokenResponse{std::move(answer.accessToken), answer.expiresIn, std::nullopt};
          },
          kDropboxTokenLifetime, std::move(refreshToken), std::move(runner), nullptr, std::move(now)) {}

}  // namespace pelvaro
