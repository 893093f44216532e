// A full snapshot listing of a folder tree of 100,000 files through the
// local-folder connector, against a plain recursive walk with stat of the same
// tree in the same run.

#include <ftw.h>
#include <sys/stat.h>

#include <fstream>

#include "BenchSupport.h"
#include "Connectors/LocalFolderConnector.h"

namespace pelvaro::bench {
namespace {

constexpr int kFolders = 100, kFilesPerFolder = 1000;

std::filesystem::path gFolder;

// Spreads the folders over ten parents by f / 10, so folder 57 becomes "Ordner 5/57". Each stream
// is a temporary that creates its file and closes it at once, leaving it empty: the listing has
// names and metadata to read but no content.
void makeTree(const std::filesystem::path& root) {
  for (int f = 0; f < kFolders; ++f) {
    const auto folder = root / ("Ordner " + std::to_string(f / 10)) / std::to_string(f);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) std::ofstream(folder / ("IMG_" + std::to_string(i) + ".jpg"));
  }
}

// The connector is built once, outside the timed loop; passing std::nullopt in every iteration
// asks for the whole tree again.
void BM_ConnectorListing(benchmark::State& state) {
  const LocalFolderConnector connector(gFolder);
  for (auto _ : state) {
    const ChangeBatch batch = connector.changes(std::nullopt, {});
    if (batch.changes.size() != kFolders * kFilesPerFolder) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(batch);
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

// Global because nftw takes a plain function pointer with no user data, so the callback cannot
// capture a local counter.
std::size_t gFilesSeen = 0;

void BM_FloorWalkWithStat(benchmark::State& state) {
  for (auto _ : state) {
    // Without this reset a second iteration would end at 200,000 and fail the check below.
    gFilesSeen = 0;
    ::nftw(
        gFolder.c_str(),
        [](const char*, const struct stat* info, int type, struct FTW*) {
          if (type == FTW_F && S_ISREG(info->st_mode)) ++gFilesSeen;
          return 0;
        },
        64, FTW_PHYS);
    // Also catches a walk that ended early, as nftw's return value is dropped.
    if (gFilesSeen != kFolders * kFilesPerFolder) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

}  // namespace
}  // namespace pelvaro::bench

int main(int argc, char** argv) {
  using namespace pelvaro::bench;
  return runComparison(
      argc, argv,
      [](const std::filesystem::path& folder) {
        gFolder = folder;
        makeTree(folder);
      },
      [] {
        benchmark::RegisterBenchmark("Listing/connector", BM_ConnectorListing)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Listing/floor", BM_FloorWalkWithStat)->Unit(benchmark::kMillisecond);
      },
      "Listing/connector", "Listing/floor");
}
