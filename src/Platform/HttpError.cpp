/*
 * Sorts the result code of a libcurl transfer into the program's own HttpError codes. Several
 * libcurl results share one code, such as the four for a connection that broke off, and a result
 * without a case of its own, CURLE_OK included, becomes `other`.
 */
#include "Platform/HttpError.h"

#include <curl/curl.h>

namespace pelvaro {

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

}  // namespace pelvaro
