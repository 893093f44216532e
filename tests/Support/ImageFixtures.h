#pragma once

#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ImageLibraries.h"
#include "Platform/ImageServices.h"

namespace pelvaro::testing {

// Exiv2 keys with values in Exiv2's text form ("48/1 6/1 0/1" for a rational
// triple). A key given twice is written twice (repeated IPTC datasets).
using Tags = std::vector<std::pair<std::string, std::string>>;

// The JPEG `bytes` with its Exif, IPTC and XMP replaced by the given tags.
inline std::vector<std::uint8_t> withTags(const std::vector<std::uint8_t>& bytes, const Tags& tags) {
  if (tags.empty()) return bytes;
  auto file = imagelibraries::openExiv2(bytes);
  file->readMetadata();
  Exiv2::ExifData exif;
  Exiv2::IptcData iptc;
  Exiv2::XmpData xmp;
  for (const auto& [key, value] : tags) {
    if (key.starts_with("Xmp.")) {
      xmp[key] = value;
    } else if (key.starts_with("Iptc.")) {
      Exiv2::Iptcdatum datum{Exiv2::IptcKey(key)};
      datum.setValue(value);
      iptc.add(datum);
    } else {
      exif[key] = value;
    }
  }
  file->setExifData(exif);
  file->setIptcData(iptc);
  file->setXmpData(xmp);
  file->writeMetadata();
  Exiv2::BasicIo& io = file->io();
  io.seek(0, Exiv2::BasicIo::beg);
  const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
  return std::vector<std::uint8_t>(written.pData_, written.pData_ + written.size_);
}

// `image` as a JPEG file's bytes.
inline std::vector<std::uint8_t> jpegBytes(const vips::VImage& image, int quality = 75) {
  VipsBlob* blob = image.jpegsave_buffer(vips::VImage::option()->set("Q", quality));
  std::size_t size = 0;
  const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(blob, &size));
  std::vector<std::uint8_t> bytes(data, data + size);
  vips_area_unref(VIPS_AREA(blob));
  return bytes;
}

// A JPEG of a flat colour with the given Exif and IPTC tags.
inline std::vector<std::uint8_t> makeJPEG(int width, int height, const Tags& tags = {}, int bands = 3) {
  imagelibraries::prepare();
  const vips::VImage image =
      (vips::VImage::black(width, height, vips::VImage::option()->set("bands", bands)) + 90).cast(VIPS_FORMAT_UCHAR);
  return withTags(jpegBytes(image), tags);
}

// A JPEG of a random 9 x 8 grid of greys stretched to the size: pictures of
// different seeds never look alike to the similar-photo series.
inline std::vector<std::uint8_t> makePatternJPEG(int width, int height, unsigned seed) {
  imagelibraries::prepare();
  std::mt19937 random(seed);
  std::vector<std::uint8_t> cells(9 * 8);
  for (auto& cell : cells) cell = static_cast<std::uint8_t>(random() % 256);
  const vips::VImage grid = vips::VImage::new_from_memory(cells.data(), cells.size(), 9, 8, 1, VIPS_FORMAT_UCHAR);
  return jpegBytes(grid.resize(
      width / 9.0, vips::VImage::option()->set("vscale", height / 8.0)->set("kernel", VIPS_KERNEL_NEAREST)));
}

// Width and height of the decoded picture; (0, 0) when it does not decode.
inline std::pair<int, int> decodedSize(const std::vector<std::uint8_t>& jpeg) {
  const auto image = ImageServices::thumbnail(jpeg, 4096, ThumbnailOrigin::decodeImage);
  return image ? std::pair(image->width, image->height) : std::pair(0, 0);
}

inline void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::filesystem::path fixturePhoto(const std::string& name) {
  return std::filesystem::path(PELVARO_FIXTURES_DIR) / "photos" / name;
}

// A thumbnail as the sync stores it, of a real photo (so that its data is no
// flat run a cut could hide in), cut to `fraction` of its bytes when below 1.
inline std::vector<std::uint8_t> photoThumbnail(double fraction = 1) {
  const auto bitmap =
      ImageServices::thumbnail(fixturePhoto("solvay-conference-1927_1600px.jpg"), 512, ThumbnailOrigin::decodeImage);
  auto bytes = bitmap ? ImageServices::encodeJPEG(*bitmap, 0.8).value_or(std::vector<std::uint8_t>{})
                      : std::vector<std::uint8_t>{};
  if (fraction < 1) bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
  return bytes;
}

}  // namespace pelvaro::testing
