// Face-scan costs on one core: the faces of one 1024-pixel photo (detection,
// alignment, embedding, storing with crops) against the detector alone in the
// same run, and the steps around and inside it, so that the time per photo can
// be told apart.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "BenchSupport.h"
#include "FaceKit/FaceAligner.h"
#include "FaceKit/OnnxFaceEmbedder.h"
#include "FixtureImages.h"
#include "OnnxModels.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/ImageServices.h"
#include "SyncEngine/FaceScanner.h"
#include "TemporaryDirectory.h"
#include "ThumbnailFloor.h"

namespace pelvaro {
namespace {

const char* const photos[] = {"curie_header_md.jpg", "solvay-conference-1927_1600px.jpg"};

std::string describe(const RgbaImage& image, int photo, std::size_t faces) {
  return std::string(photos[photo]) + " " + std::to_string(image.width) + "x" + std::to_string(image.height) + ", " +
         std::to_string(faces) + " faces";
}

// The scanner as the application has it, over an index in memory and crops in a
// scratch folder, with a tiny embedding model: the embedding measured is the
// model runner's own cost, not a real network's.
struct ScanSetup {
  testing::TemporaryDirectory folder;
  AssetIndex index{PelvaroDatabase::inMemory()};
  std::int64_t assetID = 0;
  FaceScanner scanner{
      index, FaceCropCache(folder / "Faces"),
      std::make_shared<OnnxFaceEmbedder>(testing::writeChannelMeanModel(folder / "tiny.onnx"), "input", "embedding", 3),
      2};

  ScanSetup() {
    const auto source = *index.addSource(SourceKind::localFolder, "Fotos", "/fotos", std::nullopt).id;
    assetID = index.database().write([&](Connection& c) {
      Asset asset = Asset::make(source, "a", "a", std::nullopt);
      asset.insert(c);
      return *asset.id;
    });
  }
};

// The candidate: everything the scanner does with one decoded photo.
void ScanFaces(benchmark::State& state) {
  const int photo = static_cast<int>(state.range(0));
  const RgbaImage image = testing::fixtureImage(photos[photo]);
  ScanSetup setup;
  std::size_t faces = 0;
  for (auto _ : state) faces = setup.scanner.scanFaces(image, setup.assetID).size();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(describe(image, photo, faces));
}

// The floor: the scanner's detector alone (faces, landmarks, quality).
void DetectorAlone(benchmark::State& state) {
  const int photo = static_cast<int>(state.range(0));
  const RgbaImage image = testing::fixtureImage(photos[photo]);
  const FaceDetector detector(0.04, 0.3f);
  std::size_t faces = 0;
  for (auto _ : state) faces = detector.detect(image).size();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(describe(image, photo, faces));
}

// Inside detection: the backend's faces and landmarks, with and without the
// upsample, then the quality of the faces found.
void DetectLandmarks(benchmark::State& state) {
  const int photo = static_cast<int>(state.range(0));
  const RgbaImage image = testing::fixtureImage(photos[photo]);
  const DlibFaceDetectionBackend backend(static_cast<int>(state.range(1)));
  std::size_t faces = 0;
  for (auto _ : state) faces = backend.detectLandmarks(image).size();
  state.SetLabel(describe(image, photo, faces) + " reported");
}

void CaptureQuality(benchmark::State& state) {
  const int photo = static_cast<int>(state.range(0));
  const RgbaImage image = testing::fixtureImage(photos[photo]);
  const auto& backend = DlibFaceDetectionBackend::shared();
  const auto found = backend.detectLandmarks(image);
  for (auto _ : state) benchmark::DoNotOptimize(backend.captureQuality(image, found));
  state.SetLabel(describe(image, photo, found.size()) + " scored");
}

// After detection, per face: alignment, embedding, the crop's JPEG.
void AlignEmbedEncodeOneFace(benchmark::State& state) {
  const RgbaImage image = testing::fixtureImage(photos[0]);
  const auto faces = FaceDetector(0.04, 0.3f).detect(image);
  testing::TemporaryDirectory folder;
  const OnnxFaceEmbedder embedder(testing::writeChannelMeanModel(folder / "tiny.onnx"), "input", "embedding", 3);
  const int step = static_cast<int>(state.range(0));
  const auto crop = FaceAligner::alignedCrop(image, faces.at(0));
  for (auto _ : state) {
    if (step == 0) benchmark::DoNotOptimize(FaceAligner::alignedCrop(image, faces[0]));
    if (step == 1) benchmark::DoNotOptimize(embedder.embedding(*crop));
    if (step == 2) benchmark::DoNotOptimize(ImageServices::encodeJPEG(rgbBitmap(*crop), FaceCropCache::jpegQuality));
  }
  state.SetLabel(step == 0 ? "align" : step == 1 ? "embed (tiny model)" : "crop JPEG");
}

// Before the scanner: a 12-megapixel camera JPEG to the 1024-pixel analysis
// size (what a local folder's connector decodes, at the smallest DCT scale), and
// that analysis JPEG decoded again by the scan.
void DecodeForScan(benchmark::State& state) {
  const auto camera = bench::cameraLikeJPEG(4000, 3000, 1);
  const auto analysis = ImageServices::thumbnail(camera, 1024, ThumbnailOrigin::decodeImage);
  const auto analysisJpeg = ImageServices::encodeJPEG(*analysis, 0.8);
  const bool fromCamera = state.range(0) == 0;
  for (auto _ : state) {
    if (fromCamera)
      benchmark::DoNotOptimize(ImageServices::thumbnail(camera, 1024, ThumbnailOrigin::decodeImage));
    else
      benchmark::DoNotOptimize(FaceScanner::image(*analysisJpeg, 0, FaceScanner::scanPixelSize));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(fromCamera ? "12 MP camera JPEG to 1024 px" : "1024-px analysis JPEG to pixels");
}

}  // namespace
}  // namespace pelvaro

int main(int argc, char** argv) {
  using namespace pelvaro;
  cv::setNumThreads(1);  // one core: dlib runs single-threaded, and so do OpenCV's warps and the model
  benchmark::Initialize(&argc, argv);
  // The landmark model loads once per process (about 1.3 s); not inside the first benchmark.
  DlibFaceDetectionBackend::shared();
  benchmark::RegisterBenchmark("ScanFaces", ScanFaces)->Arg(0)->Arg(1)->ArgName("photo")->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DetectorAlone", DetectorAlone)
      ->Arg(0)
      ->Arg(1)
      ->ArgName("photo")
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DetectLandmarks", DetectLandmarks)
      ->ArgsProduct({{0, 1}, {0, 1}})
      ->ArgNames({"photo", "upsample"})
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("CaptureQuality", CaptureQuality)->Arg(0)->Arg(1)->ArgName("photo");
  benchmark::RegisterBenchmark("AlignEmbedEncodeOneFace", AlignEmbedEncodeOneFace)->DenseRange(0, 2);
  benchmark::RegisterBenchmark("DecodeForScan", DecodeForScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
  bench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{{"ScanFaces", "DetectorAlone"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
