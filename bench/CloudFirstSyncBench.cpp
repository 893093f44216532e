// The memory of the first sync of a large cloud folder in the application's
// own model: the real Library (its accounts signed in from their stored
// sign-ins, its cloud sources, sync engine, index and every feature model)
// syncs 200,000 photos (every tenth a copy of the one before) in 100 folders
// from a mock Dropbox, Google Drive or OneDrive on this machine, each in a
// child process of its own, into a fresh index. The model's main thread runs
// here, its timers on the real clock. The run ends once the listing is in,
// the duplicates are found and the timeline shows every photo; the engine has
// then turned to the thumbnails, which the mocks do not serve. It prints the
// peak resident memory of the whole process (peak_mb) and the seconds until
// then. The Endless runs start from a stored cursor of a service whose
// listing of changes never ends (a new cursor and 200 new photos on every
// page) and follow it for PELVARO_ENDLESS_PAGES pages (2,000 unless set).
//   build/bench/bench/CloudFirstSyncBench --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "CloudMockServices.h"
#include "Connectors/OneDriveConnector.h"
#include "LibraryEnvironment.h"
#include "ManualScheduler.h"
#include "MemorySecrets.h"
#include "Pelvaro/Model/Library.h"
#include "Pelvaro/Model/SourceSyncs.h"
#include "Pelvaro/Model/TimelineModel.h"
#include "Platform/SettingsStore.h"
#include "TemporaryDirectory.h"

namespace pelvaro::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The sign-ins a previous run left.
std::shared_ptr<SecretStore> storedSignIns() {
  return std::make_shared<testing::MemorySecrets>(
      std::map<std::string, std::string>{{"dropbox", R"({"refreshToken":"dbx-refresh"})"},
                                         {"google", R"({"refreshToken":"g-1"})"},
                                         {"microsoft", R"({"refreshToken":"m-1"})"}});
}

// What the account and the chosen folder ask of each service besides the listing.
void serveDropboxAccount(MockHttpServer& server) {
  server.route("POST", "/oauth2/token", MockResponse::json(200, R"({"access_token":"a","expires_in":14400})"));
  server.route("POST", "/2/users/get_current_account", MockResponse::json(200, R"({"name":{"display_name":"Anna"}})"));
  server.route("POST", "/2/files/get_metadata",
               MockResponse::json(200, R"({".tag":"folder","name":"Fotos","path_display":"/Fotos",)"
                                       R"("path_lower":"/fotos","id":"id:fotos"})"));
  server.route("POST", "/2/files/list_folder/longpoll", MockResponse{.delay = std::chrono::hours(1)});
}

void serveGoogleAccount(MockHttpServer& server) {
  server.route("POST", "/google/token", MockResponse::json(200, R"({"access_token":"a","expires_in":3600})"));
  server.route("GET", "/drive/v3/about", MockResponse::json(200, R"({"user":{"displayName":"Anna"}})"));
}

void serveMicrosoftAccount(MockHttpServer& server) {
  server.route("POST", "/microsoft/token", MockResponse::json(200, R"({"access_token":"a","expires_in":3600})"));
  server.route("GET", "/v1.0/me/drive", MockResponse::json(200, R"({"owner":{"user":{"displayName":"Anna"}}})"));
  server.route("GET", "/v1.0/me/drive/root",
               MockResponse::json(200, R"({"id":"R","name":"root","folder":{"childCount":100},"root":{}})"));
}

struct Run {
  double peakMB = 0;
  double seconds = 0;
};

// Runs the model's main thread, its timers on the real clock, until `done`
// holds; the peak of the whole process since the model was made.
template <class Done>
Run syncOnce(SourceKind kind, const ServerProcess& server, const std::optional<std::string>& cursor, Done done) {
  testing::TemporaryDirectory folder;
  {
    AssetIndex index(PelvaroDatabase::openAt(folder / "Index.sqlite"));
    const auto source = kind == SourceKind::dropbox ? index.addSource(kind, "Anna", "/Fotos", "id:fotos")
                                                    : index.addSource(kind, "Anna", "Meine Ablage", "root");
    if (cursor)
      index.database().write([&](Connection& c) {
        c.execute("UPDATE sources SET syncCursor = ? WHERE id = ?", {*cursor, *source.id});
      });
  }
  testing::QueueExecutor executor;
  testing::ManualScheduler scheduler;
  MemorySettingsStore settings;
  auto env = testing::libraryEnvironment(executor, scheduler, settings, folder.path());
  env.observationSpacing = std::chrono::milliseconds(500);
  env.configuration = Configuration(
      Json{{"DropboxClientID", "dbx-key"}, {"GoogleClientID", "google-id"}, {"MicrosoftClientID", "microsoft-id"}});
  const auto origin = server.origin();
  auto& accounts = env.accounts;
  accounts.secrets = storedSignIns();
  accounts.openURL = [](const std::string&) {};
  accounts.dropbox = DropboxEndpoints{origin, origin, origin, origin};
  accounts.googleDrive = GoogleDriveEndpoints{origin + "/drive/v3/", {origin}};
  accounts.graphOrigin = origin;
  accounts.provider = [origin](SourceKind provided, const Configuration& configuration) {
    auto provider = provided == SourceKind::googleDrive ? OAuthProvider::google(configuration)
                                                        : OAuthProvider::microsoft(configuration);
    if (provider)
      provider->tokenURL = origin + (provided == SourceKind::googleDrive ? "/google/token" : "/microsoft/token");
    return provider;
  };

  Run run;
  resetPeak();
  const auto started = Clock::now();
  {
    Library library(std::move(env));
    library.start();
    auto last = Clock::now();
    const auto deadline = started + std::chrono::minutes(30);
    while (!done(library)) {
      if (Clock::now() > deadline) throw std::runtime_error("the sync did not get there in 30 minutes");
      executor.runUntil([] { return false; }, std::chrono::milliseconds(50));
      const auto now = Clock::now();
      scheduler.advance(std::chrono::duration_cast<Scheduler::Duration>(now - last));
      last = now;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run.peakMB = memoryMB("VmHWM");
  }
  return run;
}

// The first sync has listed every photo and turned to the thumbnails, and the
// timeline shows them all.
bool listedWhole(Library& library) {
  for (const auto& [source, progress] : library.syncs().progressBySource())
    if (progress.phase == SyncEngine::Phase::thumbnails || progress.phase == SyncEngine::Phase::idle)
      return library.timeline().photoCount() == kPhotos;
  return false;
}

void measure(benchmark::State& state, SourceKind kind, void (*serve)(MockHttpServer&)) {
  const ServerProcess server(serve);
  Run run;
  for (auto _ : state) run = syncOnce(kind, server, std::nullopt, listedWhole);
  state.counters["peak_mb"] = run.peakMB;
  state.counters["listed_s"] = run.seconds;
}

// A listing of changes that never ends, followed for PELVARO_ENDLESS_PAGES
// pages of 200 new photos (2,000 unless set).
void measureEndless(benchmark::State& state, SourceKind kind, void (*serve)(MockHttpServer&),
                    const std::function<std::string(const ServerProcess&)>& cursor) {
  const char* pages = std::getenv("PELVARO_ENDLESS_PAGES");
  const std::int64_t photos = std::int64_t{pages ? std::stoi(pages) : 2000} * kEndlessPage;
  const ServerProcess server(serve);
  Run run;
  for (auto _ : state)
    run = syncOnce(kind, server, cursor(server), [photos](Library& library) {
      for (const auto& [source, progress] : library.syncs().progressBySource())
        if (progress.discovered >= photos) return true;
      return false;
    });
  state.counters["peak_mb"] = run.peakMB;
  state.counters["photos"] = static_cast<double>(photos);
}

template <void (*Serve)(MockHttpServer&), void (*Account)(MockHttpServer&)>
void withAccount(MockHttpServer& server) {
  Serve(server);
  Account(server);
}

void Dropbox(benchmark::State& state) {
  measure(state, SourceKind::dropbox, withAccount<serveDropbox, serveDropboxAccount>);
}
void GoogleDrive(benchmark::State& state) {
  measure(state, SourceKind::googleDrive, withAccount<serveGoogleDrive, serveGoogleAccount>);
}
void OneDrive(benchmark::State& state) {
  measure(state, SourceKind::oneDrive, withAccount<serveOneDrive, serveMicrosoftAccount>);
}
void EndlessDropbox(benchmark::State& state) {
  measureEndless(state, SourceKind::dropbox, withAccount<serveEndlessDropbox, serveDropboxAccount>,
                 [](const ServerProcess&) { return std::string("e0"); });
}
void EndlessGoogleDrive(benchmark::State& state) {
  measureEndless(state, SourceKind::googleDrive, withAccount<serveEndlessGoogleDrive, serveGoogleAccount>,
                 [](const ServerProcess&) { return std::string("gd1:e0"); });
}
void EndlessOneDrive(benchmark::State& state) {
  measureEndless(state, SourceKind::oneDrive, withAccount<serveEndlessOneDrive, serveMicrosoftAccount>,
                 [](const ServerProcess& server) {
                   return OneDriveConnector::makeCursor(now(), server.url("/v1.0/me/drive/root/delta?token=e0"));
                 });
}

BENCHMARK(Dropbox)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(GoogleDrive)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(OneDrive)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(EndlessDropbox)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(EndlessGoogleDrive)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(EndlessOneDrive)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace pelvaro::bench
