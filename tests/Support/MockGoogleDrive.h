/*
 * Serves file, search and change requests from data the test arranges. A file is held twice: its
 * own route keeps a copy of metadata and content for requests by id, and a map keeps the JSON that
 * searches filter and page. The methods put and erase update both, so a file is changed through
 * them. Change pages have a second map, and one mutex guards both maps.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Connectors/GoogleDriveConnector.h"
#include "CountingTokens.h"
#include "MockHttpServer.h"
#include "Platform/Http/Url.h"

namespace pelvaro::testing {

// The query of a recorded request, decoded, by name.
inline std::map<std::string, std::string> queryOf(const RecordedRequest& request) {
  // A target that does not parse gives an empty map, and of a repeated name the last value stays.
  std::map<std::string, std::string> query;
  if (const auto target = parseRequestTarget(request.target))
    for (const auto& item : target->queryItems) query[item.name] = item.value.value_or("");
  return query;
}

// A Google Drive on the mock server under "/drive/v3/": files and folders by id
// (answered whatever fields are asked), searches over them (all folders, all
// other files, or the child folders of one folder) in pages of `pageSize`, the
// change feed by page token and the start token.
class MockGoogleDrive {
 public:
  static constexpr const char* folderType = "application/vnd.google-apps.folder";

  // Both handlers look into the maps at each request, so files and change pages set later are
  // answered too.
  MockGoogleDrive() {
    server.route("GET", "/drive/v3/files", [this](const RecordedRequest& request) { return search(request); });
    server.route("GET", "/drive/v3/changes", [this](const RecordedRequest& request) {
      std::lock_guard lock(mutex_);
      const auto page = changePages_.find(queryOf(request)["pageToken"]);
      return page == changePages_.end() ? MockResponse::json(404, R"({"error":{"code":404}})")
                                        : MockResponse::json(200, page->second.dump());
    });
    setStartToken("start-1");
  }

  std::string base() const { return server.url("/drive/v3/"); }
  GoogleDriveEndpoints endpoints() const { return {base(), {server.origin()}}; }

  // Adds or replaces a file; its "id" names it. With "alt=media" the file
  // answers `content` (honouring a "Range" of the form "bytes=0-N").
  void put(nlohmann::json file, std::string content = {}) {
    // The "id" must be present as a string, or this conversion throws.
    const std::string id = file["id"];
    server.route("GET", "/drive/v3/files/" + percentEncode(id),
                 [metadata = file.dump(), content = std::move(content)](const RecordedRequest& request) {
                   if (queryOf(request)["alt"] != "media") return MockResponse::json(200, metadata);
                   const auto range = request.header("Range");
                   if (!range) return MockResponse::text(200, content);
                   // Only the number after the dash counts: "bytes=0-99" gives the first 100
                   // bytes. Shorter content is sent whole, still as 206.
                   const std::size_t last = std::stoul(range->substr(range->find('-') + 1));
                   return MockResponse::text(206, content.substr(0, last + 1));
                 });
    // The route is set first, so that an id found by a search can already be fetched.
    std::lock_guard lock(mutex_);
    files_[id] = std::move(file);
  }
  void putFolder(const std::string& id, const std::string& name, const std::string& parent) {
    put({{"id", id}, {"name", name}, {"mimeType", folderType}, {"parents", {parent}}});
  }
  void erase(const std::string& id) {
    server.route("GET", "/drive/v3/files/" + percentEncode(id), MockResponse::json(404, R"({"error":{"code":404}})"));
    std::lock_guard lock(mutex_);
    files_.erase(id);
  }
  void setChangePage(const std::string& pageToken, nlohmann::json page) {
    std::lock_guard lock(mutex_);
    changePages_[pageToken] = std::move(page);
  }
  void setStartToken(const std::string& token) {
    server.route("GET", "/drive/v3/changes/startPageToken",
                 MockResponse::json(200, nlohmann::json{{"startPageToken", token}}.dump()));
  }

  MockHttpServer server;
  std::size_t pageSize = 1000;

 private:
  MockResponse search(const RecordedRequest& request) {
    auto query = queryOf(request);
    const std::string q = query["q"];
    std::vector<nlohmann::json> matching;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, file] : files_) {
        const bool isFolder = file.value("mimeType", "") == folderType;
        // Trashed files are left out of searches, but their own route still answers.
        if (file.value("trashed", false)) continue;
        if (q.find(" in parents") != std::string::npos) {
          const auto parents = file.value("parents", nlohmann::json::array());
          // The query must begin with the quoted id: in "'abc' in parents" the closing quote is at
          // 4, so three characters from 1 on give abc.
          const std::string parent = q.substr(1, q.find("' in parents") - 1);
          if (isFolder && std::find(parents.begin(), parents.end(), unescaped(parent)) != parents.end())
            matching.push_back(file);
        } else if (isFolder == (q.find("mimeType = '") != std::string::npos)) {
          // A query with "mimeType != '" lacks the text looked for and so gets the files that are
          // not folders.
          matching.push_back(file);
        }
      }
    }
    // The page token is the index of the next match: 5 matches with a pageSize of 2 give the
    // tokens "2" and "4", and none on the last page. The map's order by id keeps these indices
    // valid while the files stay the same.
    const std::size_t first = query.contains("pageToken") ? std::stoul(query["pageToken"]) : 0;
    nlohmann::json page{{"files", nlohmann::json::array()}};
    for (std::size_t i = first; i < matching.size() && i < first + pageSize; ++i) page["files"].push_back(matching[i]);
    if (first + pageSize < matching.size()) page["nextPageToken"] = std::to_string(first + pageSize);
    return MockResponse::json(200, page.dump());
  }

  static std::string unescaped(const std::string& text) {
    std::string plain;
    // A backslash yields the character after it, so O\'Neil becomes O'Neil; one at the very end is
    // kept.
    for (std::size_t i = 0; i < text.size(); ++i) plain += text[i] == '\\' && i + 1 < text.size() ? text[++i] : text[i];
    return plain;
  }

  std::mutex mutex_;
  std::map<std::string, nlohmann::json> files_;
  std::map<std::string, nlohmann::json> changePages_;
};

}  // namespace pelvaro::testing
