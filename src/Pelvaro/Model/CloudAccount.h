#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Connectors/CloudDriveConnector.h"
#include "Connectors/GoogleDriveConnector.h"
#include "Connectors/OAuth.h"
#include "Connectors/OneDriveConnector.h"
#include "Pelvaro/Model/SignInAccount.h"

namespace pelvaro {

// One of the two drives reached through an OAuth browser sign-in: Google Drive
// (kind googleDrive; "GoogleClientID", optionally "GoogleClientSecret";
// keychain item "google") or OneDrive (any other kind; "MicrosoftClientID";
// keychain item "microsoft"). A refresh token that the provider rotates is
// stored again, from the thread of the refresh that got it.
class CloudAccount final : public SignInAccount {
 public:
  struct Services {
    Keychain keychain;
    std::shared_ptr<HttpClient> session;
    // The provider preset with the configured client id; nothing without one.
    std::optional<OAuthProvider> provider;
    GoogleDriveEndpoints googleDrive = GoogleDriveEndpoints::production();
    std::string graphOrigin = std::string(OneDriveConnector::kGraphOrigin);
    OAuth::UrlOpener openURL;
    std::function<void()> activate;
    // The shared threads of network requests; without them the account's own.
    BackgroundPool* requests = nullptr;
    // The threads of the token refreshes, which never wait for a token.
    BackgroundPool* refreshes = nullptr;
  };

  CloudAccount(MainExecutor& executor, SourceKind kind, Services services);

  SourceKind kind() const { return kind_; }
  // "Google Drive" or "OneDrive".
  std::string serviceName() const;
  // "Google" or "Microsoft".
  std::string providerName() const;

  // A connector for the folder ("root" is the top of the drive); nothing
  // without tokens. Connectors keep the token object they were built with.
  std::shared_ptr<const CloudDriveConnector> connector(const std::string& rootID) const;

  // The page the browser shows once its answer has arrived.
  std::string answerPage() const;

 protected:
  SignInWork signInWork() override;
  NameWork nameWork() const override;
  std::shared_ptr<OAuthTokens> makeTokens(const std::string& refreshToken,
                                          std::function<void(const std::string&)> keep) override;

 private:
  SourceKind kind_;
  Services services_;
  std::shared_ptr<GoogleDriveConnector::LinkCache> links_ = std::make_shared<GoogleDriveConnector::LinkCache>();
};

}  // namespace pelvaro
