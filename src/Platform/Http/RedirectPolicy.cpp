/*
 * Decides whether a redirect may be followed and builds the next request from the current one. The
 * target is resolved against the current address, while credentials and body are judged by the
 * origin of the original request. The result copies `current`, so a header dropped at one hop
 * stays dropped when the caller passes that result on.
 */
#include "Platform/Http/RedirectPolicy.h"

#include "Platform/Http/Url.h"

namespace pelvaro {

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<HttpRequest> redirectedRequest(const HttpRequest& original, const HttpRequest& current, int status,
                                             std::string_view location) {
  if (!isRedirectStatus(status) || location.empty()) return std::nullopt;
  auto target = resolveUrl(current.url, location);
  if (!target) return std::nullopt;
  const auto from = originOf(current.url);
  const auto to = originOf(*target);
  const auto first = originOf(original.url);
  if (!from || !to || !first) return std::nullopt;
  if (to->scheme == "http" && (from->scheme == "https" || first->scheme == "https")) return std::nullopt;

  HttpRequest next = current;
  next.url = std::move(*target);
  // A PUT answered with 301 keeps method and body, while a POST turns into GET. HEAD stays HEAD
  // even for 303.
  const bool keepsBody = status == 307 || status == 308 || (status != 303 && current.method != "POST");
  if (!keepsBody && current.method != "HEAD") {
    next.method = "GET";
    next.body.clear();
    next.headers.remove("Content-Type");
    next.headers.remove("Content-Length");
  }
  if (*to != *first) {
    if (keepsBody && !next.body.empty()) return std::nullopt;
    next.headers.remove("Authorization");
  }
  return next;
}

}  // namespace pelvaro
