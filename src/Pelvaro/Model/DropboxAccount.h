#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Connectors/DropboxConnector.h"
#include "Connectors/DropboxEndpoints.h"
#include "Connectors/DropboxTokens.h"
#include "Connectors/OAuth.h"
#include "Pelvaro/Model/SignInAccount.h"
#include "Platform/Configuration.h"

namespace pelvaro {

// The application's one Dropbox account: offered only with an app key
// ("DropboxClientID" of the configuration); the sign-in's refresh token and
// account id are kept in the keychain item "dropbox"; signing in listens for
// the browser's answer on the loopback port 47863 ("/oauth/dropbox"). Every
// Dropbox connector of the application takes its bearer token from `tokens()`
// and shares one HTTP client.
class DropboxAccount final : public SignInAccount {
 public:
  struct Services {
    Keychain keychain;
    std::shared_ptr<HttpClient> session;
    DropboxEndpoints endpoints = DropboxEndpoints::production();
    OAuth::UrlOpener openURL;
    std::function<void()> activate;
    // The shared threads of network requests; without them the account's own.
    BackgroundPool* requests = nullptr;
    // The threads of the token refreshes, which never wait for a token.
    BackgroundPool* refreshes = nullptr;
  };

  // Reads the app key and, with one, the stored sign-in; nothing is fetched.
  DropboxAccount(MainExecutor& executor, const Configuration& configuration, Services services);

  const std::optional<std::string>& clientID() const { return clientID_; }
  // A connector for the folder (normalised; "" is the whole Dropbox); nothing
  // without tokens.
  std::shared_ptr<const DropboxConnector> connector(std::string_view rootPath) const;

  // The page the browser shows once its answer has arrived.
  static std::string answerPage();

 protected:
  SignInWork signInWork() override;
  NameWork nameWork() const override;
  std::shared_ptr<OAuthTokens> makeTokens(const std::string& refreshToken,
                                          std::function<void(const std::string&)> keep) override;

 private:
  std::optional<std::string> clientID_;
  Services services_;
};

}  // namespace pelvaro
