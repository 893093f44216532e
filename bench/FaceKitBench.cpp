// Face kit costs: detection with landmarks, quality and alignment on a 1024-pixel
// photo with and without dlib's upsample on one core, and recognition (its
// products on every core) and grouping at library scale.
#include <benchmark/benchmark.h>

#include <random>

#include <opencv2/core.hpp>

#include "BenchSupport.h"
#include "FaceKit/FaceAligner.h"
#include "FaceKit/FaceDetector.h"
#include "FaceKit/FaceRecognizer.h"
#include "FaceKit/VectorMath.h"
#include "FixtureImages.h"

namespace pelvaro {
namespace {

const char* const photos[] = {"curie_header_md.jpg", "solvay-conference-1927_1600px.jpg"};

void DetectAndAlign(benchmark::State& state) {
  const RgbaImage image = testing::fixtureImage(photos[state.range(0)]);
  const DlibFaceDetectionBackend backend(static_cast<int>(state.range(1)));
  // Every reported face, so the figures include landmarks and alignment for all.
  const FaceDetector detector(0.0, -1.0f, &backend);
  std::size_t faces = 0;
  for (auto _ : state) {
    const auto found = detector.detect(image);
    faces = found.size();
    for (const DetectedFace& face : found) benchmark::DoNotOptimize(FaceAligner::alignedCrop(image, face));
  }
  state.SetLabel(std::string(photos[state.range(0)]) + " " + std::to_string(image.width) + "x" +
                 std::to_string(image.height) + ", " + std::to_string(faces) + " faces");
}
BENCHMARK(DetectAndAlign)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"photo", "upsample"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

std::vector<float> randomUnitVector(std::mt19937& random, std::size_t length) {
  std::normal_distribution<float> normal;
  std::vector<float> v(length);
  for (float& x : v) x = normal(random);
  return VectorMath::normalized(std::move(v));
}

// A face of an identity: its direction plus noise, about 0.6 similar to the others.
std::vector<float> nearby(std::mt19937& random, const std::vector<float>& identity) {
  std::vector<float> noise = randomUnitVector(random, identity.size());
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = identity[i] + 0.8f * noise[i];
  return VectorMath::normalized(std::move(noise));
}

void RecognizeAgainstNamedPersons(benchmark::State& state) {
  std::mt19937 random(7);
  std::vector<FaceSample> samples;
  std::int64_t id = 1;
  for (std::int64_t person = 1; person <= 50; ++person) {
    const std::vector<float> identity = randomUnitVector(random, 512);
    for (int i = 0; i < 300; ++i) samples.push_back({id++, 0.9, nearby(random, identity), person, false});
  }
  for (int i = 0; i < 10000; ++i) samples.push_back({id++, 0.9, randomUnitVector(random, 512), std::nullopt, false});
  for (auto _ : state) benchmark::DoNotOptimize(FaceRecognizer().recognize(samples, {}, 3, false));
  state.SetLabel("10000 unnamed x 50 persons x 300 references, 512 floats");
}
BENCHMARK(RecognizeAgainstNamedPersons)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The floor of the recognition above: the bare products of the same shapes, in
// the same chunks of faces, with nothing read from them.
void SgemmOfTheSameShapes(benchmark::State& state) {
  std::mt19937 random(7);
  const std::size_t references = 50 * 300, faces = 10000, length = 512;
  std::vector<float> matrix, unnamed;
  for (std::size_t i = 0; i < references; ++i) {
    const auto v = randomUnitVector(random, length);
    matrix.insert(matrix.end(), v.begin(), v.end());
  }
  for (std::size_t i = 0; i < faces; ++i) {
    const auto v = randomUnitVector(random, length);
    unnamed.insert(unnamed.end(), v.begin(), v.end());
  }
  std::vector<float> scores(FaceRecognizer::chunkSize * references);
  for (auto _ : state) {
    for (std::size_t start = 0; start < faces; start += FaceRecognizer::chunkSize) {
      const std::size_t m = std::min(FaceRecognizer::chunkSize, faces - start);
      VectorMath::dotProducts(unnamed.data() + start * length, m, matrix.data(), references, length, scores.data());
    }
    benchmark::DoNotOptimize(scores.data());
  }
}
BENCHMARK(SgemmOfTheSameShapes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// range(0): identities among the 10,000 faces; 0 means every face is its own.
void GroupUnnamedFaces(benchmark::State& state) {
  std::mt19937 random(11);
  std::vector<std::vector<float>> identities;
  for (int i = 0; i < state.range(0); ++i) identities.push_back(randomUnitVector(random, 512));
  std::vector<FaceSample> samples;
  for (std::int64_t id = 1; id <= 10000; ++id) {
    std::vector<float> v = identities.empty()
                               ? randomUnitVector(random, 512)
                               : nearby(random, identities[static_cast<std::size_t>(id) % identities.size()]);
    samples.push_back({id, 0.5 + static_cast<double>(id % 50) / 100, std::move(v), std::nullopt, false});
  }
  std::size_t grouped = 0;
  for (auto _ : state) grouped = FaceRecognizer().recognize(samples, {}, 3, true).groups.size();
  state.SetLabel(std::to_string(grouped) + " of 10000 faces grouped");
}
BENCHMARK(GroupUnnamedFaces)->Arg(200)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
}  // namespace pelvaro

int main(int argc, char** argv) {
  cv::setNumThreads(1);  // one core, as the face scanner runs
  benchmark::Initialize(&argc, argv);
  pelvaro::bench::RatioReporter reporter(
      std::vector<std::pair<std::string, std::string>>{{"RecognizeAgainstNamedPersons", "SgemmOfTheSameShapes"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
