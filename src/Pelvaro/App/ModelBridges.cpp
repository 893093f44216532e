/*
 * Collects pointers to the accounts reached through the library; the caller does not own them.
 */
#include "Pelvaro/App/ModelBridges.h"

#include "Pelvaro/Model/Library.h"

namespace pelvaro {

std::array<SignInAccount*, 3> signInAccounts(Library& library) {
  return {&library.dropbox().account(), &library.cloudSources().googleDrive(), &library.cloudSources().oneDrive()};
}

}  // namespace pelvaro
