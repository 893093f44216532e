#include "Connectors/OAuthTokens.h"

#include <algorithm>

#include "Platform/Cancellation.h"

namespace pelvaro {

namespace {

constexpr std::chrono::seconds kOAuthTokenLifetime{3540};
constexpr double kSafetyMarginSeconds = 60;
// Keeps an absurd "expires_in" from overflowing the clock.
constexpr double kLongestLifetimeSeconds = 365.0 * 24 * 3600;

}  // namespace

OAuthTokens::OAuthTokens(OAuthProvider provider, std::string refreshToken, HttpClient& client,
                         std::function<void(const std::string&)> onNewRefreshToken, Clock now)
    : OAuthTokens(
          [provider = std::move(provider), &client](const std::string& token, std::stop_token stop) {
            return OAuth::refresh(token, provider, client, stop);
          },
          kOAuthTokenLifetime, std::move(refreshToken), std::move(onNewRefreshToken), std::move(now)) {}

OAuthTokens::OAuthTokens(RefreshGrant refresh, std::chrono::seconds defaultLifetime, std::string refreshToken,
                         std::function<void(const std::string&)> onNewRefreshToken, Clock now)
    : refresh_(std::move(refresh)),
      defaultLifetime_(defaultLifetime),
      onNewRefreshToken_(std::move(onNewRefreshToken)),
      now_(std::move(now)),
      refreshToken_(std::move(refreshToken)) {}

OAuthTokens::~OAuthTokens() {
  refresher_.request_stop();
  if (refresher_.joinable()) refresher_.join();
}

std::string OAuthTokens::accessToken(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (current_ && current_->validUntil > now_()) return current_->value;
  std::shared_ptr<Refresh> refresh = pending_;
  if (!refresh) {
    refresh = pending_ = std::make_shared<Refresh>();
    // The previous refresh thread has delivered its result already; joining it
    // here only waits for its return.
    refresher_ = std::jthread([this, refresh](std::stop_token own) { runRefresh(own, refresh); });
  }
  if (!finished_.wait(lock, stop, [&] { return refresh->done; })) throw CancellationError();
  if (refresh->error) std::rethrow_exception(refresh->error);
  return refresh->token;
}

void OAuthTokens::invalidate() {
  std::lock_guard lock(mutex_);
  current_.reset();
}

void OAuthTokens::invalidate(const std::string& rejected) {
  std::lock_guard lock(mutex_);
  if (current_ && current_->value == rejected) current_.reset();
}

void OAuthTokens::runRefresh(std::stop_token stop, const std::shared_ptr<Refresh>& refresh) {
  std::string token;
  std::exception_ptr error;
  try {
    std::string refreshToken;
    {
      std::lock_guard lock(mutex_);
      refreshToken = refreshToken_;
    }
    OAuth::TokenResponse answer = refresh_(refreshToken, stop);
    const double lifetime =
        answer.expiresIn ? *answer.expiresIn - kSafetyMarginSeconds : static_cast<double>(defaultLifetime_.count());
    const auto validUntil =
        now_() + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(
                     std::clamp(lifetime, -kLongestLifetimeSeconds, kLongestLifetimeSeconds)));
    token = answer.accessToken;
    bool renewed = false;
    {
      std::lock_guard lock(mutex_);
      current_ = Token{token, validUntil};
      if (answer.refreshToken && *answer.refreshToken != refreshToken_) {
        refreshToken_ = *answer.refreshToken;
        renewed = true;
      }
    }
    if (renewed && onNewRefreshToken_) {
      try {
        onNewRefreshToken_(*answer.refreshToken);
      } catch (...) {
        // A failed keychain write must not cost the callers their token; the
        // new refresh token is used from memory regardless.
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    refresh->done = true;
    refresh->token = std::move(token);
    refresh->error = error;
    pending_.reset();
  }
  finished_.notify_all();
}

}  // namespace pelvaro
