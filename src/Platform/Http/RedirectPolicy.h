#pragma once

#include <optional>
#include <string_view>

#include "Platform/Http/HttpMessage.h"

namespace pelvaro {

// The one redirect rule of every service. A redirect is followed with the
// request it would send next:
// - within the origin (scheme, host, port) of `original` the request keeps its
//   "Authorization" header; to any other origin the header is dropped;
// - 303, and 301 or 302 after a POST, continue as GET without a body; 307 and
//   308 resend method and body.
// A redirect is refused (nothing; the redirect answer stands as the answer)
// when it leads from https to plain http, to a scheme other than http or https,
// when its target does not parse, or when it would resend a body to another
// origin (a token form must never reach a host it was not meant for).
std::optional<HttpRequest> redirectedRequest(const HttpRequest& original, const HttpRequest& current, int status,
                                             std::string_view location);

bool isRedirectStatus(int status);

}  // namespace pelvaro
