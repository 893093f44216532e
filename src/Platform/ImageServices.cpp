#include "Platform/ImageServices.h"

#include <turbojpeg.h>
#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/ImageLibraries.h"
#include "Platform/ImageServicesJpeg.h"
#include "Platform/OutsideFile.h"
#include "Platform/ScratchBytes.h"

namespace pelvaro::ImageServices {

namespace {

using vips::VImage;
using vips::VSource;

constexpr std::size_t kSniffBytes = 32;
// Enough for the headers that tell whether a file is worth reading whole.
constexpr std::size_t kHeaderBytes = kHeadBytes;

// The decoder must fail on a cut-off file: by default libjpeg pads the missing
// rows with grey and reports success. Given to the loader itself, since
// thumbnail_source drops its own "fail_on" in libvips 8.14. Animations and
// multi-page files give their first frame only.
std::string loaderOptions(std::string_view format) {
  if (format == "GIF" || format == "WEBP" || format == "HEIC" || format == "HEIF" || format == "TIFF")
    return "fail_on=truncated,page=0,n=1";
  return "fail_on=truncated";
}

// How long one decode through libvips may run before it is stopped.
constexpr std::chrono::seconds kMaxDecodeTime{10};

// Stops the pipeline writing `image` once it has run longer than the decode
// may take; libvips checks between tiles.
class Deadline {
 public:
  explicit Deadline(VImage& image)
      : image_(image.get_image()), end_(std::chrono::steady_clock::now() + kMaxDecodeTime) {
    vips_image_set_progress(image_, TRUE);
    handler_ = g_signal_connect(image_, "eval", G_CALLBACK(&Deadline::check), this);
  }
  ~Deadline() { g_signal_handler_disconnect(image_, handler_); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  static void check(VipsImage* image, VipsProgress*, gpointer self) {
    if (std::chrono::steady_clock::now() > static_cast<Deadline*>(self)->end_) vips_image_set_kill(image, TRUE);
  }
  VipsImage* image_;
  std::chrono::steady_clock::time_point end_;
  gulong handler_ = 0;
};

// Copies the result out of libvips as 8-bit sRGB or grey without alpha.
std::optional<Bitmap> toBitmap(VImage image) {
  if (image.has_alpha()) image = image.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
  const bool grey = image.bands() == 1;
  image = image.colourspace(grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
  if (image.bands() > 3) image = image.extract_band(0, VImage::option()->set("n", 3));
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  const Deadline deadline(image);
  std::size_t size = 0;
  void* memory = image.write_to_memory(&size);
  Bitmap bitmap{image.width(), image.height(), image.bands(), {}};
  bitmap.pixels.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  if (bitmap.pixels.size() != static_cast<std::size_t>(bitmap.width) * bitmap.height * bitmap.bands)
    return std::nullopt;
  return bitmap;
}

bool withinPixelLimit(const VImage& header) {
  const std::int64_t pixels = std::int64_t{header.width()} * header.height();
  return header.width() > 0 && header.height() > 0 && pixels <= kMaxImagePixels;
}

// What decoding the picture behind `header` may hold at once: one frame in the
// loader's format; GIF and HEIF decoders keep a frame of their own besides the
// one handed to libvips.
std::int64_t decodeMemory(const VImage& header, std::string_view format) {
  const std::int64_t frame = std::int64_t{header.width()} * header.height() * header.bands() *
                             static_cast<std::int64_t>(vips_format_sizeof(header.format()));
  return format == "GIF" || format == "HEIC" || format == "HEIF" ? 2 * frame : frame;
}

// The image decoded and scaled down through libvips, checked against the
// loaders allowed for `format`, the pixel limit and the memory budget before
// any pixel is decoded.
std::optional<Bitmap> decodeWithLibvips(const VSource& source, std::string_view format, int maxPixelSize) {
  const char* loader = vips_foreign_find_load_source(source.get_source());
  if (!loader || !imagelibraries::isAllowedLoader(loader, format)) {
    vips_error_clear();
    return std::nullopt;
  }
  const std::string options = loaderOptions(format);
  const VImage header =
      VImage::new_from_source(source, options.c_str(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
  if (!withinPixelLimit(header)) return std::nullopt;
  std::int64_t memory = decodeMemory(header, format);
  if (format == "HEIC" || format == "HEIF") {
    // A stored thumbnail that covers the size is what libvips decodes instead.
    const VImage stored = VImage::new_from_source(source, "thumbnail=true");
    if (std::max(stored.width(), stored.height()) >= maxPixelSize)
      memory = std::min(memory, decodeMemory(stored, format));
  }
  if (memory > kMaxDecodeMemory) return std::nullopt;
  const auto reservation = decodeMemoryBudget().reserve(memory);
  if (!reservation) return std::nullopt;
  auto* thumbnailOptions =
      VImage::option()->set("height", maxPixelSize)->set("size", VIPS_SIZE_DOWN)->set("option_string", options.c_str());
  // Only an embedded profile is converted: with an export profile alone,
  // libvips would take every picture through a profile round trip.
  if (header.get_typeof(VIPS_META_ICC_NAME) != 0) thumbnailOptions->set("export_profile", "srgb");
  return toBitmap(VImage::thumbnail_source(source, maxPixelSize, thumbnailOptions));
}

std::uint32_t littleEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
         (std::uint32_t{bytes[at + 3]} << 24);
}

// What decoding a BMP needs (the file in memory, ImageMagick's 16-bit RGBA
// frame and libvips's copy), from its header alone; nothing for a damaged
// header or a file far larger than its header describes, which would be read
// into memory for nothing.
std::optional<std::int64_t> bmpDecodeMemory(std::span<const std::uint8_t> head, std::int64_t fileSize) {
  if (head.size() < 34) return std::nullopt;
  const std::uint32_t headerSize = littleEndian32(head, 14);
  std::int64_t width = 0, height = 0, bitsPerPixel = 0;
  if (headerSize == 12) {
    width = head[18] | (head[19] << 8);
    height = head[20] | (head[21] << 8);
    bitsPerPixel = head[24] | (head[25] << 8);
  } else if (headerSize >= 40) {
    width = static_cast<std::int32_t>(littleEndian32(head, 18));
    height = std::abs(std::int64_t{static_cast<std::int32_t>(littleEndian32(head, 22))});
    bitsPerPixel = head[28] | (head[29] << 8);
  } else {
    return std::nullopt;
  }
  if (width <= 0 || height <= 0 || width * height > kMaxImagePixels) return std::nullopt;
  if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 &&
      bitsPerPixel != 32)
    return std::nullopt;
  // Uncompressed rows plus the header; run-length coding can at worst double
  // the rows and add two bytes to each.
  const std::int64_t rows = (width * bitsPerPixel + 31) / 32 * 4 * height;
  const std::int64_t described = std::int64_t{littleEndian32(head, 10)} + 2 * rows + 2 * height + 65536;
  if (fileSize > described) return std::nullopt;
  return fileSize + width * height * (8 + 3);
}

// BMP goes through ImageMagick, which libvips 8.14 reaches only from memory.
std::optional<Bitmap> decodeBMP(std::span<const std::uint8_t> bytes, int maxPixelSize) {
  const auto memory = bmpDecodeMemory(bytes, static_cast<std::int64_t>(bytes.size()));
  if (!memory || *memory > kMaxDecodeMemory) return std::nullopt;
  const auto reservation = decodeMemoryBudget().reserve(*memory);
  if (!reservation) return std::nullopt;
  imagelibraries::prepare();
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!loader || !imagelibraries::isAllowedLoader(loader, "BMP")) {
    vips_error_clear();
    return std::nullopt;
  }
  const VImage header = VImage::new_from_buffer(bytes.data(), bytes.size(), "");
  if (!withinPixelLimit(header)) return std::nullopt;
  VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
  struct Unref {
    VipsBlob* blob;
    ~Unref() { vips_area_unref(VIPS_AREA(blob)); }
  } unref{blob};
  return toBitmap(VImage::thumbnail_buffer(blob, maxPixelSize,
                                           VImage::option()->set("height", maxPixelSize)->set("size", VIPS_SIZE_DOWN)));
}

// Whether a JPEG file of `fileSize` bytes may be read whole, from its first
// bytes: a file far larger than its picture could ever need (a sparse file, a
// small picture with junk after it) is not read into memory for nothing. Room
// is left for what cameras append (previews, gain maps).
bool plausibleJpegSize(std::span<const std::uint8_t> head, std::int64_t fileSize) {
  constexpr std::int64_t kAppended = std::int64_t{32} << 20;
  const auto layout = readJpegLayout(head);
  // Long metadata can push the frame header past the first bytes.
  if (!layout) return fileSize <= 2 * kAppended;
  return fileSize <= layout->coefficientBytes + kAppended;
}

// The picture to decode: bytes in memory, or a file opened by us.
struct Input {
  std::span<const std::uint8_t> bytes;
  const OutsideFile* file = nullptr;
  std::span<const std::uint8_t> fileHead;  // the file's first kHeaderBytes, when read already
};

std::optional<Bitmap> decodeJPEG(std::span<const std::uint8_t> bytes, int maxPixelSize, std::optional<int> orientation,
                                 bool strict = false) {
  const auto layout = readJpegLayout(bytes);
  if (!layout) return std::nullopt;
  if (layout->components == 1 || layout->components == 3)
    return jpegThumbnail(bytes, *layout, maxPixelSize, orientation.value_or(layout->orientation), strict);
  if (orientation) return std::nullopt;  // stored previews are never CMYK
  imagelibraries::prepare();
  return decodeWithLibvips(VSource::new_from_memory(bytes.data(), bytes.size()), "JPEG", maxPixelSize);
}

std::optional<Bitmap> decodeImage(const Input& input, const std::string& format, int maxPixelSize,
                                  bool strict = false) {
  if (format == "JPEG" || format == "BMP") {
    // Both decoders take the whole file at once; the file is read once, and
    // only when its header does not rule it out.
    if (!input.file)
      return format == "JPEG" ? decodeJPEG(input.bytes, maxPixelSize, std::nullopt, strict)
                              : decodeBMP(input.bytes, maxPixelSize);
    const std::int64_t size = input.file->size();
    if (size > kMaxDecodeMemory) return std::nullopt;
    std::vector<std::uint8_t> readHead;
    std::span<const std::uint8_t> head = input.fileHead;
    if (head.empty()) head = readHead = input.file->read(kHeaderBytes);
    if (format == "BMP" ? !bmpDecodeMemory(head, size) : !plausibleJpegSize(head, size)) return std::nullopt;
    // Kept by the thread for its next photo: a sync reads one file after another.
    thread_local ScratchBytes fileBytes;
    const auto lease = fileBytes.lease(std::max(static_cast<std::size_t>(size), head.size()));
    std::copy(head.begin(), head.end(), lease.bytes.begin());
    const std::size_t rest = input.file->read(lease.bytes.subspan(head.size()), static_cast<std::int64_t>(head.size()));
    const auto bytes = lease.bytes.first(head.size() + rest);
    return format == "JPEG" ? decodeJPEG(bytes, maxPixelSize, std::nullopt, strict) : decodeBMP(bytes, maxPixelSize);
  }
  imagelibraries::prepare();
  const VSource source = input.file ? VSource::new_from_descriptor(input.file->descriptor())
                                    : VSource::new_from_memory(input.bytes.data(), input.bytes.size());
  return decodeWithLibvips(source, format, maxPixelSize);
}

// The stored preview of a file: the smallest one that covers the asked size,
// else (with `largestWhenSmaller`, for RAW files whose sensor data is never
// decoded) the largest, turned upright by the file's own orientation (previews
// carry none of their own).
std::optional<Bitmap> previewThumbnail(Exiv2::Image& image, int maxPixelSize, bool largestWhenSmaller,
                                       bool& hadPreview) {
  Exiv2::PreviewManager previews(image);
  Exiv2::PreviewPropertiesList list = previews.getPreviewProperties();
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& p) { return p.mimeType_ != "image/jpeg"; }),
             list.end());
  if (list.empty()) return std::nullopt;
  auto longer = [](const Exiv2::PreviewProperties& p) { return std::max(p.width_, p.height_); };
  std::sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return longer(a) < longer(b); });
  auto chosen = std::find_if(list.begin(), list.end(),
                             [&](const auto& p) { return longer(p) >= static_cast<std::uint32_t>(maxPixelSize); });
  if (chosen == list.end()) {
    if (!largestWhenSmaller) return std::nullopt;
    chosen = std::prev(list.end());
  }
  hadPreview = true;
  const Exiv2::PreviewImage preview = previews.getPreviewImage(*chosen);
  int orientation = 1;
  const auto tag = image.exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (tag != image.exifData().end() && tag->count() > 0 && tag->toLong() >= 1 && tag->toLong() <= 8)
    orientation = static_cast<int>(tag->toLong());
  return decodeJPEG(std::span(preview.pData(), static_cast<std::size_t>(preview.size())), maxPixelSize, orientation);
}

std::optional<Bitmap> makeThumbnail(const Input& input, const std::string& format, int maxPixelSize,
                                    ThumbnailOrigin origin) {
  const bool raw = imagelibraries::isRawFormat(format);
  if (origin == ThumbnailOrigin::storedPreviewIfPresent || raw) {
    bool hadPreview = false;
    try {
      imagelibraries::prepare();
      const auto image = input.file ? imagelibraries::openExiv2(*input.file) : imagelibraries::openExiv2(input.bytes);
      if (image) {
        image->readMetadata();
        if (auto thumb = previewThumbnail(*image, maxPixelSize, raw, hadPreview)) return thumb;
      }
    } catch (const Exiv2::AnyError&) {
      // A damaged header only rules out the preview; the image may still decode.
    }
    if (hadPreview || raw) return std::nullopt;
  }
  return decodeImage(input, format, maxPixelSize, origin == ThumbnailOrigin::ownThumbnail);
}

// libvips and Exiv2 are started by the paths that use them: a plain JPEG (every
// stored thumbnail) decodes through libjpeg-turbo alone, and the first
// thumbnails at launch must not wait for the libraries to start.
template <typename Body>
auto guarded(Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception&) {
    // libvips keeps its error text per thread; drop it with the failure.
    imagelibraries::clearLibvipsError();
    return std::nullopt;
  }
}

}  // namespace

std::optional<Bitmap> thumbnail(const std::filesystem::path& file, int maxPixelSize, ThumbnailOrigin origin) {
  return guarded([&]() -> std::optional<Bitmap> {
    // Opened by us rather than by name: libvips would read "[...]" in a file
    // name as load options.
    const OutsideFile input(file);
    const auto format = imagelibraries::sniffFormat(input.read(kSniffBytes));
    if (!format) return std::nullopt;
    return makeThumbnail(Input{{}, &input, {}}, *format, maxPixelSize, origin);
  });
}

std::optional<Bitmap> thumbnail(const std::filesystem::path& file, int maxPixelSize, ThumbnailOrigin origin,
                                std::vector<std::uint8_t>& head) {
  head.clear();
  return guarded([&]() -> std::optional<Bitmap> {
    const OutsideFile input(file);
    head = input.read(kHeaderBytes);
    const auto format = imagelibraries::sniffFormat(head);
    if (!format) return std::nullopt;
    return makeThumbnail(Input{{}, &input, head}, *format, maxPixelSize, origin);
  });
}

std::optional<Bitmap> thumbnail(std::span<const std::uint8_t> bytes, int maxPixelSize, ThumbnailOrigin origin) {
  return guarded([&]() -> std::optional<Bitmap> {
    const auto format = imagelibraries::sniffFormat(bytes);
    if (!format) return std::nullopt;
    return makeThumbnail(Input{bytes, nullptr, {}}, *format, maxPixelSize, origin);
  });
}

bool passesDecodeLimits(std::span<const std::uint8_t> bytes) {
  return guarded([&]() -> std::optional<bool> {
           const auto format = imagelibraries::sniffFormat(bytes);
           if (!format || imagelibraries::isRawFormat(*format)) return false;
           if (*format == "JPEG") {
             const auto layout = readJpegLayout(bytes);
             if (!layout) return false;
             if (layout->components == 1 || layout->components == 3)
               return std::int64_t{layout->width} * layout->height <= kMaxImagePixels &&
                      !(layout->progressive && layout->scans > kMaxProgressiveScans) &&
                      (!layout->holdsAllCoefficients || layout->coefficientBytes <= kMaxDecodeMemory);
           }
           if (*format == "BMP") {
             const auto memory = bmpDecodeMemory(bytes, static_cast<std::int64_t>(bytes.size()));
             return memory && *memory <= kMaxDecodeMemory;
           }
           // libvips reads the header alone until pixels are asked for.
           imagelibraries::prepare();
           const VSource source = VSource::new_from_memory(bytes.data(), bytes.size());
           const char* loader = vips_foreign_find_load_source(source.get_source());
           if (!loader || !imagelibraries::isAllowedLoader(loader, *format)) {
             vips_error_clear();
             return false;
           }
           const VImage header = VImage::new_from_source(source, loaderOptions(*format).c_str(),
                                                         VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
           return withinPixelLimit(header) && decodeMemory(header, *format) <= kMaxDecodeMemory;
         })
      .value_or(false);
}

std::optional<std::vector<std::uint8_t>> encodeJPEG(const Bitmap& image, double quality) {
  if (image.width <= 0 || image.height <= 0 || (image.bands != 1 && image.bands != 3) ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * image.bands)
    return std::nullopt;
  // libjpeg-turbo directly: a thumbnail is encoded in one call, without a
  // libvips pipeline and its worker thread. The encoder and its output buffer
  // are kept by the thread for the next thumbnail of a sync.
  thread_local const std::unique_ptr<void, TurboJpegDeleter> encoder(tjInitCompress());
  if (!encoder) return std::nullopt;
  const bool grey = image.bands == 1;
  const int subsampling = grey ? TJSAMP_GRAY : TJSAMP_420;
  const unsigned long bound = tjBufSize(image.width, image.height, subsampling);
  if (bound == static_cast<unsigned long>(-1)) return std::nullopt;
  thread_local ScratchBytes encoded;
  const auto lease = encoded.lease(bound);
  unsigned char* out = lease.bytes.data();
  unsigned long size = bound;
  const int q = std::clamp(static_cast<int>(quality * 100.0 + 0.5), 1, 100);
  if (tjCompress2(encoder.get(), image.pixels.data(), image.width, 0, image.height, grey ? TJPF_GRAY : TJPF_RGB, &out,
                  &size, subsampling, q, TJFLAG_NOREALLOC) != 0)
    return std::nullopt;
  return std::vector<std::uint8_t>(out, out + size);
}

}  // namespace pelvaro::ImageServices
