/*
 * Takes addresses apart and puts them together. Whole URLs go through libcurl's URL parser, so
 * origins and redirect targets are read by one set of rules, while percent coding, query strings
 * and request targets are handled here byte by byte. The parsing functions return nothing for
 * malformed text instead of a partial result; lastPathComponent falls back to the raw text.
 * TrustedOrigins parses its list once and compares origins, so paths and queries play no part in a
 * match.
 */
#include "Platform/Http/Url.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include <curl/curl.h>

namespace pelvaro {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Copies the string because libcurl allocates it and wants it back through curl_free.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string result(text);
  curl_free(text);
  return result;
}

// Changes ASCII letters alone and does not depend on the locale, so origins compare the same
// everywhere.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<Origin> originOf(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  // Fills in the default port, so an https address without a port gets 443 and equals one that
  // spells it out.
  auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  Origin origin{lowerCase(*scheme), lowerCase(*host), 0};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), origin.port);
  if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
  return origin;
}

std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference) {
  UrlHandle handle(curl_url());
  // Setting a URL on a handle that already holds one resolves it against that one: base path
  // "/a/b" with "c" gives "/a/c", and an absolute reference replaces the base.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  return part(handle.get(), CURLUPART_URL);
}

std::string percentEncode(std::string_view text, std::string_view keep) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Works on bytes: "ä" in UTF-8 is C3 A4 and becomes "%C3%A4", a space "%20". The unsigned copy
    // keeps c >> 4 between 0 and 15, where a negative char would index outside digits.
    if (isUnreserved(c) || keep.find(ch) != std::string_view::npos) {
      result += ch;
    } else {
      result += '%';
      result += digits[c >> 4];
      result += digits[c & 15];
    }
  }
  return result;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      result += text[i];
      continue;
    }
    // Two characters must follow: in "%4" both i + 2 and the size are 2, so it fails, while "%41"
    // yields 4 * 16 + 1 = 65, an "A". A plus sign stays a plus sign.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    result += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return result;
}

std::string lastPathComponent(std::string_view url) {
  const std::string_view path = url.substr(0, url.find_first_of("?#"));
  const std::string last(path.substr(path.find_last_of('/') + 1));
  return percentDecode(last).value_or(last);
}

std::string queryString(const std::vector<QueryItem>& items) {
  std::string result;
  for (const auto& item : items) {
    if (!result.empty()) result += '&';
    result += percentEncode(item.name);
    // No value gives "name", an empty value "name="; parseRequestTarget keeps the same difference.
    if (item.value) result += '=' + percentEncode(*item.value);
  }
  return result;
}

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
  if (!target.starts_with('/')) return std::nullopt;
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  const auto question = target.find('?');
  RequestTarget result;
  auto path = percentDecode(target.substr(0, question));
  if (!path) return std::nullopt;
  result.path = std::move(*path);
  if (question == std::string_view::npos) return result;
  std::string_view query = target.substr(question + 1);
  // Split first and decoded afterwards, so an encoded "&" or "=" stays data: "code=a%26b&state"
  // gives code "a&b" and state without a value. The first "=" of a piece separates, and one broken
  // escape rejects the whole target.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    auto name = percentDecode(piece.substr(0, equals));
    if (!name) return std::nullopt;
    QueryItem item{std::move(*name), std::nullopt};
    if (equals != std::string_view::npos) {
      auto value = percentDecode(piece.substr(equals + 1));
      if (!value) return std::nullopt;
      item.value = std::move(*value);
    }
    result.queryItems.push_back(std::move(item));
  }
  return result;
}

TrustedOrigins::TrustedOrigins(const std::vector<std::string>& urls) {
  // Entries that do not parse are left out without an error; contains answers false for such an
  // address too.
  for (const auto& url : urls)
    if (auto origin = originOf(url)) origins_.push_back(std::move(*origin));
}

bool TrustedOrigins::contains(std::string_view url) const {
  const auto origin = originOf(url);
  return origin && std::find(origins_.begin(), origins_.end(), *origin) != origins_.end();
}

}  // namespace pelvaro
