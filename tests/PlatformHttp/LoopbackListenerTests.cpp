/*
 * Talks to LoopbackListener through plain sockets, so that the tests decide exactly when and in
 * what pieces bytes arrive. serve runs on a second thread and hands each request to a handler,
 * whose reply carries the text to send and whether to finish. A test therefore ends its server
 * either with a request for /end or through a stop token; without one of them, joining the thread
 * would block.
 */
#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BlockingQueue.h"
#include "Platform/Cancellation.h"
#include "Platform/Http/LoopbackListener.h"

namespace pelvaro {
namespace {

using namespace std::chrono_literals;

// A client socket to the listener; -1 when it cannot connect.
int connectTo(std::uint16_t port, bool ipv6 = false) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int connected = -1;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // A failed socket call ends here too, since connecting descriptor -1 fails.
  if (connected != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void sendText(int fd, std::string_view text) {
  // Without MSG_NOSIGNAL, writing to a closed connection could kill the test process with SIGPIPE.
  // A failed assertion leaves only this function, and the calling test goes on.
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Collects the reply until the listener closes the connection or an error occurs, then closes fd.
// The caller must not use the descriptor afterwards.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// Answers every request with its own text; a request for /end finishes.
struct Echo {
  // Carries each request from the server thread to the test. The handler is passed with std::ref
  // so that the listener fills this very queue.
  testing::BlockingQueue<std::string> seen;
  LoopbackListener::Reply operator()(std::string_view request) {
    seen.push(std::string(request));
    return {"got:" + std::string(request), request.find("/end") != std::string_view::npos};
  }
};

TEST(LoopbackListener, ReadsASplitRequestLineWhileASilentConnectionWaits) {
  // Port 0 lets the system choose a free port, which port() then reports.
  LoopbackListener listener(0);
  Echo echo;
  std::jthread server([&] { listener.serve({}, std::ref(echo)); });

  // Connected first and left silent, so the next connection is answered only if one idle client
  // does not block the others.
  const int silent = connectTo(listener.port());
  ASSERT_GE(silent, 0);
  const int split = connectTo(listener.port());
  sendText(split, "GET /oauth/te");
  // The pause makes the halves arrive separately, with the cut in the middle of the word test.
  std::this_thread::sleep_for(100ms);
  sendText(split, "st?code=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  // Thirty characters are "got:" and the first 26 of the request. The comparison ends within the
  // request line, so it does not depend on how much of the headers was read.
  EXPECT_EQ(readAll(split).substr(0, 30), "got:GET /oauth/test?code=1 HTT");

  // The silent one is answered with what it sent (nothing) after the read time.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(readAll(silent), "got:");
  EXPECT_LT(std::chrono::steady_clock::now() - started, LoopbackListener::readTime + 1s);

  const int last = connectTo(listener.port());
  // Leading blank lines do not count as the end of a request, and the request line alone is
  // enough: no empty line follows it.
  sendText(last, "\r\n\r\nGET /end HTTP/1.1\r\n");
  EXPECT_EQ(readAll(last), "got:\r\n\r\nGET /end HTTP/1.1\r\n");
  // Returns because the reply to /end told serve to finish.
  server.join();
}

TEST(LoopbackListener, ReadsAtMostSixteenKilobytes) {
  LoopbackListener listener(0);
  Echo echo;
  std::jthread server([&] { listener.serve({}, std::ref(echo)); });
  const int fd = connectTo(listener.port());
  // 20,000 bytes without a line break: only the size cap can end the reading.
  sendText(fd, std::string(20000, 'a'));
  const auto request = echo.seen.pop();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->size(), LoopbackListener::maxRequestBytes);
  ::close(fd);
  const int last = connectTo(listener.port());
  sendText(last, "GET /end HTTP/1.1\r\n");
  readAll(last);
}

TEST(LoopbackListener, AnswersOnIpv6Localhost) {
  LoopbackListener listener(0);
  const int fd = connectTo(listener.port(), true);
  // The skip has to come before the server thread starts. serve gets an empty stop token, so
  // leaving the test later without an /end request would block in the thread's join.
  if (fd < 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  Echo echo;
  std::jthread server([&] { listener.serve({}, std::ref(echo)); });
  sendText(fd, "GET /end HTTP/1.1\r\n");
  EXPECT_EQ(readAll(fd), "got:GET /end HTTP/1.1\r\n");
}

TEST(LoopbackListener, StopEndsServingAndFreesThePort) {
  std::uint16_t port = 0;
  {
    LoopbackListener listener(0);
    port = listener.port();
    // The port belongs to one listener at a time; a second one must fail instead of sharing it.
    EXPECT_THROW(LoopbackListener again(port), std::system_error);

    std::stop_source stop;
    Echo echo;
    testing::BlockingQueue<bool> cancelled;
    std::jthread server([&] {
      try {
        listener.serve(stop.get_token(), std::ref(echo));
      } catch (const CancellationError&) {
        cancelled.push(true);
      }
    });
    // A request answered after the silent connection was made shows that the
    // listener serves with that connection open.
    const int silent = connectTo(port);
    const int answered = connectTo(port);
    sendText(answered, "GET /a HTTP/1.1\r\n\r\n");
    EXPECT_EQ(readAll(answered).substr(0, 10), "got:GET /a");
    stop.request_stop();
    // Waits until serve has really left with CancellationError, not merely until the stop was
    // requested.
    EXPECT_TRUE(cancelled.pop());
    ::close(silent);
  }
  // Binding again must work at once, although connections on this port were closed only a moment
  // ago.
  LoopbackListener reopened(port);
  EXPECT_EQ(reopened.port(), port);
}

}  // namespace
}  // namespace pelvaro
