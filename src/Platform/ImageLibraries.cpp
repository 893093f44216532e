#include "Platform/ImageLibraries.h"

#include <exiv2/exiv2.hpp>
#include <vips/vips8>
// After vips8: vector.h needs the glib and libvips declarations it does not include.
#include <vips/vector.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Platform/OutsideFile.h"

namespace pelvaro::imagelibraries {

namespace {

std::atomic<bool> prepared{false};

}  // namespace

void prepare() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("pelvaro") != 0) throw std::runtime_error("libvips konnte nicht gestartet werden.");
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    // libvips 8.14's run-time compiled (liborc) vector code corrupts the heap
    // when pipelines end on many threads at once (vips_vector_free); the plain
    // C paths are as fast at thumbnail sizes.
    vips_vector_set_enabled(FALSE);
    // Damaged files from outside are expected; their warnings are no news.
    g_log_set_handler(
        "VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    Exiv2::enableBMFF(true);
    prepared = true;
  });
}

void clearLibvipsError() {
  if (prepared) vips_error_clear();
}

namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() && std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

}  // namespace

std::optional<std::string> sniffFormat(std::span<const std::uint8_t> bytes) {
  if (startsWith(bytes, 0, "\xFF\xD8\xFF")) return "JPEG";
  if (startsWith(bytes, 0, "\x89PNG\r\n\x1A\n")) return "PNG";
  if (startsWith(bytes, 0, "GIF87a") || startsWith(bytes, 0, "GIF89a")) return "GIF";
  if (startsWith(bytes, 0, "BM") && bytes.size() >= 26) return "BMP";
  if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP")) return "WEBP";
  if (startsWith(bytes, 0, "FUJIFILMCCD-RAW")) return "RAF";
  if (startsWith(bytes, 0, "IIRO") || startsWith(bytes, 0, "IIRS") || startsWith(bytes, 0, "MMOR")) return "ORF";
  if (startsWith(bytes, 0, std::string_view("IIU\0", 4))) return "RW2";
  if (startsWith(bytes, 0, std::string_view("II*\0", 4))) return startsWith(bytes, 8, "CR") ? "CR2" : "TIFF";
  if (startsWith(bytes, 0, std::string_view("MM\0*", 4))) return "TIFF";
  if (startsWith(bytes, 4, "ftyp") && bytes.size() >= 12) {
    const std::string brand(reinterpret_cast<const char*>(bytes.data() + 8), 4);
    if (brand == "crx ") return "CR3";
    if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis") return "HEIC";
    if (brand == "mif1" || brand == "msf1" || brand == "heif") return "HEIF";
  }
  return std::nullopt;
}

bool isAllowedLoader(std::string_view loader, std::string_view format) {
  static constexpr std::array<std::string_view, 6> kAllowed = {"VipsForeignLoadJpeg", "VipsForeignLoadPng",
                                                               "VipsForeignLoadHeif", "VipsForeignLoadTiff",
                                                               "VipsForeignLoadWebp", "VipsForeignLoadNsgif"};
  if (loader.starts_with("VipsForeignLoadMagick")) return format == "BMP";
  return std::any_of(kAllowed.begin(), kAllowed.end(), [&](auto prefix) { return loader.starts_with(prefix); });
}

bool isRawFormat(std::string_view format) {
  return format == "CR2" || format == "CR3" || format == "ORF" || format == "RAF" || format == "RW2";
}

// Exiv2 0.27 hands out std::auto_ptr, deprecated since C++11; it is taken over
// into a unique_ptr here so that the rest of the code never sees it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::unique_ptr<Exiv2::Image> openExiv2(std::span<const std::uint8_t> bytes) {
  return std::unique_ptr<Exiv2::Image>(
      Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size())).release());
}

std::unique_ptr<Exiv2::Image> openExiv2(const OutsideFile& file) {
  // A FileIo of our own: opening by name would let Exiv2 read "http://" or
  // "data:" names as something other than a file. Exiv2 opens by name only, so
  // it is given the descriptor's own name: the file already checked, whatever
  // has since been put at its path.
  const std::string name = "/proc/self/fd/" + std::to_string(file.descriptor());
  return std::unique_ptr<Exiv2::Image>(
      Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(new Exiv2::FileIo(name))).release());
}

#pragma GCC diagnostic pop

}  // namespace pelvaro::imagelibraries
