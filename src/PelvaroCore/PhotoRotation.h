#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Platform/Database.h"
#include "Platform/Geometry.h"
#include "Platform/RgbaImage.h"

namespace pelvaro {

// Quarter turns chosen by the user. Originals are never changed: the turn is
// stored per photo in `assets.rotation` (clockwise degrees, 0, 90, 180 or 270)
// and applied wherever the photo is shown or analysed. Face boxes are in unit
// coordinates of the picture as shown, origin at the lower left, y upwards.
namespace PhotoRotation {

// The nearest quarter turn of `degrees` (halves away from zero), as 0, 90, 180 or 270.
int normalized(int degrees);

// The box turned with the picture within the unit square: for 90 the point
// (x, y) goes to (y, 1 - x), so the picture's top edge ends at the right.
Rect rotateBox(const Rect& box, int degrees);

// The image turned clockwise by the normalized degrees; for 0 the very image
// handed in, not copied. Nothing for an image whose buffer does not match its size.
std::optional<RgbaImage> rotateImage(RgbaImage image, int degrees);

// Adds the turn to every listed photo in one write, turns its detected face
// boxes with it (hand tags keep their empty box) and puts it back into the face
// scan. No ids, or a turn that normalizes to 0, touches nothing. Ids without a
// photo are no error. Database errors are thrown; nothing has changed then. The
// photos' rows are named to the index's observations, so an open timeline reads
// just them again.
void rotate(std::span<const std::int64_t> assetIDs, int degrees, Database& db);

}  // namespace PhotoRotation
}  // namespace pelvaro
