#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Connectors/AccessTokens.h"
#include "Connectors/DropboxConnector.h"
#include "CountingTokens.h"
#include "MockHttpServer.h"

namespace pelvaro::testing {

// The error of type `Error` that `call` throws; a test failure when it throws none.
template <class Error, class F>
Error errorOf(F&& call) {
  try {
    call();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "no such error";
  throw std::logic_error("no error");
}

// Every Dropbox host on the one mock server.
inline DropboxEndpoints mockEndpoints(const MockHttpServer& server) {
  return {server.origin(), server.origin(), server.origin(), server.origin()};
}

// Waits after rate limits and server errors are recorded in `waits` (when
// given, by the calling thread), not slept.
inline DropboxConnector mockConnector(const MockHttpServer& server, const std::string& root = "",
                                      std::shared_ptr<AccessTokens> tokens = std::make_shared<CountingTokens>(),
                                      std::vector<double>* waits = nullptr, CloudSupport::ListingLimits limits = {}) {
  return DropboxConnector(
      std::move(tokens), root, std::make_shared<HttpClient>(), mockEndpoints(server), "Europe/Berlin",
      [waits](std::stop_token stop, std::chrono::steady_clock::duration duration) {
        if (waits) waits->push_back(std::chrono::duration<double>(duration).count());
        return !stop.stop_requested();
      },
      std::move(limits));
}

// The "path" that a content request names in "Dropbox-API-Arg" (inside
// "resource" for thumbnails).
inline std::string contentPath(const RecordedRequest& request) {
  const auto argument = nlohmann::json::parse(request.header("Dropbox-API-Arg").value_or("{}"));
  return argument.contains("resource") ? argument["resource"]["path"].get<std::string>()
                                       : argument["path"].get<std::string>();
}

// Files of a mock Dropbox served by the content routes: downloads with byte
// ranges and "Dropbox-API-Result", and thumbnails. A path or id that is not
// there is refused as Dropbox does.
class MockDropboxFiles {
 public:
  struct File {
    std::string name;
    std::string content;
    std::string thumbnail;
  };

  explicit MockDropboxFiles(MockHttpServer& server) {
    server.route("POST", "/2/files/download", [this](const RecordedRequest& request) {
      const auto file = find(contentPath(request));
      if (!file) return notFound();
      const std::string result = nlohmann::json{
          {"name", file->name},
          {"size", file->content.size()},
          {"client_modified",
           "2024-07-14T16:05:33Z"}}.dump();
      MockResponse answer = MockResponse::text(200, file->content);
      if (const auto range = request.header("Range")) {
        const std::size_t last = std::stoul(range->substr(range->find('-') + 1));
        answer = {206, {}, file->content.substr(0, last + 1)};
      }
      answer.headers.emplace_back("Dropbox-API-Result", result);
      return answer;
    });
    server.route("POST", "/2/files/get_thumbnail_v2", [this](const RecordedRequest& request) {
      const auto file = find(contentPath(request));
      if (!file) return notFound();
      return MockResponse::text(200, file->thumbnail);
    });
  }

  void put(const std::string& pathOrID, File file) {
    std::lock_guard lock(mutex_);
    files_[pathOrID] = std::move(file);
  }

 private:
  static MockResponse notFound() {
    return MockResponse::json(409, R"({"error_summary":"path/not_found/..","error":{".tag":"path"}})");
  }
  std::optional<File> find(const std::string& pathOrID) {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(pathOrID);
    return found == files_.end() ? std::nullopt : std::optional(found->second);
  }

  std::mutex mutex_;
  std::map<std::string, File> files_;
};

}  // namespace pelvaro::testing
