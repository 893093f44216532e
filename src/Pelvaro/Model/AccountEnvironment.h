#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Connectors/DropboxEndpoints.h"
#include "Connectors/GoogleDriveConnector.h"
#include "Connectors/OAuth.h"
#include "Connectors/OneDriveConnector.h"
#include "PelvaroCore/Records.h"
#include "Platform/Configuration.h"
#include "Platform/SecretStore.h"

namespace pelvaro {

// What the Dropbox, Google Drive and OneDrive accounts need from their
// surroundings. The defaults reach the services' production hosts; tests point
// them at a local server.
struct AccountEnvironment {
  // Where sign-ins are kept; without one no sign-in can be kept, and signing
  // in fails with a German message (never a plaintext file instead).
  std::shared_ptr<SecretStore> secrets;
  // Opens the authorization page in the user's browser.
  OAuth::UrlOpener openURL;
  // Brings the application to the front after a sign-in.
  std::function<void()> activate;
  DropboxEndpoints dropbox = DropboxEndpoints::production();
  GoogleDriveEndpoints googleDrive = GoogleDriveEndpoints::production();
  std::string graphOrigin = std::string(OneDriveConnector::kGraphOrigin);
  // The sign-in provider of Google Drive or OneDrive; nothing makes the drive unavailable.
  std::function<std::optional<OAuthProvider>(SourceKind kind, const Configuration& configuration)> provider =
      [](SourceKind kind, const Configuration& configuration) {
        return kind == SourceKind::googleDrive ? OAuthProvider::google(configuration)
                                               : OAuthProvider::microsoft(configuration);
      };
};

}  // namespace pelvaro
