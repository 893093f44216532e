/*
 * Answers HTTP requests over real loopback sockets, so client code runs its whole network path
 * against scripted replies. One thread accepts sockets and hands each to a thread of its own,
 * which reads a request, records it, looks up a handler by method and path, and sends what the
 * handler returns. Routes, the record and the connection threads share one mutex, so a test may
 * add routes or read the record while requests run. A route must be in place before its request
 * arrives, or that request gets a 404. Destruction wakes blocked polls through an eventfd and
 * timed waits through a condition variable, then joins the threads.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelvaro::testing {

// One request as the mock server received it. Header names are lower case.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target without the query
  std::map<std::string, std::string> headers;
  std::string body{};

  std::optional<std::string> header(std::string name) const {
    // Lower-cased to match the keys parseHead stores, so "Range" and "range" find the same entry.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = headers.find(name);
    return it == headers.end() ? std::nullopt : std::optional(it->second);
  }
};

// The pacing fields combine: the delay passes first, then a stall takes precedence over a trickle.
// The factories fill status, headers and body by position, so these must stay in that order.
struct MockResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::chrono::milliseconds delay{0};    // silence before anything is sent
  bool stall = false;                    // send the head, then nothing until the server stops
  bool cutShort = false;                 // announce the whole body, send half of it, close
  bool unannounced = false;              // no Content-Length: the body ends when the connection closes
  std::chrono::milliseconds trickle{0};  // send the body a byte at a time, this long apart

  static MockResponse text(int status, std::string body) { return {status, {}, std::move(body)}; }
  static MockResponse json(int status, std::string body) {
    return {status, {{"Content-Type", "application/json"}}, std::move(body)};
  }
  static MockResponse redirect(int status, std::string location) { return {status, {{"Location", location}}, {}}; }
};

// An HTTP/1.1 server on 127.0.0.1 inside the test: a scripted table of routes
// (method and path → answer), a record of every request, byte ranges for
// served files, redirects, delays and stalls. Connections are kept alive and
// each is served on its own thread. Unknown routes answer 404.
class MockHttpServer {
 public:
  using Handler = std::function<MockResponse(const RecordedRequest&)>;

  MockHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel pick a free one; getsockname then reads it back.
    // Servers in parallel tests therefore don't collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, when the socket is listening and the eventfd exists, because the loop uses
    // both at once.
    acceptor_ = std::jthread([this] { acceptLoop(); });
  }

  ~MockHttpServer() {
    // The flag is set before the eventfd is written, so a thread woken from poll already sees the
    // stop.
    stop_.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wake_, &one, sizeof one);
    { std::lock_guard lock(delayMutex_); }
    // Passing through delayMutex_ first means a waiter has either seen the flag or is already
    // asleep and gets this notification; without it, one caught between its check and its sleep
    // could miss the wake-up.
    delayEnded_.notify_all();
    // Once the acceptor has ended, no new connection thread can be added behind the swap below.
    acceptor_.join();
    std::vector<std::jthread> connections;
    {
      // The threads are moved out and joined after the lock is released, since a connection thread
      // may still need mutex_ to record its request; joining under the lock could deadlock.
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    connections.clear();
    ::close(listener_);
    ::close(wake_);
  }

  MockHttpServer(const MockHttpServer&) = delete;
  MockHttpServer& operator=(const MockHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view pathAndQuery) const { return origin() + std::string(pathAndQuery); }

  // Setting the same method and path again replaces the handler from the next lookup on. The path
  // must carry no query, because lookups use the target cut at '?'.
  void route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = std::move(handler);
  }
  void route(const std::string& method, const std::string& path, MockResponse response) {
    route(method, path, [response](const RecordedRequest&) { return response; });
  }
  // A GET route that honours "Range: bytes=…" with 206 answers.
  void serveFile(const std::string& path, std::string content) {
    // The handler owns the content, so the caller's string need not outlive the call. Only GET is
    // registered; a HEAD for the same path needs its own route.
    route("GET", path, [content = std::move(content)](const RecordedRequest& request) {
      return rangeAnswer(content, request.header("Range"));
    });
  }

  // Returns a copy taken under the lock, so the caller can walk it while further requests are
  // recorded.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<RecordedRequest> requests(std::string_view path) const {
    std::vector<RecordedRequest> matching;
    // The lock is taken inside requests(); holding it here as well would deadlock, as the mutex is
    // not recursive.
    for (auto& request : requests())
      if (request.path == path) matching.push_back(std::move(request));
    return matching;
  }
  // The most requests that were being answered at the same moment.
  int maxConcurrent() const { return maxConcurrent_.load(); }

 private:
  // For ten bytes of content, "bytes=2-5" gives four bytes and "bytes 2-5/10", "bytes=4-" gives 4
  // to 9, "bytes=-3" gives 7 to 9, and "bytes=2-99" is cut to 2 to 9.
  static MockResponse rangeAnswer(const std::string& content, const std::optional<std::string>& range) {
    if (!range) return MockResponse::text(200, content);
    // The min keeps substr from throwing on a header shorter than the prefix; the prefix itself is
    // checked inside the try.
    const std::string_view byteRange = std::string_view(*range).substr(std::min<std::size_t>(6, range->size()));
    const auto dash = byteRange.find('-');
    const std::size_t size = content.size();
    std::size_t first = 0, last = size == 0 ? 0 : size - 1;
    try {
      // Thrown to share the catch below with std::stoul, which throws on text that is no number.
      if (!range->starts_with("bytes=") || dash == std::string_view::npos) throw 0;
      const std::string from(byteRange.substr(0, dash)), to(byteRange.substr(dash + 1));
      if (from.empty()) {
        first = size - std::min<std::size_t>(size, std::stoul(to));
      } else {
        first = std::stoul(from);
        if (!to.empty()) last = std::min<std::size_t>(last, std::stoul(to));
      }
    } catch (...) {
      return MockResponse::text(416, "");
    }
    // Empty content always ends here, as does "bytes=-0", where first equals size.
    if (first >= size || first > last) return {416, {{"Content-Range", "bytes */" + std::to_string(size)}}, {}};
    return {
        206,
        {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size)}},
        content.substr(first, last - first + 1)};
  }

  void acceptLoop() {
    while (!stop_.stop_requested()) {
      pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // A wake-up by the eventfd alone goes back to the loop condition, which then sees the stop.
      if (::poll(watched, 2, -1) <= 0 || !(watched[0].revents & POLLIN)) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      // The new thread owns the socket and closes it when serving ends. Its entry stays in the
      // vector until the destructor joins it.
      connections_.emplace_back([this, fd] {
        serveConnection(fd);
        ::close(fd);
      });
    }
  }

  // Reads into `buffer` until it holds `size` bytes or `marker`; false at the end.
  bool readMore(int fd, std::string& buffer) {
    // Each call appends one chunk at most, so callers loop until they have enough. Watching the
    // eventfd too lets an idle kept-alive connection end at shutdown.
    pollfd watched[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(watched, 2, -1) <= 0 || stop_.stop_requested()) return false;
    char chunk[8192];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  void serveConnection(int fd) {
    // Lives across requests: bytes read beyond one request are the start of the next and must not
    // be dropped.
    std::string buffer;
    for (;;) {
      std::size_t headEnd;
      while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(fd, buffer)) return;
      RecordedRequest request = parseHead(buffer.substr(0, headEnd));
      buffer.erase(0, headEnd + 4);
      const std::size_t length = std::stoul(request.header("Content-Length").value_or("0"));
      while (buffer.size() < length)
        if (!readMore(fd, buffer)) return;
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);

      // Counts from the complete request to the end of its answer, so delays, stalls and trickles
      // are included.
      const int now = ++concurrent_;
      // A failed exchange reloads `seen`, so the loop ends once this thread has raised the maximum
      // or another has set one at least as high.
      for (int seen = maxConcurrent_.load(); now > seen && !maxConcurrent_.compare_exchange_weak(seen, now);) {
      }
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the answer goes out and whether or not a route matches, so a client
        // holding a response can rely on its request being listed.
        requests_.push_back(request);
        auto it = routes_.find({request.method, request.path});
        if (it != routes_.end()) handler = it->second;
      }
      // Called on a copy outside the lock, so a handler may block or call back into the server
      // without holding up other connections.
      const MockResponse response = handler ? handler(request) : MockResponse::text(404, "");
      const bool keepOpen = answer(fd, request, response);
      --concurrent_;
      if (!keepOpen || request.header("Connection") == "close") return;
    }
  }

  static RecordedRequest parseHead(const std::string& head) {
    RecordedRequest request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const auto space = first.find(' ');
    request.method = first.substr(0, space);
    // In "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so six characters from 4 give "/a?x=1",
    // and the path becomes "/a".
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    // The head comes without its closing blank line, so the last header has no line end and
    // finishes the loop after being stored.
    while (lineEnd != std::string::npos) {
      const std::size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      // Leading spaces are dropped and an empty value is stored as "". A repeated header keeps its
      // last value.
      request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos
                                              ? line.size()
                                              : line.find_first_not_of(' ', colon + 1));
    }
    return request;
  }

  bool waitUnlessStopped(std::chrono::milliseconds duration) {
    std::unique_lock lock(delayMutex_);
    // True when the full duration passed, false on a stop. Waiting releases the mutex, so delays
    // on several connections run side by side.
    return !delayEnded_.wait_for(lock, duration, [&] { return stop_.stop_requested(); });
  }

  // Sends the answer; false when the connection must close.
  bool answer(int fd, const RecordedRequest& request, const MockResponse& response) {
    if (response.delay.count() > 0 && !waitUnlessStopped(response.delay)) return false;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Mock\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // Taken from the full body even for HEAD or cutShort: a ten-byte body cut short announces 10
    // and sends 5.
    if (!response.unannounced) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "\r\n";
    std::string body = request.method == "HEAD" ? std::string() : response.body;
    if (response.cutShort) body.resize(body.size() / 2);
    const bool whole = !response.stall && response.trickle.count() == 0;
    const std::string bytes = head + (whole ? body : std::string());
    if (!sendAll(fd, bytes)) return false;
    if (response.stall) {
      waitUnlessStopped(std::chrono::hours(1));
      return false;
    }
    if (response.trickle.count() > 0) {
      for (const char byte : body)
        if (!waitUnlessStopped(response.trickle) || !sendAll(fd, std::string(1, byte))) return false;
    }
    // In both cases the client learns that the body is over only from the close.
    return !response.cutShort && !response.unannounced;
  }

  static bool sendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would by default
      // end the test process. A partial send continues from `sent`.
      const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) return false;
      sent += static_cast<std::size_t>(count);
    }
    return true;
  }

  int listener_ = -1;
  // Written once by the destructor and never read, so it stays readable and wakes every thread
  // that polls it.
  int wake_ = -1;
  std::uint16_t port_ = 0;
  std::stop_source stop_;
  // Guards no data; it only pairs with delayEnded_.
  std::mutex delayMutex_;
  std::condition_variable delayEnded_;
  // Guards routes_, requests_ and connections_.
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<RecordedRequest> requests_;
  std::atomic<int> concurrent_{0};
  std::atomic<int> maxConcurrent_{0};
  std::vector<std::jthread> connections_;
  std::jthread acceptor_;
};

}  // namespace pelvaro::testing
