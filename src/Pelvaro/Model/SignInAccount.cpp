/*
 * Takes an account from a stored or new sign-in to a token object and back to signed out. signIn
 * numbers the attempt, keeps its caller in waiting_ and runs the subclass's blocking work in the
 * background; attemptEnded then stores the credentials, and adopt builds the tokens from them. Two
 * counters discard late results: currentAttempt_ for sign-ins, and the generation's value, behind
 * its mutex, for rotated refresh tokens and display names.
 */
#include "Pelvaro/Model/SignInAccount.h"

#include <algorithm>
#include <stdexcept>

#include "Platform/Cancellation.h"
#include "Platform/Log.h"

namespace pelvaro {

std::string folderOfService(const std::string& service) {
  std::string compound = service;
  std::ranges::replace(compound, ' ', '-');
  return compound + "-Ordner";
}

SignInAccount::SignInAccount(MainExecutor& executor, Keychain keychain, std::string keychainAccount, bool available,
                             std::function<void()> activate, BackgroundPool* requests, BackgroundPool* refreshes)
    : keychain_(std::move(keychain)),
      keychainAccount_(std::move(keychainAccount)),
      available_(available),
      activate_(std::move(activate)),
      refreshes_(refreshes),
      state_(available ? State::signedOut : State::unavailable),
      nameRequests_(executor, requests),
      signIns_(executor, nullptr, 1) {}

SignInAccount::~SignInAccount() = default;

std::string SignInAccount::answerPage(const std::string& provider) {
  return "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Pelvaro</title>\n"
         "<style>body{font:16px -apple-system,system-ui,sans-serif;display:grid;place-items:center;height:90vh;"
         "color:#222}\n"
         "@media(prefers-color-scheme:dark){body{background:#1e1e1e;color:#eee}}</style></head>\n"
         "<body><div><h1 style=\"font-size:20px\">Zurück zu Pelvaro</h1>\n"
         "<p>Die Antwort von " +
         provider + " ist angekommen. Du kannst dieses Fenster schließen.</p></div></body></html>";
}

OAuthTokens::Runner SignInAccount::refreshRunner() const {
  // Captures the pool and not the account, so a token object still held elsewhere does not reach
  // back into a destroyed account.
  return [pool = refreshes_](std::function<void()> refresh) {
    if (!pool) throw std::logic_error("no threads for token refreshes");
    pool->post(std::move(refresh));
  };
}

void SignInAccount::restoreStoredSignIn() {
  if (!available_) return;
  const auto stored = keychain_.read<OAuth::Credentials>(keychainAccount_);
  if (!stored) return;
  adopt(stored->refreshToken);
  state_ = State::signedIn;
}

void SignInAccount::adopt(const std::string& refreshToken) {
  // The callback below may outlive this account, so it gets copies and the shared generation
  // instead of `this`.
  const auto generation = generation_;
  const auto keychain = keychain_;
  const auto account = keychainAccount_;
  std::uint64_t current = 0;
  {
    std::lock_guard lock(generation->mutex);
    current = generation->value;
  }
  tokens_ = makeTokens(refreshToken, [generation, current, keychain, account](const std::string& rotated) {
    // Under the lock, so that a sign-out cannot slip in between the check and the write.
    std::lock_guard lock(generation->mutex);
    // If these tokens were made in generation 1 and a sign-out has raised the value to 2, the
    // rotated token is dropped and the deleted item is not written again.
    if (generation->value != current) return;
    try {
      keychain.save(OAuth::Credentials{rotated}, account);
    } catch (const std::exception& error) {
      // The token object keeps using the new token until the application ends.
      log::warning("SignInAccount", std::string("rotated refresh token not stored: ") + error.what());
    }
  });
  notify(Property::tokens);
}

void SignInAccount::signIn(Done done) {
  if (!available_) {
    if (done) done(nullptr);
    return;
  }
  const auto attempt = ++currentAttempt_;
  waiting_[attempt] = std::move(done);
  setState(State::signingIn);
  auto work = signInWork();
  // The replaced attempt stops; this one runs after it on the same thread.
  signIns_.stopAll();
  signIns_.run([this, work = std::move(work), attempt](std::stop_token stop) -> BackgroundTasks::Continuation {
    std::optional<OAuth::Credentials> credentials;
    std::exception_ptr error;
    try {
      // An attempt that was stopped while it waited for the single thread ends here, before its
      // work begins.
      throwIfCancelled(stop);
      credentials = work(stop);
    } catch (...) {
      error = std::current_exception();
    }
    return [this, attempt, credentials = std::move(credentials), error = std::move(error)] {
      attemptEnded(attempt, credentials, error);
    };
  });
}

void SignInAccount::attemptEnded(std::uint64_t attempt, std::optional<OAuth::Credentials> credentials,
                                 std::exception_ptr error) {
  const auto found = waiting_.find(attempt);
  // signOut has already told this caller and emptied the map.
  if (found == waiting_.end()) return;
  auto done = std::move(found->second);
  waiting_.erase(found);
  const auto tell = [&](std::exception_ptr outcome) {
    if (done) done(outcome);
  };
  // A newer attempt or a sign-out took over: this one changes nothing.
  if (attempt != currentAttempt_) {
    tell(std::make_exception_ptr(CancellationError()));
    return;
  }
  if (error) {
    restoreState();
    tell(error);
    return;
  }
  try {
    // The save and the new generation belong under one lock: a rotation of the older tokens lands
    // either before the save, which overwrites it, or after the increment, which rejects it. If
    // the save throws, the generation stays and the older tokens may still store theirs.
    std::lock_guard lock(generation_->mutex);
    keychain_.save(*credentials, keychainAccount_);
    ++generation_->value;
  } catch (...) {
    restoreState();
    tell(std::current_exception());
    return;
  }
  // Called after the lock is released, because adopt locks the same non-recursive mutex. The
  // tokens come before the state, so an observer that hears of signedIn finds them in place.
  adopt(credentials->refreshToken);
  setState(State::signedIn);
  if (activate_) activate_();
  refreshAccountName(true);
  tell(nullptr);
}

// Unlike signOut, this leaves currentAttempt_ and waiting_ alone, so the stopped attempt still
// counts as the latest and attemptEnded restores the state and tells its caller.
void SignInAccount::cancelSignIn() { signIns_.stopAll(); }

void SignInAccount::refreshAccountName(bool force) {
  if (accountName_ && !force) return;
  auto work = nameWork();
  if (!work) return;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(generation_->mutex);
    generation = generation_->value;
  }
  nameRequests_.run([this, work = std::move(work), generation](std::stop_token stop) -> BackgroundTasks::Continuation {
    std::optional<std::string> name;
    try {
      name = work(stop);
    } catch (const std::exception& error) {
      log::info("SignInAccount", std::string("no account name: ") + error.what());
    }
    // After a failed request the name is empty, and assigning it also clears a name shown before.
    return [this, name, generation] {
      // A name of an account signed out meanwhile is not shown.
      std::lock_guard lock(generation_->mutex);
      if (generation_->value == generation) assign(accountName_, name, Property::accountName);
    };
  });
}

bool SignInAccount::markExpired() {
  if (state_ != State::signedIn) return false;
  setState(State::expired);
  return true;
}

void SignInAccount::signOut() {
  // A sign-in under way, or one whose answer is on its way to the main thread, is dropped.
  ++currentAttempt_;
  signIns_.stopAll();
  {
    // Removing the item under the lock makes a token callback that waits here see the new
    // generation and write nothing.
    std::lock_guard lock(generation_->mutex);
    ++generation_->value;
    keychain_.remove(keychainAccount_);
  }
  tokens_.reset();
  notify(Property::tokens);
  assign(accountName_, std::optional<std::string>(), Property::accountName);
  setState(available_ ? State::signedOut : State::unavailable);
  // Callers of the dropped attempts hear of it now.
  auto waiting = std::move(waiting_);
  // The callbacks run from the local map, so one that signs in again can add its entry to waiting_
  // during the loop.
  waiting_.clear();
  for (auto& [attempt, done] : waiting)
    if (done) done(std::make_exception_ptr(CancellationError()));
}

}  // namespace pelvaro
