#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelvaro {

// Where a request goes, as far as trust is concerned: scheme, host and port
// (the scheme's default port when the URL names none), scheme and host lower case.
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;

  friend bool operator==(const Origin&, const Origin&) = default;
};

// The origin of an absolute http or https URL; nothing for anything else.
std::optional<Origin> originOf(std::string_view url);

// `reference` (absolute, or relative such as a "Location" header) resolved
// against the absolute URL `base`; nothing when either does not parse.
std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference);

// RFC 3986 percent-encoding: ASCII letters, digits and "-._~" stay, so do the
// characters in `keep`; every other byte becomes "%" and two upper-case hex digits.
std::string percentEncode(std::string_view text, std::string_view keep = {});

// Undoes "%XX" escapes ("+" stays as it is); nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

// The last path component of a URL, percent-decoded (as it is when an escape is
// malformed); query and fragment do not count.
std::string lastPathComponent(std::string_view url);

struct QueryItem {
  std::string name;
  std::optional<std::string> value;  // absent for a bare name without "="

  friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

// "name=value&…" with names and values percent-encoded.
std::string queryString(const std::vector<QueryItem>& items);

// The path and query of a request target such as "/oauth/google?code=x",
// both percent-decoded.
struct RequestTarget {
  std::string path;
  std::vector<QueryItem> queryItems;
};

// Nothing when the target does not start with "/" or holds a malformed escape.
std::optional<RequestTarget> parseRequestTarget(std::string_view target);

// The origins a service's credentials may be sent to, fixed when the service's
// endpoints are built.
class TrustedOrigins {
 public:
  TrustedOrigins() = default;
  // Each URL contributes its origin; a URL without one contributes nothing.
  explicit TrustedOrigins(const std::vector<std::string>& urls);

  bool contains(std::string_view url) const;

 private:
  std::vector<Origin> origins_;
};

}  // namespace pelvaro
