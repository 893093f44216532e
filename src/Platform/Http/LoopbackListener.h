#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace pelvaro {

// A small TCP listener on the loopback interface for the redirect of a browser
// sign-in: bound to 127.0.0.1 and, where the machine has IPv6, to ::1 on the
// same port, so that both "127.0.0.1" and "localhost" reach it. Only
// SO_REUSEADDR is set (the port can be bound again right after an earlier
// listener closed; another program can never share it).
//
// Each connection is read until its request line is complete, at most
// `maxRequestBytes` or `readTime`, whichever comes first; connections are
// served side by side, so one that sends nothing never holds up the others.
class LoopbackListener {
 public:
  static constexpr std::size_t maxRequestBytes = 16384;
  static constexpr std::chrono::milliseconds readTime{2000};

  struct Reply {
    std::string bytes;      // sent as they are, then the connection is closed
    bool finished = false;  // ends `serve` after this answer
  };
  // Gets what the connection sent (possibly nothing, possibly cut off).
  using Handler = std::function<Reply(std::string_view request)>;

  // Binds and listens; port 0 takes a free port. Throws std::system_error
  // when the port cannot be bound (for example because it is taken).
  explicit LoopbackListener(std::uint16_t port);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }

  // Answers connections until a reply is marked finished. Requests already
  // read in the same round are still answered. Throws CancellationError when
  // `stop` is requested first.
  void serve(std::stop_token stop, const Handler& handler);

 private:
  int ipv4_ = -1;
  int ipv6_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace pelvaro
