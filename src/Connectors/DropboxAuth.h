#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Http/Url.h"

namespace pelvaro {

// The PKCE pieces (RFC 7636, method S256) shared by the Dropbox, Google and
// Microsoft sign-ins. Redirects that cannot be used fail with `AuthError`
// (ServiceErrors.h).
namespace DropboxAuth {

// 32 bytes from OpenSSL's cryptographic random source in base64url without
// padding: 43 characters from A–Z, a–z, 0–9, "-" and "_". Serves as PKCE
// verifier and as the state of a sign-in attempt.
std::string makeVerifier();

// base64url without padding of the SHA-256 of the verifier's bytes.
std::string codeChallenge(std::string_view verifier);

// The value of the first item named exactly `name`; nothing when there is no
// such item or that first item is a bare name without "=".
std::optional<std::string> queryValue(std::string_view name, const std::vector<QueryItem>& items);

// The authorization code of a redirect's query, checked against the attempt's
// `state` before anything else is looked at. Throws AuthError: stateMismatch
// (state absent or different), denied (an "error"; its "error_description"
// with "+" read as spaces, else the error itself), missingCode (no non-empty
// "code").
std::string codeFromRedirect(const std::vector<QueryItem>& items, std::string_view state);

}  // namespace DropboxAuth
}  // namespace pelvaro
