#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace pelvaro {

// The failures every connector recognises. The app model words each case per
// source kind; only `transport` carries a sentence of its own for the user.
class ConnectorError : public std::runtime_error {
 public:
  enum class Kind { notFound, rateLimited, transport, notAuthorized, unsupportedFormat, notDownloaded };

  // The photo (its remote id) or the source's root folder (its path) is gone.
  static ConnectorError notFound(std::string remoteID);
  // The service refuses for now; `retryAfter` seconds from its answer.
  static ConnectorError rateLimited(std::optional<double> retryAfter);
  // Any other failure, with a readable German sentence.
  static ConnectorError transport(std::string text);
  static ConnectorError notAuthorized();
  // The file cannot be decoded into an image, or there is no file to deliver.
  static ConnectorError unsupportedFormat();
  // The photo lies only in the cloud and may not be downloaded for this request.
  static ConnectorError notDownloaded();

  Kind kind() const { return kind_; }
  // notFound: the id or path; transport: the sentence; otherwise empty.
  const std::string& text() const { return text_; }
  std::optional<double> retryAfter() const { return retryAfter_; }

  friend bool operator==(const ConnectorError& a, const ConnectorError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.retryAfter_ == b.retryAfter_;
  }

 private:
  ConnectorError(Kind kind, std::string text, std::optional<double> retryAfter);

  Kind kind_;
  std::string text_;
  std::optional<double> retryAfter_;
};

}  // namespace pelvaro
