#include "PelvaroCore/PhotoRotation.h"

#include <cmath>
#include <cstring>

namespace pelvaro::PhotoRotation {

int normalized(int degrees) {
  const auto quarters = static_cast<long long>(std::round(static_cast<double>(degrees) / 90.0));
  const auto turned = static_cast<int>((quarters * 90) % 360);
  return turned < 0 ? turned + 360 : turned;
}

Rect rotateBox(const Rect& box, int degrees) {
  switch (normalized(degrees)) {
    case 90:
      return {box.y, 1 - box.x - box.width, box.height, box.width};
    case 180:
      return {1 - box.x - box.width, 1 - box.y - box.height, box.width, box.height};
    case 270:
      return {1 - box.y - box.height, box.x, box.height, box.width};
    default:
      return box;
  }
}

std::optional<RgbaImage> rotateImage(RgbaImage image, int degrees) {
  const int turn = normalized(degrees);
  if (turn == 0) return image;
  if (!image.isWellFormed()) return std::nullopt;
  const int w = image.width;
  const int h = image.height;
  RgbaImage turned = turn == 180 ? RgbaImage(w, h) : RgbaImage(h, w);
  // Source pixel (x, y), rows from the top, lands at:
  //   90: (h - 1 - y, x)   180: (w - 1 - x, h - 1 - y)   270: (y, w - 1 - x)
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int u = 0;
      int v = 0;
      if (turn == 90) {
        u = h - 1 - y;
        v = x;
      } else if (turn == 180) {
        u = w - 1 - x;
        v = h - 1 - y;
      } else {
        u = y;
        v = w - 1 - x;
      }
      std::memcpy(turned.pixel(u, v), image.pixel(x, y), 4);
    }
  }
  return turned;
}

void rotate(std::span<const std::int64_t> assetIDs, int degrees, Database& db) {
  const int turn = normalized(degrees);
  if (assetIDs.empty() || turn == 0) return;
  db.write([&](Connection& c) {
    for (const auto id : assetIDs) {
      // Clearing the stamp puts the photo back into the face scan, so its faces
      // are found again on the turned picture. The named row lets an open
      // timeline read just this photo again.
      c.noteRows("assets", std::span(&id, 1));
      c.execute("UPDATE assets SET rotation = (((rotation + ?) % 360) + 360) % 360, facesScannedAt = NULL WHERE id = ?",
                {turn, id});
      struct StoredBox {
        std::int64_t id;
        Rect box;
      };
      std::vector<StoredBox> boxes;
      c.forEachRow("SELECT id, boxX, boxY, boxWidth, boxHeight FROM faces WHERE assetID = ? AND boxWidth > 0", {id},
                   [&](const Row& row) {
                     boxes.push_back({row.get<std::int64_t>("id"),
                                      {row.get<double>("boxX"), row.get<double>("boxY"), row.get<double>("boxWidth"),
                                       row.get<double>("boxHeight")}});
                   });
      for (const auto& [faceID, box] : boxes) {
        const Rect turned = rotateBox(box, turn);
        c.execute("UPDATE faces SET boxX = ?, boxY = ?, boxWidth = ?, boxHeight = ? WHERE id = ?",
                  {turned.x, turned.y, turned.width, turned.height, faceID});
      }
    }
  });
}

}  // namespace pelvaro::PhotoRotation
