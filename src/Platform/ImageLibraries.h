#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Exiv2 {
class Image;
}

namespace pelvaro {
class OutsideFile;
}

// Shared set-up of libvips and Exiv2 for the image operations of this folder.
namespace pelvaro::imagelibraries {

// Starts libvips and Exiv2 once per process with the settings every caller
// relies on: no operation cache (a rewritten file must never give old pixels),
// one worker thread per image (callers run one image per thread), Exiv2 quiet
// and with ISO-BMFF (HEIC, CR3) support. Starting them takes a tenth of a
// second or more, so callers prepare only on the paths that use them.
void prepare();

// Drops the calling thread's libvips error text after a failed operation; does
// nothing while libvips has not been started.
void clearLibvipsError();

// The format of an image file from its first bytes, as its upper-case file
// extension (see ImageProperties::format), or nothing. TIFF-based RAW files
// (DNG, NEF, ARW) read as "TIFF" here.
std::optional<std::string> sniffFormat(std::span<const std::uint8_t> bytes);

// Whether the format is a RAW format that libvips cannot decode at all (only its
// stored previews can be read).
bool isRawFormat(std::string_view format);

// Whether libvips's `loader` may read outside bytes sniffed as `format`: only
// the loaders of the formats we promise, nothing that interprets documents or
// scripts. ImageMagick is allowed for BMP alone, and only once the caller has
// checked the BMP header itself.
bool isAllowedLoader(std::string_view loader, std::string_view format);

// Exiv2's handle on bytes or on an open file, or nothing when Exiv2 knows no
// such format. Throws Exiv2::AnyError for unreadable input.
std::unique_ptr<Exiv2::Image> openExiv2(std::span<const std::uint8_t> bytes);
std::unique_ptr<Exiv2::Image> openExiv2(const OutsideFile& file);

}  // namespace pelvaro::imagelibraries
