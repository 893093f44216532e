#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Connectors/AccessTokens.h"
#include "Connectors/OAuth.h"

namespace pelvaro {

// The access token of one signed-in Google or Microsoft account. A token is
// handed out while its expiry lies strictly in the future (answer time plus
// "expires_in" less 60 s, or plus 3540 s without it). Otherwise one refresh
// runs on a thread of the injected runner, and every caller that arrives
// meanwhile waits for that same refresh. A failed refresh is delivered to all
// its waiters and forgotten; the next call starts a new one. A waiter that is
// stopped leaves with CancellationError; the refresh goes on for the others.
//
// When the provider sends a new refresh token, it replaces the stored one and
// `onNewRefreshToken` is called with it on the refresh's thread (once, before
// the waiters get their token); whatever fails inside it stays there. It must
// not call back into the cache.
//
// The destructor waits for nothing: it stops a refresh under way, which keeps
// what it uses (the grant, the HTTP client, the callback) alive until it ends
// and then finds the token object gone. `onNewRefreshToken` is never called
// once the destructor has begun; a call decided before may still be running
// as it returns, so the callback must hold what it uses itself. A new refresh
// token that arrives after that is logged as not kept.
class OAuthTokens : public AccessTokens {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // One refresh grant with the stored refresh token.
  using RefreshGrant = std::function<OAuth::TokenResponse(const std::string& refreshToken, std::stop_token stop)>;
  // Runs one refresh on a thread of its own choosing that never waits for a
  // token itself (else its waiters could hold every thread the refresh needs).
  // It must outlive the token object and the refreshes it was given.
  using Runner = std::function<void(std::function<void()> refresh)>;

  OAuthTokens(
      OAuthProvider provider, std::string refreshToken, std::shared_ptr<HttpClient> client, Runner runner,
      std::function<void(const std::string&)> onNewRefreshToken,
      Clock now = [] { return std::chrono::system_clock::now(); });
  // The same cache over another service's refresh grant; a token answered
  // without "expires_in" lives `defaultLifetime`.
  OAuthTokens(RefreshGrant refresh, std::chrono::seconds defaultLifetime, std::string refreshToken, Runner runner,
              std::function<void(const std::string&)> onNewRefreshToken, Clock now);
  // Stops a refresh under way and returns at once.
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
  // What a refresh shares with the token object, so that it can outlive it.
  struct State {
    RefreshGrant refresh;
    std::chrono::seconds defaultLifetime;
    std::function<void(const std::string&)> onNewRefreshToken;
    Clock now;
    // Stopped by the destructor.
    std::stop_source stop;

    // Guards the refresh token, the current token, the pending refresh and `closed`.
    std::mutex mutex;
    std::condition_variable_any finished;
    std::string refreshToken;
    std::optional<Token> current;
    std::shared_ptr<Refresh> pending;
    bool closed = false;  // the token object is gone
  };

  static void runRefresh(const std::shared_ptr<State>& state, const std::shared_ptr<Refresh>& refresh);
  static void finish(State& state, Refresh& refresh, std::string token, std::exception_ptr error);

  const Runner runner_;
  const std::shared_ptr<State> state_;
};

}  // namespace pelvaro
