#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

#include "Platform/Http/HttpMessage.h"

namespace pelvaro {

// An answer whose body was written to a file instead of memory. The file
// belongs to the caller, who moves it away or deletes it.
struct HttpDownload {
  HttpResponse response;  // body empty
  std::filesystem::path file;
};

// The one HTTP client of the application, over libcurl. Calls block the calling
// (worker) thread and may come from many threads at once; one client shares
// its connections, name lookups and TLS sessions between them and runs at most
// `maxRequestsPerHost` requests to one host at a time (later ones wait their
// turn). Redirects follow `redirectedRequest` (RedirectPolicy.h), at most 10.
// No response cache, no cookies, no verbose output.
//
// A status code is never a failure: every answer is returned. Failures are
// `HttpError` (no connection, time-out, lost connection, …). A stop request
// ends the call at once, also while the server is silent, with
// `CancellationError`.
class HttpClient {
 public:
  struct Options {
    std::size_t maxRequestsPerHost = 6;
  };

  HttpClient();
  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Bytes of the answer's body received so far and the length the server
  // announced (0 when it announced none); told on the calling thread as data
  // arrives, for each answer of a redirect chain anew.
  using DownloadProgress = std::function<void(std::int64_t received, std::int64_t expected)>;

  HttpResponse send(const HttpRequest& request, std::stop_token stop);

  // The final answer's body goes into a new file (mode 0600) in `folder`; it is
  // removed again when the call fails.
  HttpDownload download(const HttpRequest& request, const std::filesystem::path& folder, std::stop_token stop,
                        const DownloadProgress& progress = {});

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace pelvaro
