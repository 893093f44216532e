#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "Connectors/AccessTokens.h"
#include "Connectors/OAuth.h"

namespace pelvaro {

// The access token of one signed-in Google or Microsoft account. A token is
// handed out while its expiry lies strictly in the future (answer time plus
// "expires_in" less 60 s, or plus 3540 s without it). Otherwise one refresh
// runs on a thread of the cache, and every caller that arrives meanwhile waits
// for that same refresh. A failed refresh is delivered to all its waiters and
// forgotten; the next call starts a new one. A waiter that is stopped leaves
// with CancellationError; the refresh goes on for the others.
//
// When the provider sends a new refresh token, it replaces the stored one and
// `onNewRefreshToken` is called with it (once, before the waiters get their
// token); whatever fails inside it stays there. It must not call back into
// the cache.
class OAuthTokens : public AccessTokens {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // One refresh grant with the stored refresh token.
  using RefreshGrant = std::function<OAuth::TokenResponse(const std::string& refreshToken, std::stop_token stop)>;

  OAuthTokens(
      OAuthProvider provider, std::string refreshToken, HttpClient& client,
      std::function<void(const std::string&)> onNewRefreshToken,
      Clock now = [] { return std::chrono::system_clock::now(); });
  // The same cache over another service's refresh grant; a token answered
  // without "expires_in" lives `defaultLifetime`.
  OAuthTokens(RefreshGrant refresh, std::chrono::seconds defaultLifetime, std::string refreshToken,
              std::function<void(const std::string&)> onNewRefreshToken, Clock now);
  // Stops a refresh under way and waits for its thread.
  ~OAuthTokens() override;
  OAuthTokens(const OAuthTokens&) = delete;
  OAuthTokens& operator=(const OAuthTokens&) = delete;

  std::string accessToken(std::stop_token stop) override;
  // Drops the cached token; a refresh under way still stores its result.
  void invalidate();
  void invalidate(const std::string& rejected) override;

 private:
  struct Refresh {
    bool done = false;
    std::string token;
    std::exception_ptr error;
  };
  struct Token {
    std::string value;
    std::chrono::system_clock::time_point validUntil;
  };

  void runRefresh(std::stop_token stop, const std::shared_ptr<Refresh>& refresh);

  const RefreshGrant refresh_;
  const std::chrono::seconds defaultLifetime_;
  const std::function<void(const std::string&)> onNewRefreshToken_;
  const Clock now_;

  // Guards the refresh token, the current token and the pending refresh.
  std::mutex mutex_;
  std::condition_variable_any finished_;
  std::string refreshToken_;
  std::optional<Token> current_;
  std::shared_ptr<Refresh> pending_;
  std::jthread refresher_;  // last, so it is joined before the rest goes
};

}  // namespace pelvaro
