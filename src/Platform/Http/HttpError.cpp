#include "Platform/Http/HttpError.h"

#include <curl/curl.h>

namespace pelvaro {

namespace {

std::string messageFor(HttpError::Code code) {
  using Code = HttpError::Code;
  switch (code) {
    case Code::notConnectedToInternet:
      return "Keine Verbindung zum Internet.";
    case Code::networkConnectionLost:
      return "Die Verbindung zum Server wurde unterbrochen.";
    case Code::timedOut:
      return "Der Server antwortet nicht (Zeitüberschreitung).";
    case Code::tooSlow:
      return "Der Server antwortet zu langsam (Zeitüberschreitung).";
    case Code::cannotFindHost:
      return "Der Server wurde nicht gefunden.";
    case Code::cannotConnectToHost:
      return "Keine Verbindung zum Server möglich.";
    case Code::dataNotAllowed:
      return "Die Datenverbindung ist nicht erlaubt.";
    case Code::badServerResponse:
      return "Der Server hat unverständlich geantwortet.";
    case Code::responseTooLarge:
      return "Die Antwort des Servers ist zu groß.";
    case Code::cancelled:
      return "Die Anfrage wurde abgebrochen.";
    case Code::other:
      break;
  }
  return "Die Anfrage an den Server ist fehlgeschlagen.";
}

}  // namespace

HttpError::HttpError(Code code) : HttpError(code, messageFor(code)) {}

HttpError::Code HttpError::codeForCurlResult(int curlCode) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Code::notConnectedToInternet;
    case CURLE_COULDNT_RESOLVE_HOST:
      return Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return Code::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return Code::timedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return Code::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return Code::badServerResponse;
    case CURLE_ABORTED_BY_CALLBACK:
      return Code::cancelled;
    default:
      return Code::other;
  }
}

HttpError HttpError::fromCurlResult(int curlCode) {
  const Code code = codeForCurlResult(curlCode);
  if (code != Code::other) return HttpError(code);
  // curl's own error text may quote the URL; only the number is kept.
  return HttpError(code, messageFor(code) + " (curl " + std::to_string(curlCode) + ")");
}

}  // namespace pelvaro
