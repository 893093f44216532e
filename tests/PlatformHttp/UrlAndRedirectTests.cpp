/*
 * Runs small cases through the redirect, retry delay and URL functions and compares the results.
 * The redirect tests pass both the first request of a chain and the current one, then look at
 * whether a next request comes back and what it still carries. Unusable input is expected to give
 * an empty result or false.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Platform/Http/RedirectPolicy.h"
#include "Platform/Http/Url.h"

namespace pelvaro {
namespace {

TEST(RedirectPolicy, DecidesPerTarget) {
  struct Case {
    const char* from;
    int status;
    const char* location;
    std::optional<const char*> followedTo;  // nothing: refused
    bool keepsAuthorization;
  };
  const Case cases[] = {
      {"https://api.example.com/a", 302, "/b?x=1", "https://api.example.com/b?x=1", true},
      {"https://api.example.com/a", 302, "https://API.example.com:443/b", "https://API.example.com:443/b", true},
      {"https://api.example.com/a", 302, "https://content.example.com/b", "https://content.example.com/b", false},
      {"https://api.example.com/a", 302, "https://api.example.com:8443/b", "https://api.example.com:8443/b", false},
      {"http://127.0.0.1:80/a", 301, "https://127.0.0.1/b", "https://127.0.0.1/b", false},
      {"https://api.example.com/a", 302, "http://api.example.com/b", std::nullopt, false},
      {"https://api.example.com/a", 302, "ftp://api.example.com/b", std::nullopt, false},
      {"https://api.example.com/a", 200, "/b", std::nullopt, false},
  };
  for (const auto& c : cases) {
    HttpRequest request{.url = c.from};
    request.headers.set("Authorization", "Bearer t");
    // The same request serves as original and current, so each row is the first hop of a chain.
    const auto next = redirectedRequest(request, request, c.status, c.location);
    ASSERT_EQ(next.has_value(), c.followedTo.has_value()) << c.location;
    if (!next) continue;
    EXPECT_EQ(next->url, *c.followedTo);
    EXPECT_EQ(next->headers.get("Authorization").has_value(), c.keepsAuthorization) << c.location;
  }
}

// A second hop: the target has the host of the current request, yet the step from https to http is
// still refused.
TEST(RedirectPolicy, ADowngradeLaterInTheChainIsRefused) {
  const HttpRequest original{.url = "https://api.example.com/a"};
  const HttpRequest current{.url = "https://other.example.com/b"};
  EXPECT_FALSE(redirectedRequest(original, current, 302, "http://other.example.com/c"));
}

TEST(RedirectPolicy, MethodAndBody) {
  HttpRequest post{.url = "https://h.example/a", .method = "POST", .body = "form"};
  post.headers.set("Content-Type", "application/x-www-form-urlencoded");
  for (int status : {301, 302, 303}) {
    const auto next = redirectedRequest(post, post, status, "/b");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->method, "GET");
    EXPECT_EQ(next->body, "");
    EXPECT_FALSE(next->headers.get("Content-Type"));
  }
  // These statuses repeat the POST with its body, so a move to another origin is refused rather
  // than followed without the form.
  for (int status : {307, 308}) {
    const auto next = redirectedRequest(post, post, status, "/b");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->method, "POST");
    EXPECT_EQ(next->body, "form");
    EXPECT_FALSE(redirectedRequest(post, post, status, "https://elsewhere.example/b"));
  }
}

// The whole text has to be the number: a space on either side or trailing letters void it, and
// 1e999 is too large for a double.
TEST(RetryAfter, OnlyFiniteNonNegativeNumbersCount) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"30", 30.0},
      {"0", 0.0},
      {"1.5", 1.5},
      {"", std::nullopt},
      {" 30", std::nullopt},
      {"30 ", std::nullopt},
      {"-5", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"1e999", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"12abc", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    HttpResponse response;
    response.headers.set("Retry-After", text);
    EXPECT_EQ(retryAfterSeconds(response), expected) << '"' << text << '"';
  }
  EXPECT_EQ(retryAfterSeconds(HttpResponse{}), std::nullopt);
}

TEST(Url, OriginsAndTrust) {
  EXPECT_EQ(originOf("HTTPS://Example.COM/x"), (Origin{"https", "example.com", 443}));
  EXPECT_EQ(originOf("http://127.0.0.1:8080/x?y"), (Origin{"http", "127.0.0.1", 8080}));
  EXPECT_FALSE(originOf("file:///etc/passwd"));
  EXPECT_FALSE(originOf("/relative"));

  // Only the origin of an entry counts: the one ending in /2 also covers /other/path.
  const TrustedOrigins trusted({"https://api.example.com/2", "http://127.0.0.1:8080"});
  EXPECT_TRUE(trusted.contains("https://api.example.com:443/other/path"));
  EXPECT_TRUE(trusted.contains("http://127.0.0.1:8080/token"));
  EXPECT_FALSE(trusted.contains("http://api.example.com/2"));
  // A comparison by prefix would wrongly accept this host, which merely begins with the listed
  // one.
  EXPECT_FALSE(trusted.contains("https://api.example.com.evil.example/2"));
  EXPECT_FALSE(trusted.contains("http://127.0.0.1:8081/token"));
  EXPECT_FALSE(trusted.contains("not a url"));
}

TEST(Url, EncodingAndRequestTargets) {
  // The letter ä becomes its two UTF-8 bytes, C3 and A4. Decoding leaves a bare plus alone instead
  // of making it a space.
  EXPECT_EQ(percentEncode("a+b/c=d:e f-._~ä"), "a%2Bb%2Fc%3Dd%3Ae%20f-._~%C3%A4");
  EXPECT_EQ(percentDecode("a%2Bb+c%c3%a4"), "a+b+cä");
  EXPECT_FALSE(percentDecode("50%"));
  EXPECT_FALSE(percentDecode("%zz"));

  // %67 decodes to g, the fragment is dropped, and an item without an equals sign has no value,
  // while "=v" has an empty name.
  const auto target = parseRequestTarget("/oauth/%67oogle?code=a%2Fb&state=x+y&flag&=v#frag");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, "/oauth/google");
  const std::vector<QueryItem> expected{{"code", "a/b"}, {"state", "x+y"}, {"flag", std::nullopt}, {"", "v"}};
  EXPECT_EQ(target->queryItems, expected);
  EXPECT_FALSE(parseRequestTarget("oauth"));
  EXPECT_FALSE(parseRequestTarget("/oauth?code=%G1"));
}

}  // namespace
}  // namespace pelvaro
