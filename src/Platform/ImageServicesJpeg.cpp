#include "Platform/ImageServicesJpeg.h"

#include <lcms2.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform/ScratchBytes.h"

namespace pelvaro::ImageServices {

namespace {

std::uint16_t bigEndian16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// The orientation tag of IFD0 in an Exif block (the TIFF structure after
// "Exif\0\0").
int exifOrientation(const std::uint8_t* tiff, std::size_t size) {
  if (size < 8) return 1;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  auto u16 = [&](std::size_t at) -> unsigned {
    return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
  };
  auto u32 = [&](std::size_t at) -> std::size_t {
    return little ? u16(at) | (std::size_t{u16(at + 2)} << 16) : (std::size_t{u16(at)} << 16) | u16(at + 2);
  };
  const std::size_t ifd = u32(4);
  if (ifd > size - 2) return 1;
  const unsigned count = u16(ifd);
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + std::size_t{12} * i;
    if (entry + 12 > size) break;
    if (u16(entry) != 0x0112) continue;
    const unsigned value = u16(entry + 8);
    return u16(entry + 2) == 3 && value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

bool isFrameMarker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The position of the next marker after entropy-coded data starting at `from`.
std::size_t skipEntropyCodedData(std::span<const std::uint8_t> bytes, std::size_t from) {
  std::size_t pos = from;
  while (pos + 1 < bytes.size()) {
    const void* found = std::memchr(bytes.data() + pos, 0xFF, bytes.size() - pos - 1);
    if (!found) return bytes.size();
    pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes.data());
    const std::uint8_t next = bytes[pos + 1];
    // Stuffed zero bytes, restart markers and fill bytes belong to the data.
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
      ++pos;
      continue;
    }
    return pos;
  }
  return bytes.size();
}

// The loops of the shrink, compiled once more for AVX2 and chosen at load time
// by what the processor has (the baseline is SSE2): about a third less time.
// Without FMA both versions round alike, so a thumbnail is the same on every
// machine. Not under ThreadSanitizer, which is not running yet when the loader
// asks the choice.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define PELVARO_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define PELVARO_WIDE_VECTORS
#endif

// For each output position along one axis, the source samples it covers and
// how much of each: averaging whole areas keeps fine detail from aliasing.
// Every position reads the same number of samples (`taps`, padded with zero
// weights), so that the loops below have a fixed shape and no inner vectors.
struct Coverage {
  int taps = 0;
  std::vector<int> first;      // the first sample read, for each position
  std::vector<float> weights;  // `taps` for each position
};

Coverage coverage(int from, int to) {
  const double scale = static_cast<double>(from) / to;
  Coverage result;
  // A span of `scale` samples touches at most ceil(scale) + 1 of them.
  result.taps = std::min(from, static_cast<int>(std::ceil(scale)) + 1);
  const auto taps = static_cast<std::size_t>(result.taps);
  result.first.resize(static_cast<std::size_t>(to));
  result.weights.assign(static_cast<std::size_t>(to) * taps, 0.0F);
  for (int o = 0; o < to; ++o) {
    const double start = o * scale, end = std::min<double>(from, (o + 1) * scale);
    const int covered = static_cast<int>(start);
    // Moved back where needed, so that the padding never reads past the last sample.
    const int first = std::min(covered, from - result.taps);
    result.first[static_cast<std::size_t>(o)] = first;
    float* weights = result.weights.data() + static_cast<std::size_t>(o) * taps;
    for (int i = covered; i < end; ++i)
      weights[i - first] = static_cast<float>((std::min<double>(end, i + 1) - std::max<double>(start, i)) / scale);
  }
  return result;
}

// One grey row narrowed to the output width, its samples already as floats.
PELVARO_WIDE_VECTORS void narrowGreyRow(const float* in, const Coverage& columns, int toWidth, float* out) {
  const auto taps = static_cast<std::size_t>(columns.taps);
  for (int x = 0; x < toWidth; ++x) {
    const float* weights = columns.weights.data() + static_cast<std::size_t>(x) * taps;
    const float* samples = in + columns.first[static_cast<std::size_t>(x)];
    float sum = 0;
    for (std::size_t k = 0; k < taps; ++k) sum += weights[k] * samples[k];
    out[x] = sum;
  }
}

// The same for RGB, with the three bands of a pixel in one vector. `in` and
// `out` each hold one float more than their pixels, for the fourth lane.
using Floats4 = float __attribute__((vector_size(16)));
PELVARO_WIDE_VECTORS void narrowColourRow(const float* in, const Coverage& columns, int toWidth, float* out) {
  const auto taps = static_cast<std::size_t>(columns.taps);
  for (int x = 0; x < toWidth; ++x) {
    const float* weights = columns.weights.data() + static_cast<std::size_t>(x) * taps;
    const float* samples = in + static_cast<std::size_t>(columns.first[static_cast<std::size_t>(x)]) * 3;
    Floats4 sum = {0, 0, 0, 0};
    for (std::size_t k = 0; k < taps; ++k) {
      Floats4 pixel;
      std::memcpy(&pixel, samples + k * 3, sizeof pixel);
      sum += weights[k] * pixel;
    }
    std::memcpy(out + static_cast<std::size_t>(x) * 3, &sum, sizeof sum);
  }
}

// One output row from `Taps` narrowed rows, rounded to 8 bits, in steps the
// compiler turns into vector instructions.
template <int Taps>
PELVARO_WIDE_VECTORS void blendRows(const float* const* rows, const float* weights, std::size_t length,
                                    std::uint8_t* out) {
  float weight[Taps];
  const float* row[Taps];
  for (int k = 0; k < Taps; ++k) weight[k] = weights[k], row[k] = rows[k];
  thread_local std::vector<std::int32_t> levels;
  std::int32_t* level = atLeast(levels, length);
  for (std::size_t i = 0; i < length; ++i) {
    float sum = 0;
    for (int k = 0; k < Taps; ++k) sum += weight[k] * row[k][i];
    sum += 0.5F;
    sum = sum < 0.0F ? 0.0F : sum;
    sum = sum > 255.0F ? 255.0F : sum;
    level[i] = static_cast<std::int32_t>(sum);
  }
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(level[i]);
}

// The same for any number of rows: a picture shrunk to less than half.
void blendRows(const float* const* rows, const float* weights, std::size_t taps, std::size_t length,
               std::uint8_t* out) {
  for (std::size_t i = 0; i < length; ++i) {
    float sum = 0;
    for (std::size_t k = 0; k < taps; ++k) sum += weights[k] * rows[k][i];
    out[i] = static_cast<std::uint8_t>(std::clamp(sum + 0.5F, 0.0F, 255.0F));
  }
}

// Area-averaged shrinking; OpenCV's resize would hand small images to its own
// thread pool, whose waiting threads cost more than the work when every core
// already decodes a photo of its own.
std::vector<std::uint8_t> shrunk(std::span<const std::uint8_t> pixels, int width, int height, int bands, int toWidth,
                                 int toHeight) {
  const auto columns = coverage(width, toWidth), rows = coverage(height, toHeight);
  const auto rowLength = static_cast<std::size_t>(toWidth) * bands;
  const auto inLength = static_cast<std::size_t>(width) * bands;
  // Kept per thread: every thumbnail of a sync needs buffers of about the same size.
  thread_local std::vector<float> narrowed, line;
  atLeast(narrowed, static_cast<std::size_t>(height) * rowLength + 1);
  atLeast(line, inLength + 1);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = pixels.data() + static_cast<std::size_t>(y) * inLength;
    std::copy(in, in + inLength, line.begin());
    float* out = narrowed.data() + static_cast<std::size_t>(y) * rowLength;
    // The decoder hands out grey or RGB.
    if (bands == 1)
      narrowGreyRow(line.data(), columns, toWidth, out);
    else
      narrowColourRow(line.data(), columns, toWidth, out);
  }
  // Filled row by row from a row of this thread's rather than zeroed first.
  std::vector<std::uint8_t> result;
  result.reserve(static_cast<std::size_t>(toHeight) * rowLength);
  thread_local std::vector<std::uint8_t> row;
  std::uint8_t* const out = atLeast(row, rowLength);
  const auto taps = static_cast<std::size_t>(rows.taps);
  std::vector<const float*> sources(taps);
  for (int y = 0; y < toHeight; ++y) {
    const auto first = static_cast<std::size_t>(rows.first[static_cast<std::size_t>(y)]);
    for (std::size_t k = 0; k < taps; ++k) sources[k] = narrowed.data() + (first + k) * rowLength;
    const float* weights = rows.weights.data() + static_cast<std::size_t>(y) * taps;
    // A decode scaled by eighths is less than twice the thumbnail: two or three rows.
    if (taps == 2)
      blendRows<2>(sources.data(), weights, rowLength, out);
    else if (taps == 3)
      blendRows<3>(sources.data(), weights, rowLength, out);
    else
      blendRows(sources.data(), weights, taps, rowLength, out);
    result.insert(result.end(), out, out + rowLength);
  }
  return result;
}

// The picture turned upright by its Exif orientation (2 to 8: mirrored,
// turned, or both).
Bitmap upright(Bitmap image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const int w = image.width, h = image.height, bands = image.bands;
  Bitmap turned{orientation >= 5 ? h : w, orientation >= 5 ? w : h, bands, {}};
  turned.pixels.reserve(image.pixels.size());
  thread_local std::vector<std::uint8_t> rowBuffer;
  const auto rowLength = static_cast<std::size_t>(turned.width) * bands;
  std::uint8_t* const row = atLeast(rowBuffer, rowLength);
  for (int y = 0; y < turned.height; ++y) {
    for (int x = 0; x < turned.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        case 6:
          sx = y, sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        default:
          sx = w - 1 - y, sy = x;
          break;
      }
      std::memcpy(row + static_cast<std::size_t>(x) * bands,
                  image.pixels.data() + (static_cast<std::size_t>(sy) * w + sx) * bands,
                  static_cast<std::size_t>(bands));
    }
    turned.pixels.insert(turned.pixels.end(), row, row + rowLength);
  }
  return turned;
}

// Transforms are costly to build (a few milliseconds) and photos of one camera
// share one profile, so they are kept by the profile's bytes.
class TransformCache {
 public:
  std::shared_ptr<void> transformFor(std::span<const std::uint8_t> profile) {
    std::string key(reinterpret_cast<const char*>(profile.data()), profile.size());
    const std::lock_guard lock(mutex_);
    if (const auto found = transforms_.find(key); found != transforms_.end()) return found->second;
    if (transforms_.size() >= kMaxTransforms) transforms_.clear();
    return transforms_.emplace(std::move(key), build(profile)).first->second;
  }

 private:
  static constexpr std::size_t kMaxTransforms = 16;

  static std::shared_ptr<void> build(std::span<const std::uint8_t> profile) {
    cmsHPROFILE input = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (!input) return nullptr;
    cmsHPROFILE sRGB = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = nullptr;
    if (cmsGetColorSpace(input) == cmsSigRgbData && sRGB)
      // Without a cache a transform may run on several threads at once.
      transform =
          cmsCreateTransform(input, TYPE_RGB_8, sRGB, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (sRGB) cmsCloseProfile(sRGB);
    cmsCloseProfile(input);
    if (!transform) return nullptr;
    return std::shared_ptr<void>(transform, [](void* t) { cmsDeleteTransform(t); });
  }

  std::mutex mutex_;  // guards transforms_
  std::map<std::string, std::shared_ptr<void>, std::less<>> transforms_;
};

}  // namespace

void TurboJpegDeleter::operator()(void* handle) const { tjDestroy(handle); }

std::optional<JpegLayout> readJpegLayout(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  JpegLayout layout;
  bool haveFrame = false, haveExif = false;
  std::vector<std::pair<int, int>> sampling;
  std::map<int, std::span<const std::uint8_t>> iccChunks;
  int iccChunkCount = 0;
  std::size_t pos = 2;
  while (pos < bytes.size()) {
    if (bytes[pos] != 0xFF) {
      ++pos;  // stray bytes between segments; libjpeg skips them too
      continue;
    }
    while (pos < bytes.size() && bytes[pos] == 0xFF) ++pos;
    if (pos + 3 > bytes.size()) break;
    const std::uint8_t marker = bytes[pos++];
    if (marker == 0xD9) break;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    const std::size_t length = bigEndian16(bytes.data() + pos);
    if (length < 2 || length > bytes.size() - pos) break;
    const std::uint8_t* data = bytes.data() + pos + 2;
    const std::size_t size = length - 2;
    pos += length;
    if (marker == 0xE1 && !haveExif && size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
      haveExif = true;
      layout.orientation = exifOrientation(data + 6, size - 6);
    } else if (marker == 0xE2 && size > 14 && std::memcmp(data, "ICC_PROFILE\0", 12) == 0) {
      iccChunkCount = data[13];
      iccChunks.emplace(data[12], std::span(data + 14, size - 14));
    } else if (isFrameMarker(marker) && !haveFrame) {
      if (size < 6) return std::nullopt;
      layout.height = bigEndian16(data + 1);
      layout.width = bigEndian16(data + 3);
      layout.components = data[5];
      if (size < 6 + std::size_t{3} * layout.components) return std::nullopt;
      for (int c = 0; c < layout.components; ++c) {
        const std::uint8_t factors = data[6 + 3 * c + 1];
        if ((factors >> 4) == 0 || (factors & 15) == 0) return std::nullopt;
        sampling.emplace_back(factors >> 4, factors & 15);
      }
      layout.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      haveFrame = true;
    } else if (marker == 0xDA) {
      if (!haveFrame || size < 1) return std::nullopt;
      ++layout.scans;
      // A baseline file whose first scan lacks components is decoded like a
      // progressive one, from a buffer of all coefficients.
      if (!layout.progressive) {
        layout.holdsAllCoefficients = data[0] < layout.components;
        break;
      }
      layout.holdsAllCoefficients = true;
      pos = skipEntropyCodedData(bytes, pos);
    }
  }
  if (!haveFrame || layout.width == 0 || layout.height == 0 || layout.components == 0) return std::nullopt;

  int maxH = 1, maxV = 1;
  for (const auto& [h, v] : sampling) maxH = std::max(maxH, h), maxV = std::max(maxV, v);
  const std::int64_t mcuColumns = (layout.width + 8 * maxH - 1) / (8 * maxH);
  const std::int64_t mcuRows = (layout.height + 8 * maxV - 1) / (8 * maxV);
  for (const auto& [h, v] : sampling) layout.coefficientBytes += mcuColumns * h * mcuRows * v * 64 * 2;

  if (iccChunkCount > 0 && static_cast<int>(iccChunks.size()) == iccChunkCount && iccChunks.begin()->first == 1 &&
      iccChunks.rbegin()->first == iccChunkCount)
    for (const auto& [index, chunk] : iccChunks)
      layout.iccProfile.insert(layout.iccProfile.end(), chunk.begin(), chunk.end());
  return layout;
}

DecodeMemoryBudget& decodeMemoryBudget() {
  static DecodeMemoryBudget budget(std::int64_t{1} << 30);
  return budget;
}

std::optional<Bitmap> jpegThumbnail(std::span<const std::uint8_t> bytes, const JpegLayout& layout, int maxPixelSize,
                                    int orientation, bool strict) {
  if (maxPixelSize <= 0 || (layout.components != 1 && layout.components != 3)) return std::nullopt;
  if (std::int64_t{layout.width} * layout.height > kMaxImagePixels) return std::nullopt;
  if (layout.progressive && layout.scans > kMaxProgressiveScans) return std::nullopt;
  // Every block of every component takes at least one bit in a complete file:
  // fewer bytes are a cut-off file, whatever size it claims.
  if (static_cast<std::int64_t>(bytes.size()) * 8 < layout.coefficientBytes / 128) return std::nullopt;

  // Kept by the thread, like the decoded pixels below: a sync decodes one photo
  // after another, and each new decoder and buffer costs a fresh allocation.
  thread_local std::unique_ptr<void, TurboJpegDeleter> decoder;
  if (!decoder) decoder.reset(tjInitDecompress());
  if (!decoder) return std::nullopt;

  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  // A decoder that failed is not used again: libjpeg may leave it mid-decode.
  if (tjDecompressHeader3(decoder.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colourspace) !=
      0) {
    decoder.reset();
    return std::nullopt;
  }
  if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) return std::nullopt;

  const int longer = std::max(width, height);
  const int wanted = std::min(maxPixelSize, longer);
  int factorCount = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
  tjscalingfactor scale{1, 1};
  for (int i = 0; i < factorCount; ++i) {
    if (factors[i].num * scale.denom < scale.num * factors[i].denom && TJSCALED(longer, factors[i]) >= wanted)
      scale = factors[i];
  }
  const int decodedWidth = TJSCALED(width, scale), decodedHeight = TJSCALED(height, scale);
  const int bands = colourspace == TJCS_GRAY ? 1 : 3;

  const std::int64_t memory =
      std::int64_t{decodedWidth} * decodedHeight * bands + (layout.holdsAllCoefficients ? layout.coefficientBytes : 0);
  if (memory > kMaxDecodeMemory) return std::nullopt;
  const auto reservation = decodeMemoryBudget().reserve(memory);
  if (!reservation) return std::nullopt;

  thread_local ScratchBytes decoded;
  const auto lease = decoded.lease(static_cast<std::size_t>(decodedWidth) * decodedHeight * bands);
  if (tjDecompress2(decoder.get(), bytes.data(), bytes.size(), lease.bytes.data(), decodedWidth, 0, decodedHeight,
                    bands == 1 ? TJPF_GRAY : TJPF_RGB, strict ? TJFLAG_STOPONWARNING : 0) != 0) {
    // Most warnings are harmless slips of camera firmware; a file that ends
    // early is damaged and would show grey rows. The decoder keeps only its
    // last message, which after a cut may name the garbage that followed.
    const std::string_view message = tjGetErrorStr2(decoder.get());
    const bool damaged = strict || tjGetErrorCode(decoder.get()) == TJERR_FATAL ||
                         message.find("remature end") != std::string_view::npos;
    decoder.reset();
    if (damaged) return std::nullopt;
  }

  Bitmap bitmap{decodedWidth, decodedHeight, bands, {}};
  const double factor = longer > maxPixelSize ? static_cast<double>(maxPixelSize) / longer : 1.0;
  const int toWidth = std::max(1, static_cast<int>(std::lround(width * factor)));
  const int toHeight = std::max(1, static_cast<int>(std::lround(height * factor)));
  if (longer > maxPixelSize && (toWidth != decodedWidth || toHeight != decodedHeight)) {
    bitmap.pixels = shrunk(lease.bytes, decodedWidth, decodedHeight, bands, toWidth, toHeight);
    bitmap.width = toWidth;
    bitmap.height = toHeight;
  } else {
    bitmap.pixels.assign(lease.bytes.begin(), lease.bytes.end());
  }
  bitmap = upright(std::move(bitmap), orientation);
  convertToSRGB(bitmap, layout.iccProfile);
  return bitmap;
}

std::optional<Bitmap> reduced(const Bitmap& image, int toWidth, int toHeight) {
  if (image.bands != 1 && image.bands != 3) return std::nullopt;
  if (toWidth <= 0 || toHeight <= 0 || toWidth > image.width || toHeight > image.height) return std::nullopt;
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * image.bands) return std::nullopt;
  return Bitmap{toWidth, toHeight, image.bands,
                shrunk(image.pixels, image.width, image.height, image.bands, toWidth, toHeight)};
}

void convertToSRGB(Bitmap& image, std::span<const std::uint8_t> iccProfile) {
  if (image.bands != 3 || iccProfile.empty()) return;
  static TransformCache cache;
  const auto transform = cache.transformFor(iccProfile);
  if (!transform) return;
  cmsDoTransform(transform.get(), image.pixels.data(), image.pixels.data(),
                 static_cast<cmsUInt32Number>(static_cast<std::size_t>(image.width) * image.height));
}

}  // namespace pelvaro::ImageServices
