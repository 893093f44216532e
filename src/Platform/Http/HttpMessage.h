#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelvaro {

// Header fields by name; names compare without regard to case.
class HttpHeaders {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // Replaces every field of that name.
  void set(std::string name, std::string value);
  // Keeps earlier fields of that name (for received answers).
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  // The first field of that name.
  std::optional<std::string> get(std::string_view name) const;
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// What one call may take of memory and time, so that a hostile or broken
// server can hold neither for good. Each kind of call reads something of a
// known size; the presets below fit them.
struct HttpLimits {
  // The largest body of an answer; a larger one, announced or arriving, fails
  // the call as soon as it is seen (`HttpError::Code::responseTooLarge`).
  std::int64_t maxBodySize = 0;
  // The longest the whole call may take, redirects included (`tooSlow`);
  // zero: no limit.
  std::chrono::milliseconds deadline{0};
  // Once bytes move, fewer than `minimumSpeed` × `speedWindow` in any
  // `speedWindow` fail the call (`tooSlow`); zero: no floor. For downloads
  // whose length no deadline fits.
  std::int64_t minimumSpeed = 0;
  std::chrono::milliseconds speedWindow = std::chrono::seconds(30);

  // One JSON answer: a listing page, a place name, a service's reply.
  static HttpLimits jsonAnswer() { return {32 << 20, std::chrono::minutes(2)}; }
  // The answer of a sign-in service: a few tokens.
  static HttpLimits tokenAnswer() { return {64 << 10, std::chrono::minutes(1)}; }
  // A preview image made by a cloud service.
  static HttpLimits thumbnail() { return {16 << 20, std::chrono::minutes(1)}; }
  // One map tile.
  static HttpLimits tile() { return {4 << 20, std::chrono::seconds(20)}; }
  // A file streamed to disk (an original, a model, an update) of at most
  // `maxBodySize` bytes: no deadline, but at least 1 KiB a second.
  static HttpLimits fileDownload(std::int64_t maxBodySize = std::numeric_limits<std::int64_t>::max()) {
    return {maxBodySize, std::chrono::milliseconds(0), 1024};
  }
};

struct HttpRequest {
  std::string url{};
  std::string method = "GET";
  HttpHeaders headers{};
  std::string body{};
  // The longest time without any traffic in either direction, from the start
  // of the connection to the last byte of the answer.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  HttpLimits limits = HttpLimits::jsonAnswer();
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers{};
  std::string body{};
  // The URL that gave this answer, after any redirects.
  std::string url{};
};

// The seconds of "Retry-After" when it is a finite, non-negative decimal number
// as a whole; nothing when absent, empty, an HTTP date, or anything else.
std::optional<double> retryAfterSeconds(const HttpResponse& response);

}  // namespace pelvaro
