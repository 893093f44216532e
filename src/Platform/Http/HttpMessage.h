#pragma once

#include <chrono>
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

struct HttpRequest {
  std::string url{};
  std::string method = "GET";
  HttpHeaders headers{};
  std::string body{};
  // The longest time without any traffic in either direction, from the start
  // of the connection to the last byte of the answer.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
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
