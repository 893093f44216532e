/*
 * Supplies the parts of the shared sign-in flow in SignInAccount that differ between Google Drive
 * and OneDrive: names, sign-in work, token object and connectors. Connectors are built on demand
 * from the current tokens, and the Google ones share one link cache. The work handed out holds its
 * own copies or shared pointers, so its thread does not reach back into the account.
 */
#include "Pelvaro/Model/CloudAccount.h"

namespace pelvaro {

namespace {

bool isGoogle(SourceKind kind) { return kind == SourceKind::googleDrive; }

}  // namespace

// The base is built first, while `services` is still whole; only then is it moved into the member.
CloudAccount::CloudAccount(MainExecutor& executor, SourceKind kind, Services services)
    : SignInAccount(executor, services.keychain, isGoogle(kind) ? "google" : "microsoft", services.provider.has_value(),
                    services.activate, services.requests, services.refreshes),
      kind_(kind),
      services_(std::move(services)) {
  // Called here and not by the base, whose constructor could reach neither services_ nor this
  // class's makeTokens.
  restoreStoredSignIn();
}

std::string CloudAccount::serviceName() const { return isGoogle(kind_) ? "Google Drive" : "OneDrive"; }

std::string CloudAccount::providerName() const { return isGoogle(kind_) ? "Google" : "Microsoft"; }

std::string CloudAccount::answerPage() const { return SignInAccount::answerPage(providerName()); }

std::shared_ptr<const CloudDriveConnector> CloudAccount::connector(const std::string& rootID) const {
  if (!tokens()) return nullptr;
  if (isGoogle(kind_))
    return std::make_shared<GoogleDriveConnector>(rootID, services_.session, links_, tokens(), services_.googleDrive);
  OneDriveConnector::Service service;
  service.client = services_.session;
  service.tokens = tokens();
  service.graphOrigin = services_.graphOrigin;
  return std::make_shared<OneDriveConnector>(rootID, std::move(service));
}

SignInAccount::SignInWork CloudAccount::signInWork() {
  // Dereferences the provider, so this must not be called without a configured one.
  return [provider = *services_.provider, page = answerPage(), session = services_.session,
          openURL = services_.openURL](std::stop_token stop) {
    return OAuth::signIn(
        provider, page, *session, openURL ? openURL : [](const std::string&) {}, stop);
  };
}

SignInAccount::NameWork CloudAccount::nameWork() const {
  // Asking for the account's name needs a connector but no chosen folder, hence the top of the
  // drive; without tokens there is no work.
  auto top = connector("root");
  if (!top) return nullptr;
  return [top](std::stop_token stop) { return top->accountName(stop); };
}

std::shared_ptr<OAuthTokens> CloudAccount::makeTokens(const std::string& refreshToken,
                                                      std::function<void(const std::string&)> keep) {
  return std::make_shared<OAuthTokens>(*services_.provider, refreshToken, services_.session, refreshRunner(),
                                       std::move(keep));
}

}  // namespace pelvaro
