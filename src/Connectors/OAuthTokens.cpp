/*
 * Caches one access token and lets concurrent callers share a single refresh. accessToken()
 * returns the cached token or joins the pending Refresh, creating it and passing it to the runner
 * if there is none; runRefresh() calls the grant, stores the outcome, and finish() wakes the
 * waiters. All of this lives in a State held by shared pointer, so a refresh can outlast the token
 * object. The mutex is released around the runner, the grant and the callback, which may be slow
 * or run other code.
 */
#include "Connectors/OAuthTokens.h"

#include <algorithm>

#include "Platform/Cancellation.h"
#include "Platform/Log.h"

namespace pelvaro {

namespace {

constexpr std::chrono::seconds kOAuthTokenLifetime{3540};
constexpr double kSafetyMarginSeconds = 60;
// Keeps an absurd "expires_in" from overflowing the clock.
constexpr double kLongestLifetimeSeconds = 365.0 * 24 * 3600;

}  // namespace

OAuthTokens::OAuthTokens(OAuthProvider provider, std::string refreshToken, std::shared_ptr<HttpClient> client,
                         Runner runner, std::function<void(const std::string&)> onNewRefreshToken, Clock now)
    : OAuthTokens(
          [provider = std::move(provider), client = std::move(client)](const std::string& token, std::stop_token stop) {
            return OAuth::refresh(token, provider, *client, stop);
          },
          kOAuthTokenLifetime, std::move(refreshToken), std::move(runner), std::move(onNewRefreshToken),
          std::move(now)) {}

OAuthTokens::OAuthTokens(RefreshGrant refresh, std::chrono::seconds defaultLifetime, std::string refreshToken,
                         Runner runner, std::function<void(const std::string&)> onNewRefreshToken, Clock now)
    : runner_(std::move(runner)), state_(std::make_shared<State>()) {
  // These four are written only here, before another thread can see the state, so runRefresh()
  // reads them without the mutex.
  state_->refresh = std::move(refresh);
  state_->defaultLifetime = defaultLifetime;
  state_->onNewRefreshToken = std::move(onNewRefreshToken);
  state_->now = std::move(now);
  state_->refreshToken = std::move(refreshToken);
}

OAuthTokens::~OAuthTokens() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex in which runRefresh() stores its result, so a refresh sees either an
    // open object or a closed one when it decides about the callback.
    state_->closed = true;
  }
  // A refresh under way ends on its own thread and finds the object gone.
  state_->stop.request_stop();
}

std::string OAuthTokens::accessToken(std::stop_token stop) {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  if (state.current && state.current->validUntil > state.now()) return state.current->value;
  // A copy of its own keeps the outcome readable after finish() has cleared `pending`.
  std::shared_ptr<Refresh> refresh = state.pending;
  if (!refresh) {
    refresh = state.pending = std::make_shared<Refresh>();
    // Handed over unlocked: a runner may run it before it returns.
    lock.unlock();
    try {
      runner_([shared = state_, refresh] { runRefresh(shared, refresh); });
    } catch (...) {
      // No thread for the refresh: every waiter hears why.
      finish(state, *refresh, {}, std::current_exception());
    }
    lock.lock();
  }
  // The predicate is tied to this caller's refresh, so a wake-up for another one does not end the
  // wait. A result that is already there wins over a stop request.
  if (!state.finished.wait(lock, stop, [&] { return refresh->done; })) throw CancellationError();
  if (refresh->error) std::rethrow_exception(refresh->error);
  // Comes from the refresh and not from `current`, so waiters get their token even if it was
  // invalidated meanwhile or its lifetime is already used up.
  return refresh->token;
}

void OAuthTokens::invalidate() {
  std::lock_guard lock(state_->mutex);
  state_->current.reset();
}

void OAuthTokens::invalidate(const std::string& rejected) {
  std::lock_guard lock(state_->mutex);
  if (state_->current && state_->current->value == rejected) state_->current.reset();
}

void OAuthTokens::runRefresh(const std::shared_ptr<State>& state, const std::shared_ptr<Refresh>& refresh) {
  std::string token;
  std::exception_ptr error;
  try {
    std::string refreshToken;
    {
      std::lock_guard lock(state->mutex);
      refreshToken = state->refreshToken;
    }
    OAuth::TokenResponse answer = state->refresh(refreshToken, state->stop.get_token());
    // An answer of 3600 gives 3540 s. An answer of 30 gives -30 s: the token is stored as expired,
    // the present waiters still receive it, and the next call refreshes again.
    const double lifetime = answer.expiresIn ? *answer.expiresIn - kSafetyMarginSeconds
                                             : static_cast<double>(state->defaultLifetime.count());
    const auto validUntil =
        state->now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(
                           std::clamp(lifetime, -kLongestLifetimeSeconds, kLongestLifetimeSeconds)));
    token = answer.accessToken;
    bool renewed = false;
    bool closed = false;
    {
      std::lock_guard lock(state->mutex);
      state->current = Token{token, validUntil};
      // A provider that sends back the same refresh token causes no callback.
      if (answer.refreshToken && *answer.refreshToken != state->refreshToken) {
        state->refreshToken = *answer.refreshToken;
        renewed = true;
      }
      closed = state->closed;
    }
    if (renewed && closed) {
      log::warning("OAuthTokens", "a new refresh token arrived after its token object was gone; it is not kept");
    } else if (renewed && state->onNewRefreshToken) {
      try {
        state->onNewRefreshToken(*answer.refreshToken);
      } catch (...) {
        // A failed keychain write must not cost the callers their token; the
        // new refresh token is used from memory regardless.
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  finish(*state, *refresh, std::move(token), error);
}

void OAuthTokens::finish(State& state, Refresh& refresh, std::string token, std::exception_ptr error) {
  {
    std::lock_guard lock(state.mutex);
    refresh.done = true;
    refresh.token = std::move(token);
    refresh.error = error;
    // Cleared in the same locked step that marks the refresh done, so a later caller cannot join a
    // finished one. The comparison leaves a different pending refresh alone.
    if (state.pending.get() == &refresh) state.pending.reset();
  }
  state.finished.notify_all();
}

}  // namespace pelvaro
