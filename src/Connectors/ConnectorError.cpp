/*
 * Turns a kind of failure and its data into one exception: the factories are the way in from
 * outside, each filling only the fields its kind uses, and the private constructor derives the
 * German what() text from them.
 */
#include "Connectors/ConnectorError.h"

namespace pelvaro {

namespace {

std::string messageFor(ConnectorError::Kind kind, const std::string& text) {
  // Only notFound and transport use `text`; the other kinds have a fixed sentence. There is no
  // default label, so compilers that check switches over enums can point out a kind added without
  // a message.
  switch (kind) {
    case ConnectorError::Kind::notFound:
      return "Nicht gefunden: " + text;
    case ConnectorError::Kind::rateLimited:
      return "Zu viele Anfragen, bitte später erneut versuchen.";
    case ConnectorError::Kind::transport:
      return text;
    case ConnectorError::Kind::notAuthorized:
      return "Keine Berechtigung für diese Quelle.";
    case ConnectorError::Kind::unsupportedFormat:
      return "Das Dateiformat wird nicht unterstützt.";
    case ConnectorError::Kind::notDownloaded:
      return "Das Foto liegt nur in der Cloud.";
  }
  return text;
}

}  // namespace

// The base class is initialised before the members, so messageFor reads `text` before it is moved
// into text_.
ConnectorError::ConnectorError(Kind kind, std::string text, std::optional<double> retryAfter)
    : std::runtime_error(messageFor(kind, text)), kind_(kind), text_(std::move(text)), retryAfter_(retryAfter) {}

ConnectorError ConnectorError::notFound(std::string remoteID) { return {Kind::notFound, std::move(remoteID), {}}; }
ConnectorError ConnectorError::rateLimited(std::optional<double> retryAfter) {
  return {Kind::rateLimited, {}, retryAfter};
}
ConnectorError ConnectorError::transport(std::string text) { return {Kind::transport, std::move(text), {}}; }
ConnectorError ConnectorError::notAuthorized() { return {Kind::notAuthorized, {}, {}}; }
ConnectorError ConnectorError::unsupportedFormat() { return {Kind::unsupportedFormat, {}, {}}; }
ConnectorError ConnectorError::notDownloaded() { return {Kind::notDownloaded, {}, {}}; }

}  // namespace pelvaro
