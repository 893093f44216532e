/*
 * Passes image and quality through unchanged; a failed encoding stays an empty optional.
 */
#include "Connectors/JpegData.h"

namespace pelvaro {

std::optional<std::vector<std::uint8_t>> jpegData(const Bitmap& image, double quality) {
  return ImageServices::encodeJPEG(image, quality);
}

}  // namespace pelvaro
