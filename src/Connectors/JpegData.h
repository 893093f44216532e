#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/ImageServices.h"

namespace pelvaro {

// The one JPEG encoder of the connectors' own thumbnails; every caller passes
// quality 0.8. Nothing when the image cannot be encoded.
std::optional<std::vector<std::uint8_t>> jpegData(const Bitmap& image, double quality);

}  // namespace pelvaro
