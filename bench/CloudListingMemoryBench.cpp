// The memory a first sync of a large cloud folder takes while it is listed:
// 200,000 photos (every tenth a copy of the one before) in 100 folders, served
// page by page by a mock Dropbox, Google Drive and OneDrive on this machine,
// listed by the real connector into an index file through the sync engine
// (the listing and the duplicate detection after it; the engine is stopped
// when it turns to thumbnails). The mock service runs in a child process, so
// that what is measured is what the application's process holds. Each run is
// made twice:
//   - parts: as the application does, the connector hands the photos over in
//     parts while the pages arrive;
//   - whole: the bare baseline, the same listing held whole until its last page.
// It prints the peak resident memory of the whole process during each
// (peak_parts_mb, peak_whole_mb; the peak is reset before each, after the
// freed memory has been given back), the peak up to the end of the listing
// alone (listing_parts_mb, listing_whole_mb) and the ratio parts / whole.
//   build/bench/bench/CloudListingMemoryBench --benchmark_repetitions=3

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Connectors/DropboxConnector.h"
#include "Connectors/GoogleDriveConnector.h"
#include "Connectors/OneDriveConnector.h"
#include "CountingTokens.h"
#include "MockHttpServer.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/Cancellation.h"
#include "Platform/Http/Url.h"
#include "SyncEngine/SyncEngine.h"
#include "TemporaryDirectory.h"

namespace pelvaro::bench {
namespace {

using testing::MockHttpServer;
using testing::MockResponse;
using testing::RecordedRequest;
using Json = nlohmann::json;

constexpr int kPhotos = 200'000;
constexpr int kFolders = 100;

// "VmHWM" or "VmRSS" of this process, in MB.
double memoryMB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return 0;
}

// Gives freed memory back and starts a new peak at what is resident now.
void resetPeak() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// `length` hex digits that stand for the number `i` alone.
std::string hashOf(int i, std::size_t length) {
  std::string hash(length, '0');
  for (std::size_t place = length; i > 0 && place > 0; i /= 16) hash[--place] = "0123456789abcdef"[i % 16];
  return hash;
}

// Ids as long as the services' own: Dropbox "id:" and 22 characters, Google
// Drive 33, OneDrive 34.
std::string idOf(std::string_view prefix, int i, std::size_t length) {
  return std::string(prefix) + hashOf(i, length - prefix.size());
}

// Every tenth photo is a copy of the one before it (the same content), which
// the duplicate detection after the listing marks.
int copyOf(int i) { return i % 10 == 9 ? i - 1 : i; }

std::string photoName(int i) { return "IMG_" + std::to_string(100000 + i) + ".jpg"; }
std::string folderOf(int i) { return "f" + std::to_string(i % kFolders); }

// The page of photos [first, first + size).
template <class Entry>
Json photoPage(int first, int size, Entry entry) {
  Json page = Json::array();
  for (int i = first; i < std::min(kPhotos, first + size); ++i) page.push_back(entry(i));
  return page;
}

int pageNumber(const std::string& token, const std::string& prefix) {
  return token.starts_with(prefix) ? std::stoi(token.substr(prefix.size())) : 0;
}

void serveDropbox(MockHttpServer& server) {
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

std::map<std::string, std::string> queryOf(const RecordedRequest& request) {
  std::map<std::string, std::string> query;
  if (const auto target = parseRequestTarget(request.target))
    for (const auto& item : target->queryItems) query[item.name] = item.value.value_or("");
  return query;
}

void serveGoogleDrive(MockHttpServer& server) {
  constexpr int kPage = 1000;
  server.route("GET", "/drive/v3/changes/startPageToken", MockResponse::json(200, R"({"startPageToken":"s1"})"));
  server.route("GET", "/drive/v3/files/root",
               MockResponse::json(200, R"({"id":"R","name":"Meine Ablage",)"
                                       R"("mimeType":"application/vnd.google-apps.folder"})"));
  // The service's thumbnail links run to some 200 characters.
  const std::string linkBase = server.url("/drive-storage/") + std::string(130, 'T');
  server.route("GET", "/drive/v3/files", [linkBase](const RecordedRequest& request) {
    auto query = queryOf(request);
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
    if ((n + 1) * kPage < kPhotos) page["nextPageToken"] = "p" + std::to_string(n + 1);
    return MockResponse::json(200, page.dump());
  });
}

void serveOneDrive(MockHttpServer& server) {
  constexpr int kPage = 1000;
  const std::string delta = "/v1.0/me/drive/root/delta";
  server.route("GET", delta, [&server, delta](const RecordedRequest& request) {
    const int n = pageNumber(queryOf(request)["token"], "p");
    Json items = Json::array();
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
    page[more ? "@odata.nextLink" : "@odata.deltaLink"] =
        server.url(delta + "?token=" + (more ? "p" + std::to_string(n + 1) : std::string("end")));
    return MockResponse::json(200, page.dump());
  });
}

// Hands on only `changes`: the listing is held whole until its last page.
class WholeListing final : public SourceConnector {
 public:
  explicit WholeListing(const SourceConnector& inner) : inner_(inner) {}
  SourceKind kind() const override { return inner_.kind(); }
  ChangeBatch changes(const std::optional<std::string>& cursor, std::stop_token stop) const override {
    return inner_.changes(cursor, stop);
  }
  std::vector<std::uint8_t> thumbnail(const std::string& id, ThumbnailSize size, std::stop_token stop) const override {
    return inner_.thumbnail(id, size, stop);
  }
  std::filesystem::path original(const std::string& id, std::stop_token stop) const override {
    return inner_.original(id, stop);
  }
  bool providesDetails() const override { return inner_.providesDetails(); }

 private:
  const SourceConnector& inner_;
};

// A mock service in a child process of its own: its pages are made there and
// count in its memory, not in that of the process being measured. The child
// serves until this is destroyed.
class ServerProcess {
 public:
  explicit ServerProcess(const std::function<void(MockHttpServer&)>& serve) {
    int toParent[2], toChild[2];
    if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) throw std::runtime_error("no pipe");
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("no fork");
    if (child_ == 0) {
      ::close(toParent[0]);
      ::close(toChild[1]);
      {
        MockHttpServer server;
        serve(server);
        const std::uint16_t port = server.port();
        if (::write(toParent[1], &port, sizeof port) != sizeof port) ::_exit(1);
        char byte;
        while (::read(toChild[0], &byte, 1) != 0 && errno == EINTR) {
        }
      }
      ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    release_ = toChild[1];
    const bool told = ::read(toParent[0], &port_, sizeof port_) == sizeof port_;
    ::close(toParent[0]);
    if (!told) throw std::runtime_error("the mock service did not start");
  }
  ~ServerProcess() {
    ::close(release_);
    ::waitpid(child_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& pathAndQuery) const { return origin() + pathAndQuery; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  std::uint16_t port_ = 0;
};

struct Peaks {
  double listing = 0;  // up to the end of the listing
  double sync = 0;     // with the duplicate detection after it
};

// Lists the whole folder into a fresh index file; the peaks in MB.
Peaks listOnce(const SourceConnector& connector, SourceKind kind) {
  testing::TemporaryDirectory folder;
  Peaks peaks;
  {
    AssetIndex index(PelvaroDatabase::openAt(folder / "Index.sqlite"));
    ThumbnailCache cache(folder / "Thumbnails");
    const auto source = *index.addSource(kind, "Wolke", "/Fotos", std::nullopt).id;
    SyncEngine engine(index, cache, 4, 48);
    std::stop_source stop;
    resetPeak();
    try {
      engine.sync(
          source, connector,
          [&](const SyncEngine::Progress& progress) {
            // The listing's last report comes once its last page is applied.
            if (progress.phase == SyncEngine::Phase::listing)
              peaks.listing = memoryMB("VmHWM");
            else
              stop.request_stop();
          },
          stop.get_token());
    } catch (const CancellationError&) {
    }
    peaks.sync = memoryMB("VmHWM");
    if (index.assetCount(source) != kPhotos) throw std::runtime_error("listing incomplete");
  }
  return peaks;
}

void measure(benchmark::State& state, const SourceConnector& connector) {
  Peaks parts, whole;
  for (auto _ : state) {
    parts = listOnce(connector, connector.kind());
    whole = listOnce(WholeListing(connector), connector.kind());
  }
  state.counters["peak_parts_mb"] = parts.sync;
  state.counters["peak_whole_mb"] = whole.sync;
  state.counters["listing_parts_mb"] = parts.listing;
  state.counters["listing_whole_mb"] = whole.listing;
  state.counters["ratio"] = parts.sync / whole.sync;
}

void Dropbox(benchmark::State& state) {
  const ServerProcess server(serveDropbox);
  const auto origin = server.origin();
  const DropboxConnector connector(std::make_shared<testing::CountingTokens>(), "/Fotos",
                                   std::make_shared<HttpClient>(), DropboxEndpoints{origin, origin, origin, origin},
                                   "Europe/Berlin");
  measure(state, connector);
}

void GoogleDrive(benchmark::State& state) {
  const ServerProcess server(serveGoogleDrive);
  const GoogleDriveConnector connector(
      "root", std::make_shared<HttpClient>(), std::make_shared<GoogleDriveConnector::LinkCache>(),
      std::make_shared<testing::CountingTokens>(), GoogleDriveEndpoints{server.url("/drive/v3/"), {server.origin()}},
      "Europe/Berlin");
  measure(state, connector);
}

void OneDrive(benchmark::State& state) {
  const ServerProcess server(serveOneDrive);
  const OneDriveConnector connector("root", {.client = std::make_shared<HttpClient>(),
                                             .tokens = std::make_shared<testing::CountingTokens>(),
                                             .graphOrigin = server.origin(),
                                             .timeZoneID = "Europe/Berlin"});
  measure(state, connector);
}

BENCHMARK(Dropbox)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(GoogleDrive)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(OneDrive)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace pelvaro::bench
