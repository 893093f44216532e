// Grid thumbnails (256 px) of camera-like 12-megapixel colour JPEGs through the
// local-folder connector, against the floor in the same run: libjpeg-turbo
// decoding the same files, already in memory, at the smallest DCT scale that
// covers 256 pixels. One image per thread, on one core and on all cores.

#include <thread>

#include "BenchSupport.h"
#include "Connectors/LocalFolderConnector.h"
#include "ImageFixtures.h"
#include "Platform/ImageLibraries.h"
#include "ThumbnailFloor.h"

namespace pelvaro::bench {
namespace {

constexpr int kImages = 8;
constexpr int kWidth = 4000, kHeight = 3000;

std::filesystem::path gFolder;
std::vector<std::vector<std::uint8_t>> gImages;

std::string imageName(int index) { return "IMG_" + std::to_string(index) + ".jpg"; }

void writeImages(const std::filesystem::path& folder) {
  imagelibraries::prepare();
  for (int i = 0; i < kImages; ++i) {
    gImages.push_back(cameraLikeJPEG(kWidth, kHeight, i));
    testing::writeFile(folder / imageName(i), gImages.back());
  }
}

void BM_ConnectorThumbnail(benchmark::State& state) {
  const LocalFolderConnector connector(gFolder);
  int index = static_cast<int>(state.thread_index());
  for (auto _ : state) {
    benchmark::DoNotOptimize(connector.thumbnail(imageName(index % kImages), ThumbnailSize::grid, {}));
    index += static_cast<int>(state.threads());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FloorDecode(benchmark::State& state) {
  JpegDecodeFloor floor;
  int index = static_cast<int>(state.thread_index());
  for (auto _ : state) {
    floor.decode(gImages[static_cast<std::size_t>(index % kImages)], pixelSize(ThumbnailSize::grid));
    index += static_cast<int>(state.threads());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace
}  // namespace pelvaro::bench

int main(int argc, char** argv) {
  using namespace pelvaro::bench;
  return runComparison(
      argc, argv,
      [](const std::filesystem::path& folder) {
        gFolder = folder;
        writeImages(folder);
      },
      [] {
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        for (int threads : {1, cores}) {
          benchmark::RegisterBenchmark("Thumbnail/connector", BM_ConnectorThumbnail)->Threads(threads)->UseRealTime();
          benchmark::RegisterBenchmark("Thumbnail/floor", BM_FloorDecode)->Threads(threads)->UseRealTime();
        }
      },
      "Thumbnail/connector", "Thumbnail/floor");
}
