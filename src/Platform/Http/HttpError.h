#pragma once

#include <stdexcept>
#include <string>

namespace pelvaro {

// A failure of an HTTP request below the level of an HTTP status: the network,
// the name lookup, the connection, a time-out. `Code` names the kinds the
// application tells apart; the codes that only mean "offline" decide whether a
// failed sync is worth an alert. Messages never name the URL, since URLs may
// carry tokens.
class HttpError : public std::runtime_error {
 public:
  enum class Code {
    notConnectedToInternet,
    networkConnectionLost,
    // The server stayed silent for the request's time-out.
    timedOut,
    // The answer came, but too slowly: the call's deadline passed, or the
    // transfer fell below its minimum speed. Not an offline failure.
    tooSlow,
    cannotFindHost,
    cannotConnectToHost,
    dataNotAllowed,
    badServerResponse,
    // The answer is larger than the call accepts.
    responseTooLarge,
    cancelled,
    other,
  };

  HttpError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
  explicit HttpError(Code code);
  Code code() const { return code_; }

  // The kind of a libcurl result code (CURLcode).
  static Code codeForCurlResult(int curlCode);
  // The error for a failed libcurl transfer, with a German message.
  static HttpError fromCurlResult(int curlCode);

 private:
  Code code_;
};

}  // namespace pelvaro
