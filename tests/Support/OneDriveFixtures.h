#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Connectors/OneDriveConnector.h"
#include "CountingTokens.h"
#include "MockHttpServer.h"
#include "Platform/Cancellation.h"

namespace pelvaro::testing {

// Drive items as Microsoft Graph writes them, for pages of the mock server.
namespace onedrive {

inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

inline std::string rootItem(const std::string& id) {
  return R"({"id":)" + quoted(id) + R"(,"name":"root","folder":{"childCount":2},"root":{}})";
}

inline std::string folder(const std::string& id, const std::string& name, const std::string& parent) {
  return R"({"id":)" + quoted(id) + R"(,"name":)" + quoted(name) + R"(,"folder":{"childCount":1},)" +
         R"("parentReference":{"id":)" + quoted(parent) + "}}";
}

// A JPEG file; `extra` adds keys (beginning with a comma).
inline std::string photo(const std::string& id, const std::string& name, const std::string& parent,
                         const std::string& extra = "") {
  return R"({"id":)" + quoted(id) + R"(,"name":)" + quoted(name) + R"(,"file":{"mimeType":"image/jpeg"},)" +
         R"("parentReference":{"id":)" + quoted(parent) + R"(},"cTag":)" + quoted("c-" + id) + extra + "}";
}

inline std::string deleted(const std::string& id, bool isFolder = false) {
  return R"({"id":)" + quoted(id) + R"(,"deleted":{"state":"deleted"})" + (isFolder ? R"(,"folder":{})" : "") + "}";
}

// A page of items followed by "@odata.nextLink" or "@odata.deltaLink".
inline std::string page(const std::vector<std::string>& items, const std::string& linkKey = "",
                        const std::string& link = "") {
  std::string joined;
  for (const auto& item : items) joined += (joined.empty() ? "" : ",") + item;
  std::string body = R"({"value":[)" + joined + "]";
  if (!linkKey.empty()) body += ",\"@odata." + linkKey + "\":" + quoted(link);
  return body + "}";
}

}  // namespace onedrive

// A mock Microsoft Graph with connectors pointed at it. Waits after rate
// limits are recorded, not slept.
struct OneDriveService {
  MockHttpServer graph;
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
  std::shared_ptr<CountingTokens> tokens = std::make_shared<CountingTokens>();
  Date now = dateFromMilliseconds(1'700'000'000'000);
  std::vector<std::chrono::milliseconds> waits;  // written by the calling thread only

  OneDriveConnector connector(const std::string& rootID = "root") {
    return OneDriveConnector(rootID, {.client = client,
                                      .tokens = tokens,
                                      .graphOrigin = graph.origin(),
                                      .timeZoneID = "Europe/Berlin",
                                      .now = [this] { return now; },
                                      .wait =
                                          [this](std::chrono::milliseconds duration, std::stop_token stop) {
                                            waits.push_back(duration);
                                            throwIfCancelled(stop);
                                          }});
  }

  // A path below the drive, "/root/delta" → "/v1.0/me/drive/root/delta".
  static std::string drive(const std::string& path) { return "/v1.0/me/drive" + path; }
  void answer(const std::string& path, MockResponse response) { graph.route("GET", path, std::move(response)); }
  void answerJSON(const std::string& path, const std::string& body) { answer(path, MockResponse::json(200, body)); }
};
}  // namespace pelvaro::testing
