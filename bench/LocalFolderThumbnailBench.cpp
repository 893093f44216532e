// Grid thumbnails (256 px) of 12-megapixel JPEGs through the local-folder
// connector, against a floor in the same run: libjpeg-turbo decoding with DCT
// scaling, a resize and a JPEG encode of the same files. One image per thread,
// on one core and on all cores.

#include <turbojpeg.h>
#include <vips/vips8>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "BenchSupport.h"
#include "Connectors/LocalFolderConnector.h"
#include "Platform/ImageLibraries.h"

namespace pelvaro::bench {
namespace {

constexpr int kImages = 8;
constexpr int kWidth = 4000, kHeight = 3000;

std::filesystem::path gFolder;

std::string imageName(int index) { return "IMG_" + std::to_string(index) + ".jpg"; }

// Photo-like content: smooth shapes with some grain, saved at quality 90.
void writeImages(const std::filesystem::path& folder) {
  imagelibraries::prepare();
  for (int i = 0; i < kImages; ++i) {
    const vips::VImage noise = vips::VImage::gaussnoise(kWidth / 4, kHeight / 4,
                                                        vips::VImage::option()->set("sigma", 60)->set("mean", 128));
    vips::VImage base = noise.gaussblur(6 + i).resize(4.0);
    const vips::VImage grain = vips::VImage::gaussnoise(kWidth, kHeight, vips::VImage::option()->set("sigma", 6));
    base = base.crop(0, 0, kWidth, kHeight) + grain - 0.0;
    const vips::VImage colour =
        base.bandjoin({(base * 0.8 + 30), (255 - base)}).cast(VIPS_FORMAT_UCHAR).copy(
            vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    colour.jpegsave((folder / imageName(i)).c_str(), vips::VImage::option()->set("Q", 90));
  }
}

std::vector<unsigned char> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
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

// The floor: what a hand-written pipeline on libjpeg-turbo costs.
void BM_FloorTurboJPEG(benchmark::State& state) {
  tjhandle decoder = tjInitDecompress();
  tjhandle encoder = tjInitCompress();
  int factorCount = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
  int index = static_cast<int>(state.thread_index());
  for (auto _ : state) {
    const auto jpeg = readFile(gFolder / imageName(index % kImages));
    index += static_cast<int>(state.threads());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace);
    // The smallest DCT scale whose result still covers 256 pixels.
    tjscalingfactor best{1, 1};
    for (int i = 0; i < factorCount; ++i) {
      const int w = TJSCALED(width, factors[i]), h = TJSCALED(height, factors[i]);
      if (std::max(w, h) >= 256 && w * h < TJSCALED(width, best) * TJSCALED(height, best)) best = factors[i];
    }
    const int w = TJSCALED(width, best), h = TJSCALED(height, best);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 3);
    tjDecompress2(decoder, jpeg.data(), jpeg.size(), pixels.data(), w, 0, h, TJPF_RGB, TJFLAG_FASTDCT);
    const vips::VImage scaled =
        vips::VImage::new_from_memory(pixels.data(), pixels.size(), w, h, 3, VIPS_FORMAT_UCHAR)
            .resize(256.0 / std::max(w, h));
    std::size_t size = 0;
    void* small = scaled.write_to_memory(&size);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    tjCompress2(encoder, static_cast<unsigned char*>(small), scaled.width(), 0, scaled.height(), TJPF_RGB, &out,
                &outSize, TJSAMP_420, 80, TJFLAG_FASTDCT);
    benchmark::DoNotOptimize(out);
    tjFree(out);
    g_free(small);
  }
  tjDestroy(encoder);
  tjDestroy(decoder);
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
          benchmark::RegisterBenchmark("Thumbnail/floor", BM_FloorTurboJPEG)->Threads(threads)->UseRealTime();
        }
      },
      "Thumbnail/connector", "Thumbnail/floor");
}
