/*
 * Checks the loopback HTTP side of an OAuth sign-in: parsing the request line, building the answer
 * and waiting for the browser's redirect. Parser and answer are tested on strings alone, while the
 * listener tests use real sockets.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Connectors/OAuthLoopback.h"
#include "Connectors/ServiceErrors.h"
#include "MockHttpServer.h"
#include "Platform/Http/HttpClient.h"

namespace pelvaro {
namespace {

TEST(OAuthLoopback, ParsesOnlyGetRequestLines) {
  struct Case {
    std::string text;
    std::optional<std::string> path;
  };
  // Leading line breaks, including the UTF-8 bytes of U+2028, are skipped, and the HTTP version
  // may be missing. The method is case-sensitive, the path must start with a slash, and a bad
  // escape such as %zz rejects the whole request.
  const Case cases[] = {
      {"GET /oauth/google?code=abc&state=xyz HTTP/1.1\r\nHost: x\r\n\r\n", "/oauth/google"},
      {"\r\n\n\r\nGET /oauth/google HTTP/1.1\r\n", "/oauth/google"},
      {"\xE2\x80\xA8GET  /a   HTTP/1.1", "/a"},
      {"GET /oauth/google/?code=x HTTP/1.1", "/oauth/google/"},
      {"GET /a", "/a"},
      {"POST /oauth/google HTTP/1.1", std::nullopt},
      {"get /oauth/google HTTP/1.1", std::nullopt},
      {"GET oauth/google HTTP/1.1", std::nullopt},
      {"GET /oauth?code=%zz HTTP/1.1", std::nullopt},
      {"GET", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto target = OAuthLoopback::parseRequest(c.text);
    EXPECT_EQ(target ? std::optional(target->path) : std::nullopt, c.path) << c.text;
  }
  const auto target = OAuthLoopback::parseRequest("GET /oauth/google?code=abc&state=xyz HTTP/1.1\r\n");
  EXPECT_EQ(target->queryItems, (std::vector<QueryItem>{{"code", "abc"}, {"state", "xyz"}}));
}

TEST(OAuthLoopback, AnswersCountBytes) {
  // The umlaut is one character but two bytes in UTF-8, hence the length 2.
  EXPECT_EQ(OAuthLoopback::response("200 OK", "ü"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 2\r\nConnection: "
            "close\r\n\r\nü");
  EXPECT_EQ(OAuthLoopback::response("404 Not Found", ""),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n");
}

TEST(OAuthLoopback, WrongPathsGetNotFoundUntilTheRedirectArrives) {
  const auto listener = OAuthLoopback::listen(0);
  const std::string base = "http://127.0.0.1:" + std::to_string(listener->port());
  std::jthread browser([&] {
    HttpClient client;
    // A trailing slash or a POST misses the redirect just as a foreign path does, and receive
    // keeps waiting after each 404.
    EXPECT_EQ(client.send({.url = base + "/favicon.ico"}, {}).status, 404);
    EXPECT_EQ(client.send({.url = base + "/oauth/dropbox/?code=x"}, {}).status, 404);
    EXPECT_EQ(client.send({.url = base + "/oauth/dropbox", .method = "POST"}, {}).status, 404);
    const auto page = client.send({.url = base + "/oauth/dropbox?code=abc&state=xyz"}, {});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "Schließen");
  });
  const auto target = OAuthLoopback::receive(*listener, "/oauth/dropbox", "Schließen", {});
  EXPECT_EQ(target.queryItems, (std::vector<QueryItem>{{"code", "abc"}, {"state", "xyz"}}));
}

TEST(OAuthLoopback, ATakenPortIsUnavailable) {
  // Port 0 lets the system choose; the listener stays alive here, so the port is still taken when
  // receive tries to bind it.
  const auto first = OAuthLoopback::listen(0);
  EXPECT_THROW(OAuthLoopback::receive(first->port(), "/oauth/google", "", {}), LoopbackError);
}

}  // namespace
}  // namespace pelvaro
