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
//
// The Endless runs list the changes since a stored cursor from a service that
// never ends its listing: every page has a new cursor and 200 new photos. The
// engine applies them in parts while the pages arrive until the page limit
// (PELVARO_ENDLESS_PAGES, 2,000 unless set; the application's own is 20,000)
// ends the listing with its alert. They print the peak of the whole process
// (peak_mb), the resident memory after a quarter and at the end of the pages
// (quarter_mb, end_mb) and the photos listed.
//   build/bench/bench/CloudListingMemoryBench --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "CloudMockServices.h"
#include "Connectors/DropboxConnector.h"
#include "Connectors/GoogleDriveConnector.h"
#include "Connectors/OneDriveConnector.h"
#include "CountingTokens.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/Cancellation.h"
#include "SyncEngine/SyncEngine.h"
#include "TemporaryDirectory.h"

namespace pelvaro::bench {
namespace {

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

int endlessPages() {
  const char* pages = std::getenv("PELVARO_ENDLESS_PAGES");
  return pages ? std::stoi(pages) : 2000;
}

CloudSupport::ListingLimits endlessLimits() {
  return {.maxPages = static_cast<std::size_t>(endlessPages()), .deadline = std::chrono::hours(6)};
}

// Lists from `cursor` until the page limit ends the listing.
void measureEndless(benchmark::State& state, const SourceConnector& connector, const std::string& cursor) {
  double peak = 0, quarter = 0, end = 0;
  std::int64_t listed = 0;
  for (auto _ : state) {
    testing::TemporaryDirectory folder;
    AssetIndex index(PelvaroDatabase::openAt(folder / "Index.sqlite"));
    ThumbnailCache cache(folder / "Thumbnails");
    const auto source = *index.addSource(connector.kind(), "Wolke", "/Fotos", std::nullopt).id;
    index.database().write([&](Connection& c) {
      c.execute("UPDATE sources SET syncCursor = ? WHERE id = ?", {cursor, source});
    });
    SyncEngine engine(index, cache, 4, 48);
    const std::int64_t quarterPhotos = static_cast<std::int64_t>(endlessPages()) * kEndlessPage / 4;
    resetPeak();
    bool ended = false;
    try {
      engine.sync(
          source, connector,
          [&](const SyncEngine::Progress& progress) {
            if (progress.phase == SyncEngine::Phase::listing && quarter == 0 && progress.discovered >= quarterPhotos)
              quarter = memoryMB("VmRSS");
          },
          {});
    } catch (const ConnectorError& error) {
      ended = error.text().ends_with("liefert eine Liste ohne Ende.");
    }
    end = memoryMB("VmRSS");
    peak = memoryMB("VmHWM");
    listed = index.assetCount(source);
    if (!ended) throw std::runtime_error("the listing did not end with the alert");
  }
  state.counters["peak_mb"] = peak;
  state.counters["quarter_mb"] = quarter;
  state.counters["end_mb"] = end;
  state.counters["photos"] = static_cast<double>(listed);
}

void EndlessDropbox(benchmark::State& state) {
  const ServerProcess server(serveEndlessDropbox);
  const auto origin = server.origin();
  const DropboxConnector connector(std::make_shared<testing::CountingTokens>(), "/Fotos",
                                   std::make_shared<HttpClient>(), DropboxEndpoints{origin, origin, origin, origin},
                                   "Europe/Berlin", waitFor, endlessLimits());
  measureEndless(state, connector, "e0");
}

void EndlessGoogleDrive(benchmark::State& state) {
  const ServerProcess server(serveEndlessGoogleDrive);
  const GoogleDriveConnector connector(
      "root", std::make_shared<HttpClient>(), std::make_shared<GoogleDriveConnector::LinkCache>(),
      std::make_shared<testing::CountingTokens>(), GoogleDriveEndpoints{server.url("/drive/v3/"), {server.origin()}},
      "Europe/Berlin", waitFor, endlessLimits());
  measureEndless(state, connector, "gd1:e0");
}

void EndlessOneDrive(benchmark::State& state) {
  const ServerProcess server(serveEndlessOneDrive);
  const OneDriveConnector connector("root", {.client = std::make_shared<HttpClient>(),
                                             .tokens = std::make_shared<testing::CountingTokens>(),
                                             .graphOrigin = server.origin(),
                                             .timeZoneID = "Europe/Berlin",
                                             .listingLimits = endlessLimits()});
  measureEndless(state, connector,
                 OneDriveConnector::makeCursor(now(), server.url("/v1.0/me/drive/root/delta?token=e0")));
}

BENCHMARK(Dropbox)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(GoogleDrive)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(OneDrive)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(EndlessDropbox)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(EndlessGoogleDrive)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(EndlessOneDrive)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace pelvaro::bench
