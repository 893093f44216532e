#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Connectors/OAuthTokens.h"
#include "Pelvaro/Model/BackgroundTasks.h"
#include "Pelvaro/Model/Keychain.h"
#include "Pelvaro/Model/MainExecutor.h"
#include "Pelvaro/Model/Observable.h"

namespace pelvaro {

// Where an account stands, in this order: no client id configured (the service
// cannot be used), not signed in, the browser sign-in runs, signed in, and
// signed in but the service refused the stored sign-in.
enum class AccountState { unavailable, signedOut, signingIn, signedIn, expired };
enum class AccountProperty { state, accountName, tokens };

// A service's folder as one German compound: "Dropbox-Ordner",
// "Google-Drive-Ordner".
std::string folderOfService(const std::string& service);

// What the Dropbox, Google Drive and OneDrive accounts share: the state, the
// display name, the token object of the stored sign-in and the browser sign-in
// with its keychain item. Everything runs on the main thread; the sign-in and
// the name request run on threads of their own and hand back through the
// executor. Only the latest sign-in attempt changes the account: an attempt
// that a newer one or a sign-out replaced ends with CancellationError for its
// caller and nothing else, and its loopback listener is closed before the next
// attempt listens. Every sign-in and sign-out starts a new generation; a token
// object of an older one never writes a rotated refresh token to the keychain.
class SignInAccount : public Observable<AccountProperty> {
 public:
  using State = AccountState;
  // Told on the main thread how a sign-in ended: nothing on success, else the
  // error (CancellationError when it was cancelled or replaced).
  using Done = std::function<void(std::exception_ptr error)>;

  State state() const { return state_; }
  // The service's name for the signed-in user; nothing until it was fetched.
  const std::optional<std::string>& accountName() const { return accountName_; }
  // The access tokens of the stored sign-in; nothing when signed out.
  const std::shared_ptr<OAuthTokens>& tokens() const { return tokens_; }
  const std::string& keychainAccount() const { return keychainAccount_; }

  // Signs in through the browser: listens on the loopback port, opens the
  // authorization page, exchanges the code, stores the refresh token, then
  // fetches the display name. Without a client id `done` is told success at
  // once and nothing changes. A running attempt is cancelled first.
  void signIn(Done done);
  // Ends a running sign-in ("Abbrechen"); it is told as cancelled.
  void cancelSignIn();
  // Fetches the display name when none is known, or always with `force`;
  // a failed request leaves no name. Does nothing without tokens.
  void refreshAccountName(bool force);
  // The service refused the sign-in: signedIn becomes expired; the tokens and
  // the keychain item stay until a new sign-in or a sign-out. True when the
  // account was signed in until now.
  bool markExpired();
  // Cancels a sign-in, deletes the keychain item and forgets tokens and name.
  void signOut();

  // The page the browser shows once the answer of `provider` ("Dropbox",
  // "Google", "Microsoft") has arrived, whatever it held.
  static std::string answerPage(const std::string& provider);

 protected:
  // The blocking sign-in of one attempt; may run on any thread. What it
  // returns is what the keychain keeps.
  using SignInWork = std::function<OAuth::Credentials(std::stop_token)>;
  // The blocking name request; may run on any thread.
  using NameWork = std::function<std::string(std::stop_token)>;

  // `available`: a client id is configured. `activate` brings the application
  // to the front after a sign-in (the user is in the browser).
  // `requests`: the shared threads the name requests wait on (without them, a
  // pool of the account's own). `refreshes`: the threads the token objects
  // refresh on, which never wait for a token themselves; they outlive every
  // token object (without them, a refresh fails).
  SignInAccount(MainExecutor& executor, Keychain keychain, std::string keychainAccount, bool available,
                std::function<void()> activate, BackgroundPool* requests = nullptr,
                BackgroundPool* refreshes = nullptr);
  // Stops the sign-in and the name request; waits only for a sign-in under way
  // (its listener must close) and for a name request on the account's own pool.
  ~SignInAccount();
  // Takes the stored sign-in at creation, once the subclass can make tokens;
  // nothing is fetched.
  void restoreStoredSignIn();

  // Each of these is called on the main thread; what they return runs elsewhere.
  virtual SignInWork signInWork() = 0;
  virtual NameWork nameWork() const = 0;
  // The token object for a refresh token of this generation; `keep` stores a
  // refresh token that the service rotated, unless a newer generation began.
  virtual std::shared_ptr<OAuthTokens> makeTokens(const std::string& refreshToken,
                                                  std::function<void(const std::string&)> keep) = 0;
  // Where the token objects run their refreshes.
  OAuthTokens::Runner refreshRunner() const;

 private:
  // The generation of the keychain item, shared with the token objects' callbacks.
  struct Generation {
    std::mutex mutex;  // guards value
    std::uint64_t value = 0;
  };

  void attemptEnded(std::uint64_t attempt, std::optional<OAuth::Credentials> credentials, std::exception_ptr error);
  void adopt(const std::string& refreshToken);
  void setState(State state) { assign(state_, state, Property::state); }
  void restoreState() { setState(tokens_ ? State::signedIn : State::signedOut); }

  Keychain keychain_;
  const std::string keychainAccount_;
  const bool available_;
  std::function<void()> activate_;
  BackgroundPool* refreshes_;
  State state_;
  std::optional<std::string> accountName_;
  std::shared_ptr<OAuthTokens> tokens_;
  std::shared_ptr<Generation> generation_ = std::make_shared<Generation>();
  std::uint64_t currentAttempt_ = 0;
  std::map<std::uint64_t, Done> waiting_;  // attempt -> its caller
  BackgroundTasks nameRequests_;
  // One attempt at a time on a thread of its own: a replaced attempt closes
  // its listener before the next one takes the port.
  BackgroundTasks signIns_;
};

}  // namespace pelvaro
