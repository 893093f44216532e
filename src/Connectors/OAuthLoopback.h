#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Platform/Http/LoopbackListener.h"
#include "Platform/Http/Url.h"

namespace pelvaro {

// Catches the browser's redirect at the end of a sign-in: a one-shot HTTP
// listener on the loopback interface that answers the GET of the expected path
// with a small page and hands back the request's path and query. Every other
// request gets "404 Not Found" and listening goes on. There is no time-out: it
// waits until the redirect arrives or the caller stops it.
namespace OAuthLoopback {

// Starts listening on `port` (so that the browser can be opened afterwards).
// Throws LoopbackError when the port cannot be used.
std::unique_ptr<LoopbackListener> listen(std::uint16_t port);

// Serves until a GET for `path` (compared with the decoded path, exactly)
// arrives, answers it with `page` (UTF-8 HTML) and returns its target. Throws
// CancellationError when `stop` is requested first, LoopbackError when the
// listener fails.
RequestTarget receive(LoopbackListener& listener, std::string_view path, std::string_view page, std::stop_token stop);

// listen() and receive() in one.
RequestTarget receive(std::uint16_t port, std::string_view path, std::string_view page, std::stop_token stop);

// The target of a request whose first non-empty line is "GET /…"; nothing for
// any other method (also "get"), a target not starting with "/", or one that
// does not parse.
std::optional<RequestTarget> parseRequest(std::string_view text);

// The whole answer: status line, content type, length in bytes, "Connection:
// close", the page.
std::string response(std::string_view status, std::string_view page);

}  // namespace OAuthLoopback
}  // namespace pelvaro
