/*
 * Adapts the shared sign-in handling to Dropbox by supplying the sign-in request, the account name
 * request and the token object. The two requests are handed back as closures that hold copies or
 * shared pointers of what they use, so they can run on other threads without reading this object.
 * Connectors and tokens are built from the one stored set of services.
 */
#include "Pelvaro/Model/DropboxAccount.h"

#include "Connectors/DropboxAuth.h"

namespace pelvaro {

namespace {

constexpr const char* kKeychainAccount = "dropbox";

}  // namespace

std::string DropboxAccount::answerPage() { return SignInAccount::answerPage("Dropbox"); }

// The base is initialised before services is moved into services_. The stored sign-in is restored
// in the body because the overrides read clientID_ and services_, which do not exist yet while the
// base is constructed.
DropboxAccount::DropboxAccount(MainExecutor& executor, const Configuration& configuration, Services services)
    : SignInAccount(executor, services.keychain, kKeychainAccount, DropboxAuth::clientID(configuration).has_value(),
                    services.activate, services.requests, services.refreshes),
      clientID_(DropboxAuth::clientID(configuration)),
      services_(std::move(services)) {
  restoreStoredSignIn();
}

std::shared_ptr<const DropboxConnector> DropboxAccount::connector(std::string_view rootPath) const {
  if (!tokens()) return nullptr;
  return std::make_shared<DropboxConnector>(tokens(), DropboxConnector::normalizedPath(rootPath), services_.session,
                                            services_.endpoints);
}

// Dereferences clientID_, so it must be called only when an app key exists.
SignInAccount::SignInWork DropboxAccount::signInWork() {
  return [clientID = *clientID_, services = services_](std::stop_token stop) {
    return DropboxAuth::signIn(
        clientID, services.endpoints, answerPage(), *services.session,
        services.openURL ? services.openURL : [](const std::string&) {}, stop);
  };
}

SignInAccount::NameWork DropboxAccount::nameWork() const {
  auto whole = connector("");
  if (!whole) return nullptr;
  return [whole](std::stop_token stop) { return whole->accountName(stop); };
}

std::shared_ptr<OAuthTokens> DropboxAccount::makeTokens(const std::string& refreshToken,
                                                        std::function<void(const std::string&)>) {
  // Dropbox keeps its refresh token: nothing is ever rotated into the keychain.
  return std::make_shared<DropboxTokens>(*clientID_, refreshToken, services_.session, refreshRunner(),
                                         services_.endpoints);
}

}  // namespace pelvaro
