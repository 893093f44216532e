#include "Pelvaro/App/ModelBridges.h"

#include "Pelvaro/Model/CloudSources.h"
#include "Pelvaro/Model/DropboxSource.h"

namespace pelvaro {

std::array<SignInAccount*, 3> signInAccounts(DropboxSource& dropbox, CloudSources& cloudSources) {
  return {&dropbox.account(), &cloudSources.googleDrive(), &cloudSources.oneDrive()};
}

}  // namespace pelvaro
