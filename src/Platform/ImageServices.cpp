#include "Platform/ImageServices.h"

#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "Platform/ImageLibraries.h"

namespace pelvaro::ImageServices {

namespace {

using vips::VImage;
using vips::VSource;

constexpr std::size_t kSniffBytes = 32;

// The decoder must fail on a cut-off file: by default libjpeg pads the missing
// rows with grey and reports success. Given to the loader itself, since
// thumbnail_source drops its own "fail_on" in libvips 8.14.
constexpr const char* kFailOnTruncation = "fail_on=truncated";

// Only these loaders may see outside bytes: the formats we promise, nothing that
// interprets documents or scripts. ImageMagick is reached for BMP alone.
bool isAllowedLoader(std::string_view loader, std::string_view format) {
  static constexpr std::array<std::string_view, 6> kAllowed = {"VipsForeignLoadJpeg", "VipsForeignLoadPng",
                                                               "VipsForeignLoadHeif", "VipsForeignLoadTiff",
                                                               "VipsForeignLoadWebp", "VipsForeignLoadNsgif"};
  if (loader.starts_with("VipsForeignLoadMagick")) return format == "BMP";
  return std::any_of(kAllowed.begin(), kAllowed.end(), [&](auto prefix) { return loader.starts_with(prefix); });
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Copies the result out of libvips as 8-bit sRGB or grey without alpha.
std::optional<Bitmap> toBitmap(VImage image) {
  if (image.has_alpha()) image = image.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
  const bool grey = image.bands() == 1;
  image = image.colourspace(grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
  if (image.bands() > 3) image = image.extract_band(0, VImage::option()->set("n", 3));
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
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

// The decoded image scaled down, checked against the loaders allowed for
// `format` and against the pixel limit before any pixel is decoded.
std::optional<VImage> scaledImage(const VSource& source, std::string_view format, int maxPixelSize,
                                  bool applyOrientation) {
  const char* loader = vips_foreign_find_load_source(source.get_source());
  if (!loader || !isAllowedLoader(loader, format)) {
    vips_error_clear();
    return std::nullopt;
  }
  const VImage header = VImage::new_from_source(source, "", VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
  if (!withinPixelLimit(header)) return std::nullopt;
  return VImage::thumbnail_source(source, maxPixelSize,
                                  VImage::option()
                                      ->set("height", maxPixelSize)
                                      ->set("size", VIPS_SIZE_DOWN)
                                      ->set("no_rotate", !applyOrientation)
                                      ->set("option_string", kFailOnTruncation));
}

std::optional<Bitmap> decodeThumbnail(const VSource& source, std::string_view format, int maxPixelSize) {
  const auto scaled = scaledImage(source, format, maxPixelSize, true);
  return scaled ? toBitmap(*scaled) : std::nullopt;
}

// BMP goes through ImageMagick, which libvips 8.14 reaches only from memory.
std::optional<Bitmap> decodeBMP(std::span<const std::uint8_t> bytes, int maxPixelSize) {
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!loader || !isAllowedLoader(loader, "BMP")) {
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

std::optional<std::vector<std::uint8_t>> readWholeFile(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size <= 0 || info.st_size > kMaxImagePixels * 4) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
    if (got <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

// The stored preview of a RAW file: the smallest one that covers the asked size,
// else the largest, turned upright by the file's own orientation (previews carry
// none of their own).
std::optional<Bitmap> previewThumbnail(Exiv2::Image& image, int maxPixelSize, bool& hadPreview) {
  Exiv2::PreviewManager previews(image);
  Exiv2::PreviewPropertiesList list = previews.getPreviewProperties();
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& p) { return p.mimeType_ != "image/jpeg"; }),
             list.end());
  hadPreview = !list.empty();
  if (list.empty()) return std::nullopt;
  auto longer = [](const Exiv2::PreviewProperties& p) { return std::max(p.width_, p.height_); };
  std::sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return longer(a) < longer(b); });
  auto chosen = std::find_if(list.begin(), list.end(),
                             [&](const auto& p) { return longer(p) >= static_cast<std::uint32_t>(maxPixelSize); });
  if (chosen == list.end()) chosen = std::prev(list.end());
  const Exiv2::PreviewImage preview = previews.getPreviewImage(*chosen);
  const VSource previewSource = VSource::new_from_memory(preview.pData(), preview.size());
  auto scaled = scaledImage(previewSource, "JPEG", maxPixelSize, false);
  if (!scaled) return std::nullopt;
  VImage thumb = *scaled;
  const auto orientation = image.exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (orientation != image.exifData().end() && orientation->count() > 0) {
    const long value = orientation->toLong();
    if (value >= 2 && value <= 8) {
      thumb = thumb.copy();
      thumb.set(VIPS_META_ORIENTATION, static_cast<int>(value));
      thumb = thumb.autorot();
    }
  }
  return toBitmap(thumb);
}

template <typename ExivInput>
std::optional<Bitmap> makeThumbnail(const VSource& source, const ExivInput& exivInput, const std::string& format,
                                    int maxPixelSize, ThumbnailOrigin origin) {
  if (origin == ThumbnailOrigin::storedPreviewIfPresent || imagelibraries::isRawFormat(format)) {
    bool hadPreview = false;
    try {
      const auto image = imagelibraries::openExiv2(exivInput);
      if (image) {
        image->readMetadata();
        if (auto thumb = previewThumbnail(*image, maxPixelSize, hadPreview)) return thumb;
      }
    } catch (const Exiv2::AnyError&) {
      // A damaged header only rules out the preview; the image may still decode.
    }
    if (hadPreview || imagelibraries::isRawFormat(format)) return std::nullopt;
  }
  return decodeThumbnail(source, format, maxPixelSize);
}

template <typename Body>
auto guarded(Body body) -> decltype(body()) {
  try {
    imagelibraries::prepare();
    return body();
  } catch (const std::exception&) {
    // libvips keeps its error text per thread; drop it with the failure.
    vips_error_clear();
    return std::nullopt;
  }
}

}  // namespace

std::optional<Bitmap> thumbnail(const std::filesystem::path& file, int maxPixelSize, ThumbnailOrigin origin) {
  return guarded([&]() -> std::optional<Bitmap> {
    // Opened by us rather than by name: libvips would read "[...]" in a file
    // name as load options.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::array<std::uint8_t, kSniffBytes> head{};
    const ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
    if (got <= 0) return std::nullopt;
    const auto format = imagelibraries::sniffFormat(std::span(head.data(), static_cast<std::size_t>(got)));
    if (!format) return std::nullopt;
    if (*format == "BMP") {
      const auto bytes = readWholeFile(fd.get());
      return bytes ? decodeBMP(*bytes, maxPixelSize) : std::nullopt;
    }
    const VSource source = VSource::new_from_descriptor(fd.get());
    return makeThumbnail(source, file, *format, maxPixelSize, origin);
  });
}

std::optional<Bitmap> thumbnail(std::span<const std::uint8_t> bytes, int maxPixelSize, ThumbnailOrigin origin) {
  return guarded([&]() -> std::optional<Bitmap> {
    const auto format = imagelibraries::sniffFormat(bytes);
    if (!format) return std::nullopt;
    if (*format == "BMP") return decodeBMP(bytes, maxPixelSize);
    const VSource source = VSource::new_from_memory(bytes.data(), bytes.size());
    return makeThumbnail(source, bytes,
                         *format, maxPixelSize, origin);
  });
}

std::optional<std::vector<std::uint8_t>> encodeJPEG(const Bitmap& image, double quality) {
  if (image.width <= 0 || image.height <= 0 || (image.bands != 1 && image.bands != 3) ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * image.bands)
    return std::nullopt;
  // libjpeg-turbo directly: a thumbnail is encoded in one call, without a
  // libvips pipeline and its worker thread.
  const tjhandle encoder = tjInitCompress();
  if (!encoder) return std::nullopt;
  const bool grey = image.bands == 1;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int q = std::clamp(static_cast<int>(quality * 100.0 + 0.5), 1, 100);
  const int failed = tjCompress2(encoder, image.pixels.data(), image.width, 0, image.height,
                                 grey ? TJPF_GRAY : TJPF_RGB, &out, &size, grey ? TJSAMP_GRAY : TJSAMP_420, q, 0);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (failed == 0 && out) bytes.emplace(out, out + size);
  tjFree(out);
  tjDestroy(encoder);
  return bytes;
}

}  // namespace pelvaro::ImageServices
