/*
 * Accepts browser connections on a loopback port and answers each one with a single reply from the
 * caller's handler. The constructor binds the address families to one port; serve then runs a poll
 * loop on the calling thread that reads requests, accepts newcomers and answers whatever is
 * complete, in that order. Connections live for the length of the serve call, while the listening
 * sockets belong to the object. A stop request reaches the loop through an eventfd, which wakes a
 * poll that may have no timeout.
 */
#include "Platform/Http/LoopbackListener.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Cancellation.h"
#include "Platform/FileDescriptor.h"

namespace pelvaro {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throwSystemError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Returns the listening socket, or -1 with errno set.
int listenOn(int family, std::uint16_t port) {
  FileDescriptor fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return -1;
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) return -1;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd.get(), 16) != 0) return -1;
  return fd.release();
}

std::uint16_t boundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) throwSystemError(errno, "getsockname");
  return ntohs(address.sin_port);
}

// True once the text holds a non-empty first line with its line break.
bool hasRequestLine(std::string_view text) {
  // Blank lines before the request are skipped: "\r\nGET / HTTP/1.1\r" gives start 2 and counts as
  // complete at the final "\r", while "GET /" alone or "\r\n" alone does not.
  const auto start = text.find_first_not_of("\r\n\v\f");
  return start != std::string_view::npos && text.find_first_of("\r\n", start) != std::string_view::npos;
}

struct Connection {
  FileDescriptor fd;
  std::string request;
  Clock::time_point deadline;
  bool complete = false;
};

// Gives up silently when the peer is gone or takes nothing for readTime (2000 ms), since the
// answer cannot be delivered then. MSG_NOSIGNAL turns a closed connection into an error instead of
// a SIGPIPE, which by default ends the process.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      if (::poll(&out, 1, static_cast<int>(LoopbackListener::readTime.count())) <= 0) return;
    } else {
      return;
    }
  }
}

// Reads what the peer already sent beyond the request line, so that closing
// does not reset the connection before the browser has read the answer.
void drain(int fd) {
  char scratch[4096];
  for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
}

}  // namespace

LoopbackListener::LoopbackListener(std::uint16_t port) {
  // With port 0 the IPv4 socket picks the port and IPv6 must get the same one;
  // a few tries cover the rare case where it is taken there.
  for (int attempt = 0; attempt < 10; ++attempt) {
    FileDescriptor v4(listenOn(AF_INET, port));
    if (v4.get() < 0) throwSystemError(errno, "bind 127.0.0.1");
    const std::uint16_t chosen = boundPort(v4.get());
    const int v6 = listenOn(AF_INET6, chosen);
    // A machine without IPv6 or without ::1 is served over IPv4 alone; ipv6_ stays -1, which serve
    // and the destructor skip.
    if (v6 < 0 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL)) {
      ipv4_ = v4.release();
      port_ = chosen;
      return;
    }
    if (v6 < 0) {
      // Another try makes sense just for a port the kernel chose: with a fixed port the next
      // attempt would ask for the same one.
      if (port != 0 || errno != EADDRINUSE) throwSystemError(errno, "bind ::1");
      continue;
    }
    // The raw members are filled once nothing can throw any more, because the destructor does not
    // run after a failed constructor.
    ipv4_ = v4.release();
    ipv6_ = v6;
    port_ = chosen;
    return;
  }
  throwSystemError(EADDRINUSE, "bind ::1");
}

LoopbackListener::~LoopbackListener() {
  if (ipv4_ >= 0) ::close(ipv4_);
  if (ipv6_ >= 0) ::close(ipv6_);
}

void LoopbackListener::serve(std::stop_token stop, const Handler& handler) {
  FileDescriptor wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) throwSystemError(errno, "eventfd");
  // Declared after wake so that it is destroyed first: the callback is unregistered before the
  // descriptor it writes to is closed.
  std::stop_callback onStop(stop, [fd = wake.get()] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(fd, &one, sizeof one);
  });

  std::vector<Connection> connections;
  for (;;) {
    throwIfCancelled(stop);
    // The order matters: slot 0 is the eventfd, then come the listening sockets, then one slot per
    // connection, so watched[firstConnection + k] belongs to connections[k].
    std::vector<pollfd> watched{{wake.get(), POLLIN, 0}};
    for (int fd : {ipv4_, ipv6_})
      if (fd >= 0) watched.push_back({fd, POLLIN, 0});
    const std::size_t firstConnection = watched.size();
    auto nearest = Clock::time_point::max();
    for (const auto& connection : connections) {
      watched.push_back({connection.fd.get(), POLLIN, 0});
      nearest = std::min(nearest, connection.deadline);
    }
    int timeout = -1;
    if (nearest != Clock::time_point::max()) {
      // Rounded up, because 0.4 ms cut to a timeout of 0 would make poll return at once, over and
      // over, until the deadline. A deadline already passed gives 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) throwSystemError(errno, "poll");
    throwIfCancelled(stop);

    const auto now = Clock::now();
    for (std::size_t i = firstConnection; i < watched.size(); ++i) {
      auto& connection = connections[i - firstConnection];
      if (watched[i].revents != 0) {
        char buffer[4096];
        // Never zero: a connection that reaches maxRequestBytes is completed below and removed in
        // the same round.
        const std::size_t room = std::min(sizeof buffer, maxRequestBytes - connection.request.size());
        const ssize_t got = ::recv(connection.fd.get(), buffer, room, MSG_DONTWAIT);
        if (got > 0) connection.request.append(buffer, static_cast<std::size_t>(got));
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) connection.complete = true;
      }
      if (hasRequestLine(connection.request) || connection.request.size() >= maxRequestBytes ||
          now >= connection.deadline)
        connection.complete = true;
    }
    // Accepting waits until the loop above is done, as new entries in connections have no slot in
    // watched yet.
    for (std::size_t i = 1; i < firstConnection; ++i) {
      if (!(watched[i].revents & POLLIN)) continue;
      for (;;) {
        FileDescriptor accepted(::accept4(watched[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (accepted.get() < 0) break;
        connections.push_back({std::move(accepted), {}, now + readTime, false});
      }
    }

    bool finished = false;
    for (auto& connection : connections) {
      if (!connection.complete) continue;
      const Reply reply = handler(connection.request);
      drain(connection.fd.get());
      sendAll(connection.fd.get(), reply.bytes);
      ::shutdown(connection.fd.get(), SHUT_WR);
      connection.fd = FileDescriptor();
      // Collected rather than returned at once, so the other complete connections of this round
      // get their answer too.
      finished = finished || reply.finished;
    }
    std::erase_if(connections, [](const Connection& connection) { return connection.complete; });
    if (finished) return;
  }
}

}  // namespace pelvaro
