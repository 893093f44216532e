// The memory a first sync of a large cloud folder takes while it is listed:
// 200,000 photos in 100 folders, served page by page by a mock Dropbox, Google
// Drive and OneDrive on this machine, listed by the real connector into an
// index file through the sync engine (the listing only; the engine is stopped
// when it turns to thumbnails). Each run is made twice in the same process:
//   - parts: as the application does, the connector hands the photos over in
//     parts while the pages arrive;
//   - whole: the bare baseline, the same listing held whole until its last page.
// It prints the peak resident memory of the whole process during each
// (peak_parts_mb, peak_whole_mb; the peak is reset before each, after the
// freed memory has been given back) and their ratio parts / whole.
//   build/bench/bench/CloudListingMemoryBench --benchmark_repetitions=3

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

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
                                                      {"id", "id:" + std::to_string(i)},
                                                      {"name", photoName(i)},
                                                      {"path_display", path},
                                                      {"path_lower", path},
                                                      {"rev", "r" + std::to_string(i)},
                                                      {"content_hash", std::string(64, 'a')},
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
  server.route("GET", "/drive/v3/files", [](const RecordedRequest& request) {
    auto query = queryOf(request);
    if (query["q"].starts_with("mimeType = ")) {
      Json folders = Json::array();
      for (int f = 0; f < kFolders; ++f)
        folders.push_back(
            {{"id", "f" + std::to_string(f)}, {"name", "Ordner " + std::to_string(f)}, {"parents", {"R"}}});
      return MockResponse::json(200, Json{{"files", folders}}.dump());
    }
    const int n = pageNumber(query["pageToken"], "p");
    Json page{{"files", photoPage(n * kPage, kPage, [](int i) {
                 return Json{
                     {"id", "g" + std::to_string(i)},
                     {"name", photoName(i)},
                     {"mimeType", "image/jpeg"},
                     {"parents", {folderOf(i)}},
                     {"md5Checksum", std::string(32, 'b')},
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
           return Json{{"id", "o" + std::to_string(i)},
                       {"name", photoName(i)},
                       {"file", {{"mimeType", "image/jpeg"}, {"hashes", {{"sha1Hash", std::string(40, 'c')}}}}},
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

// Lists the whole folder into a fresh index file; the peak memory in MB.
double listOnce(const SourceConnector& connector, SourceKind kind) {
  testing::TemporaryDirectory folder;
  double peak = 0;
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
            if (progress.phase != SyncEngine::Phase::listing) stop.request_stop();
          },
          stop.get_token());
    } catch (const CancellationError&) {
    }
    peak = memoryMB("VmHWM");
    if (index.assetCount(source) != kPhotos) throw std::runtime_error("listing incomplete");
  }
  return peak;
}

void measure(benchmark::State& state, const SourceConnector& connector) {
  double parts = 0, whole = 0;
  for (auto _ : state) {
    parts = listOnce(connector, connector.kind());
    whole = listOnce(WholeListing(connector), connector.kind());
  }
  state.counters["peak_parts_mb"] = parts;
  state.counters["peak_whole_mb"] = whole;
  state.counters["ratio"] = parts / whole;
}

void Dropbox(benchmark::State& state) {
  MockHttpServer server;
  serveDropbox(server);
  const auto origin = server.origin();
  const DropboxConnector connector(std::make_shared<testing::CountingTokens>(), "/Fotos",
                                   std::make_shared<HttpClient>(), DropboxEndpoints{origin, origin, origin, origin},
                                   "Europe/Berlin");
  measure(state, connector);
}

void GoogleDrive(benchmark::State& state) {
  MockHttpServer server;
  serveGoogleDrive(server);
  const GoogleDriveConnector connector(
      "root", std::make_shared<HttpClient>(), std::make_shared<GoogleDriveConnector::LinkCache>(),
      std::make_shared<testing::CountingTokens>(), GoogleDriveEndpoints{server.url("/drive/v3/"), {server.origin()}},
      "Europe/Berlin");
  measure(state, connector);
}

void OneDrive(benchmark::State& state) {
  MockHttpServer server;
  serveOneDrive(server);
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
