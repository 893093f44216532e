/*
 * Computes listing pages from photo numbers, registers them as handlers on a mock HTTP server and
 * runs that server in a forked child. The handlers keep no state between requests: the page number
 * is read back from the cursor or token the client sends, so listing again from the start yields
 * the same pages. A caller passes one of the serve functions to ServerProcess, whose constructor
 * returns once the routes are in place and the port is known, and then points a connector at its
 * origin or url. The memory helpers read and reset figures of the process that calls them, so they
 * belong in the parent.
 */
#pragma once

// Mock Dropbox, Google Drive and OneDrive that serve a folder of 200,000
// photos (every tenth a copy of the one before) in 100 folders page by page,
// or changes since a cursor that never end, each in a child process of its
// own; and the memory figures of this process.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "MockHttpServer.h"
#include "Platform/Http/Url.h"

namespace pelvaro::bench {

using testing::MockHttpServer;
using testing::MockResponse;
using testing::RecordedRequest;
using Json = nlohmann::json;

// With pages of 2,000 this makes 100 Dropbox pages, with pages of 1,000 it makes 200 for the other
// two services.
inline constexpr int kPhotos = 200'000;
inline constexpr int kFolders = 100;

// "VmHWM" or "VmRSS" of this process, in MB.
inline double memoryMB(const std::string& key) {
  // A line reads like "VmHWM:   123456 kB": std::stod skips the blanks and stops at the unit, and
  // dividing by 1024 gives 120.5625 MB.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  // A key that is not in the file gives 0 instead of an error.
  return 0;
}

// Gives freed memory back and starts a new peak at what is resident now.
inline void resetPeak() {
  ::malloc_trim(0);
  // Writing 5 sets VmHWM back to the current resident size. The trim has to come first, or heap
  // pages already freed but still resident would count towards the new peak. The temporary stream
  // is flushed and closed at the end of this statement.
  std::ofstream("/proc/self/clear_refs") << "5";
}

// `length` hex digits that stand for the number `i` alone.
inline std::string hashOf(int i, std::size_t length) {
  // Filled from the right, the rest stays '0': hashOf(300, 8) writes c, 2 and 1 and gives
  // "0000012c". Equal numbers give equal hashes, which is what makes two photos copies. Digits
  // beyond `length` would be dropped, so `length` must hold the largest photo number for the
  // results to stay distinct.
  std::string hash(length, '0');
  for (std::size_t place = length; i > 0 && place > 0; i /= 16) hash[--place] = "0123456789abcdef"[i % 16];
  return hash;
}

// Ids as long as the services' own: Dropbox "id:" and 22 characters, Google
// Drive 33, OneDrive 34.
inline std::string idOf(std::string_view prefix, int i, std::size_t length) {
  // `length` counts the prefix too, so idOf("id:", 300, 25) has 22 digits after "id:". It must not
  // be smaller than the prefix, as the unsigned subtraction would wrap around.
  return std::string(prefix) + hashOf(i, length - prefix.size());
}

// Every tenth photo is a copy of the one before it (the same content), which
// the duplicate detection after the listing marks.
inline int copyOf(int i) { return i % 10 == 9 ? i - 1 : i; }

// The offset keeps the names of the full listing equally long, from IMG_100000.jpg to
// IMG_299999.jpg. A copy still has its own name and id; it shares only the content hash.
inline std::string photoName(int i) { return "IMG_" + std::to_string(100000 + i) + ".jpg"; }
// Photos go round the folders in turn, so photo 1234 lies in "f34" and each folder gets 2,000
// photos of the full listing.
inline std::string folderOf(int i) { return "f" + std::to_string(i % kFolders); }

// The page of photos [first, first + size).
template <class Entry>
Json photoPage(int first, int size, Entry entry) {
  // Starting from an explicit array makes a page past the last photo serialize as [] and not as
  // null.
  Json page = Json::array();
  for (int i = first; i < std::min(kPhotos, first + size); ++i) page.push_back(entry(i));
  return page;
}

// "c3" with the prefix "c" gives 3. A token without the prefix, such as the empty one of a first
// request, means page 0.
inline int pageNumber(const std::string& token, const std::string& prefix) {
  return token.starts_with(prefix) ? std::stoi(token.substr(prefix.size())) : 0;
}

// The first call returns page 0 with the cursor "c1", and continuing with "c1" returns page 1.
// Page 99 is the last: 100 * 2000 is not below 200,000, so has_more is false there.
inline void serveDropbox(MockHttpServer& server) {
  constexpr int kPage = 2000;
  const auto page = [](int n) {
    const bool more = (n + 1) * kPage < kPhotos;
    return MockResponse::json(
        200, Json{{"entries", photoPage(n * kPage, kPage,
                                        [](int i) {
                                          const std::string path = "/Fotos/" + folderOf(i) + "/" + photoName(i);
                                          return Json{{".tag", "file"},
                                                      {"id", idOf("id:", i, 25)},
                                                      {"name", photoName(i)},
                                                      {"path_display", path},
                                                      {"path_lower", path},
                                                      {"rev", "r" + std::to_string(i)},
                                                      {"content_hash", hashOf(copyOf(i), 64)},
                                                      {"client_modified", "2020-01-01T00:00:00Z"}};
                                        })},
                  {"cursor", "c" + std::to_string(n + 1)},
                  {"has_more", more}}
                 .dump());
  };
  server.route("POST", "/2/files/list_folder", [page](const RecordedRequest&) { return page(0); });
  server.route("POST", "/2/files/list_folder/continue", [page](const RecordedRequest& request) {
    return page(pageNumber(Json::parse(request.body).at("cursor").get<std::string>(), "c"));
  });
}

// Parameters without a value become empty strings, and of a repeated name the last one counts. A
// target that cannot be parsed gives an empty map, which the handlers treat like a request for the
// first page.
inline std::map<std::string, std::string> queryOf(const RecordedRequest& request) {
  std::map<std::string, std::string> query;
  if (const auto target = parseRequestTarget(request.target))
    for (const auto& item : target->queryItems) query[item.name] = item.value.value_or("");
  return query;
}

inline void serveGoogleDrive(MockHttpServer& server) {
  constexpr int kPage = 1000;
  server.route("GET", "/drive/v3/changes/startPageToken", MockResponse::json(200, R"({"startPageToken":"s1"})"));
  server.route("GET", "/drive/v3/files/root",
               MockResponse::json(200, R"({"id":"R","name":"Meine Ablage",)"
                                       R"("mimeType":"application/vnd.google-apps.folder"})"));
  // The service's thumbnail links run to some 200 characters.
  const std::string linkBase = server.url("/drive-storage/") + std::string(130, 'T');
  // The link base is captured by copy, because the handler outlives this function's locals.
  server.route("GET", "/drive/v3/files", [linkBase](const RecordedRequest& request) {
    auto query = queryOf(request);
    // The same route answers two queries, told apart by the start of `q`. The folder query gets
    // all folders at once without a nextPageToken, so it is complete after one request; other
    // queries get photos.
    if (query["q"].starts_with("mimeType = ")) {
      Json folders = Json::array();
      for (int f = 0; f < kFolders; ++f)
        folders.push_back(
            {{"id", "f" + std::to_string(f)}, {"name", "Ordner " + std::to_string(f)}, {"parents", {"R"}}});
      return MockResponse::json(200, Json{{"files", folders}}.dump());
    }
    const int n = pageNumber(query["pageToken"], "p");
    Json page{{"files", photoPage(n * kPage, kPage, [&](int i) {
                 return Json{
                     {"id", idOf("1", i, 33)},
                     {"thumbnailLink", linkBase + hashOf(i, 8) + "=s220"},
                     {"name", photoName(i)},
                     {"mimeType", "image/jpeg"},
                     {"parents", {folderOf(i)}},
                     {"md5Checksum", hashOf(copyOf(i), 32)},
                     {"createdTime", "2020-01-01T00:00:00.000Z"},
                     {"modifiedTime", "2020-01-01T00:00:00.000Z"},
                     {"imageMediaMetadata", {{"width", 4000}, {"height", 3000}, {"time", "2020:01:01 10:00:00"}}}};
               })}};
    // The missing token is what ends the listing: page 199 leaves it out, as 200 * 1000 is not
    // below 200,000.
    if ((n + 1) * kPage < kPhotos) page["nextPageToken"] = "p" + std::to_string(n + 1);
    return MockResponse::json(200, page.dump());
  });
}

inline void serveOneDrive(MockHttpServer& server) {
  constexpr int kPage = 1000;
  const std::string delta = "/v1.0/me/drive/root/delta";
  // The server is captured by reference to build absolute links for each answer, so it must
  // outlive its handlers.
  server.route("GET", delta, [&server, delta](const RecordedRequest& request) {
    const int n = pageNumber(queryOf(request)["token"], "p");
    Json items = Json::array();
    // Only the first page carries the root and the folders, ahead of the photos that name them as
    // parents. It therefore holds 1 + 100 + 1,000 items.
    if (n == 0) {
      items.push_back(
          {{"id", "R"}, {"name", "root"}, {"folder", {{"childCount", kFolders}}}, {"root", Json::object()}});
      for (int f = 0; f < kFolders; ++f)
        items.push_back({{"id", "f" + std::to_string(f)},
                         {"name", "Ordner " + std::to_string(f)},
                         {"folder", {{"childCount", 1}}},
                         {"parentReference", {{"id", "R"}}}});
    }
    for (auto& photo : photoPage(n * kPage, kPage, [](int i) {
           return Json{{"id", idOf("01", i, 34)},
                       {"name", photoName(i)},
                       {"file", {{"mimeType", "image/jpeg"}, {"hashes", {{"sha1Hash", hashOf(copyOf(i), 40)}}}}},
                       {"image", {{"width", 4000}, {"height", 3000}}},
                       {"photo", {{"takenDateTime", "2020-01-01T10:00:00Z"}}},
                       {"parentReference", {{"id", folderOf(i)}}},
                       {"cTag", "ctag-" + std::to_string(i)},
                       {"lastModifiedDateTime", "2020-01-01T10:00:00Z"}};
         }))
      items.push_back(std::move(photo));
    Json page{{"value", items}};
    const bool more = (n + 1) * kPage < kPhotos;
    // Each page has exactly one of the two links: nextLink while photos remain, deltaLink on page
    // 199 to mark the end.
    page[more ? "@odata.nextLink" : "@odata.deltaLink"] =
        server.url(delta + "?token=" + (more ? "p" + std::to_string(n + 1) : std::string("end")));
    return MockResponse::json(200, page.dump());
  });
}

// The changes since the cursor "e0" of a listing that never ends: page n has
// the cursor "e<n+1>" and 200 new photos in the folders of the full listing.
inline constexpr int kEndlessPage = 200;

inline Json endlessDropboxPage(int n) {
  // Here photoPage only counts from 0 to 199, and the entry adds the page's offset. Passing the
  // real photo numbers would run into its cut at kPhotos and leave pages from 1000 on empty.
  return Json{{"entries", photoPage(0, kEndlessPage,
                                    [n](int i) {
                                      // Entry 7 of page 3 is photo 607, in folder "f7". Its hash
                                      // comes from its own number and not from copyOf, so these
                                      // listings contain no duplicates.
                                      const int photo = n * kEndlessPage + i;
                                      const std::string path = "/Fotos/" + folderOf(photo) + "/" + photoName(photo);
                                      return Json{{".tag", "file"},
                                                  {"id", idOf("id:", photo, 25)},
                                                  {"name", photoName(photo)},
                                                  {"path_display", path},
                                                  {"path_lower", path},
                                                  {"rev", "r" + std::to_string(photo)},
                                                  {"content_hash", hashOf(photo, 64)},
                                                  {"client_modified", "2020-01-01T00:00:00Z"}};
                                    })},
              {"cursor", "e" + std::to_string(n + 1)},
              {"has_more", true}};
}

// Only the continue route is needed, since the listing starts from a stored cursor and not from
// the beginning.
inline void serveEndlessDropbox(MockHttpServer& server) {
  server.route("POST", "/2/files/list_folder/continue", [](const RecordedRequest& request) {
    return MockResponse::json(
        200, endlessDropboxPage(pageNumber(Json::parse(request.body).at("cursor").get<std::string>(), "e")).dump());
  });
}

inline void serveEndlessGoogleDrive(MockHttpServer& server) {
  // The full service supplies the answers about the root and the folders; the endless changes are
  // added as one more route.
  serveGoogleDrive(server);
  server.route("GET", "/drive/v3/changes", [](const RecordedRequest& request) {
    const int n = pageNumber(queryOf(request)["pageToken"], "e");
    Json changes = Json::array();
    for (int i = 0; i < kEndlessPage; ++i) {
      const int photo = n * kEndlessPage + i;
      changes.push_back({{"fileId", idOf("1", photo, 33)},
                         {"file",
                          {{"id", idOf("1", photo, 33)},
                           {"name", photoName(photo)},
                           {"mimeType", "image/jpeg"},
                           {"parents", {"R"}},
                           {"md5Checksum", hashOf(photo, 32)},
                           {"createdTime", "2020-01-01T00:00:00.000Z"},
                           {"modifiedTime", "2020-01-01T00:00:00.000Z"}}}});
    }
    // There is always a nextPageToken, so the client alone decides when to stop.
    return MockResponse::json(200, Json{{"changes", changes}, {"nextPageToken", "e" + std::to_string(n + 1)}}.dump());
  });
}

inline void serveEndlessOneDrive(MockHttpServer& server) {
  const std::string delta = "/v1.0/me/drive/root/delta";
  // The delta pages below hold photos only, so the root they name as parent is described by this
  // route.
  server.route("GET", "/v1.0/me/drive/root",
               MockResponse::json(200, R"({"id":"R","name":"root","folder":{"childCount":1},"root":{}})"));
  server.route("GET", delta, [&server, delta](const RecordedRequest& request) {
    const int n = pageNumber(queryOf(request)["token"], "e");
    Json items = Json::array();
    for (int i = 0; i < kEndlessPage; ++i) {
      const int photo = n * kEndlessPage + i;
      items.push_back({{"id", idOf("01", photo, 34)},
                       {"name", photoName(photo)},
                       {"file", {{"mimeType", "image/jpeg"}, {"hashes", {{"sha1Hash", hashOf(photo, 40)}}}}},
                       {"parentReference", {{"id", "R"}}},
                       {"cTag", "ctag-" + std::to_string(photo)}});
    }
    // Each answer carries a nextLink and none a deltaLink: token=e0 leads to token=e1, and so on.
    return MockResponse::json(
        200,
        Json{{"value", items}, {"@odata.nextLink", server.url(delta + "?token=e" + std::to_string(n + 1))}}.dump());
  });
}

// A mock service in a child process of its own: its pages are made there and
// count in its memory, not in that of the process being measured. The child
// serves until this is destroyed.
class ServerProcess {
 public:
  explicit ServerProcess(const std::function<void(MockHttpServer&)>& serve) {
    // One pipe brings the port to the parent. Nothing is ever written to the other: its closing
    // tells the child to stop.
    int toParent[2], toChild[2];
    if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) throw std::runtime_error("no pipe");
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("no fork");
    if (child_ == 0) {
      ::close(toParent[0]);
      ::close(toChild[1]);
      {
        // The inner block destroys the server before _exit, which runs no destructors. _exit is
        // used so that the child does not run the exit handlers or flush the output buffers it
        // inherited from the benchmark.
        MockHttpServer server;
        serve(server);
        const std::uint16_t port = server.port();
        // Sent only after `serve` has registered the routes, so the parent cannot make a request
        // before they exist.
        if (::write(toParent[1], &port, sizeof port) != sizeof port) ::_exit(1);
        char byte;
        // Blocks until the parent closes its end, when read returns 0; an interrupted read is
        // tried again. The child had to close its own copy of the write end above, or this end of
        // file would never come.
        while (::read(toChild[0], &byte, 1) != 0 && errno == EINTR) {
        }
      }
      ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    release_ = toChild[1];
    // Waits for the child's port. If the child ends without sending it, read returns 0, which
    // works only because the parent has closed its own copy of the write end.
    const bool told = ::read(toParent[0], &port_, sizeof port_) == sizeof port_;
    ::close(toParent[0]);
    if (!told) throw std::runtime_error("the mock service did not start");
  }
  // The order matters: the child exits only once the pipe is closed, so waiting first would block
  // forever. The wait also keeps the child from staying behind as a zombie.
  ~ServerProcess() {
    ::close(release_);
    ::waitpid(child_, nullptr, 0);
  }
  // A copy would close the same descriptor and wait for the same child a second time.
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // `pathAndQuery` must begin with a slash, as it is appended directly to the port.
  std::string url(const std::string& pathAndQuery) const { return origin() + pathAndQuery; }

 private:
  pid_t child_ = -1;
  // The write end of the stop pipe, held open for as long as the child is to serve.
  int release_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace pelvaro::bench
