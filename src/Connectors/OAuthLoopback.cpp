/*
 * Turns the raw text of incoming requests into parsed targets and keeps serving until one of them
 * matches the expected path. receive() gives the listener a callback that passes each request
 * through parseRequest() and builds its answer with response(); the flag in the reply tells the
 * listener whether to end. Opening the port is a step of its own, so a caller can listen first and
 * open the browser afterwards. A std::system_error from the listener leaves as LoopbackError.
 */
#include "Connectors/OAuthLoopback.h"

#include <system_error>
#include <vector>

#include "Connectors/ServiceErrors.h"

namespace pelvaro::OAuthLoopback {

namespace {

// The length of the line break starting at `i`, 0 when there is none: LF, VT,
// FF, CR (CR LF counts as one), and NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR
// in UTF-8.
std::size_t lineBreakAt(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  const std::string_view rest = text.substr(i);
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

std::string_view firstNonEmptyLine(std::string_view text) {
  // `start` moves past each break that ends an empty line. For "\r\n\r\nGET / HTTP/1.1\r\n" it
  // goes 0, 2, 4, and the break at 18 yields the 14 characters between. Text made only of breaks
  // yields an empty view.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t length = lineBreakAt(text, i)) {
      if (i > start) return text.substr(start, i - start);
      i += length;
      start = i;
    } else {
      ++i;
    }
  }
  return text.substr(start);
}

}  // namespace

std::optional<RequestTarget> parseRequest(std::string_view text) {
  const std::string_view line = firstNonEmptyLine(text);
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < line.size();) {
    // Without a further space, find() gives npos and min() cuts it to the line's end. Runs of
    // spaces add no empty piece, so "GET  /cb" still has "/cb" at index 1.
    const std::size_t end = std::min(line.find(' ', i), line.size());
    if (end > i) pieces.push_back(line.substr(i, end - i));
    i = end + 1;
  }
  if (pieces.size() < 2 || pieces[0] != "GET" || !pieces[1].starts_with('/')) return std::nullopt;
  return parseRequestTarget(pieces[1]);
}

std::string response(std::string_view status, std::string_view page) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(page);
}

std::unique_ptr<LoopbackListener> listen(std::uint16_t port) {
  try {
    return std::make_unique<LoopbackListener>(port);
  } catch (const std::system_error& error) {
    throw LoopbackError(error.code().message());
  }
}

RequestTarget receive(LoopbackListener& listener, std::string_view path, std::string_view page, std::stop_token stop) {
  std::optional<RequestTarget> result;
  auto answer = [&](std::string_view request) -> LoopbackListener::Reply {
    auto target = parseRequest(request);
    if (!target || target->path != path) return {response("404 Not Found", ""), false};
    // The first match is kept, even if the callback runs again.
    if (!result) result = std::move(target);
    return {response("200 OK", page), true};
  };
  try {
    listener.serve(stop, answer);
  } catch (const std::system_error& error) {
    throw LoopbackError(error.code().message());
  }
  // Relies on serve() returning normally only after a reply flagged true, which is given only once
  // `result` is set.
  return std::move(*result);
}

RequestTarget receive(std::uint16_t port, std::string_view path, std::string_view page, std::stop_token stop) {
  const auto listener = listen(port);
  return receive(*listener, path, page, stop);
}

}  // namespace pelvaro::OAuthLoopback
