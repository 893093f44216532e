#pragma once

#include <cstdint>
#include <string>

namespace pelvaro {

// Where the Dropbox service is reached, fixed when the account or connector is
// built: the production hosts, or a local server in tests. Each is a scheme,
// host and optional port without a trailing "/".
struct DropboxEndpoints {
  std::string web;                     // the authorization page
  std::string api;                     // RPC requests and the token endpoint
  std::string content;                 // downloads and thumbnails
  std::string notify;                  // the long poll
  std::uint16_t redirectPort = 47863;  // the sign-in's loopback redirect on localhost

  static DropboxEndpoints production() {
    return {"https://www.dropbox.com", "https://api.dropboxapi.com", "https://content.dropboxapi.com",
            "https://notify.dropboxapi.com"};
  }

  friend bool operator==(const DropboxEndpoints&, const DropboxEndpoints&) = default;
};

}  // namespace pelvaro
