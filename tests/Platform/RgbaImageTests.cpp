/*
 * Checks the conversion of bitmaps with one, three or four bands to four bytes per pixel, and that
 * inconsistent bitmaps give an empty image.
 */
#include <gtest/gtest.h>

#include "Platform/ImageServices.h"
#include "Platform/RgbaImage.h"

namespace pelvaro {
namespace {

TEST(RgbaImage, ConvertsBitmapsOfEveryBandCount) {
  struct Case {
    int bands;
    std::vector<std::uint8_t> pixels;  // two pixels
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {1, {10, 200}, {10, 10, 10, 255, 200, 200, 200, 255}},
      {3, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {4, {1, 2, 3, 0, 4, 5, 6, 128}, {1, 2, 3, 0, 4, 5, 6, 128}},
  };
  for (const Case& c : cases) {
    const RgbaImage image = rgbaImage(Bitmap{2, 1, c.bands, c.pixels});
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.pixels, c.expected) << c.bands << " bands";
  }
}

TEST(RgbaImage, GivesAnEmptyImageForBitmapsThatDoNotAddUp) {
  // Four bytes do fit 2 x 1 x 2, so the band count alone is refused.
  EXPECT_TRUE(rgbaImage(Bitmap{2, 1, 2, {1, 2, 3, 4}}).isEmpty());
  EXPECT_TRUE(rgbaImage(Bitmap{2, 2, 3, {1, 2, 3}}).isEmpty());
  EXPECT_TRUE(rgbaImage(Bitmap{0, 5, 3, {}}).isEmpty());
  // The product -1 x -1 x 1 equals the one byte given, so comparing sizes alone would let this
  // pass.
  EXPECT_TRUE(rgbaImage(Bitmap{-1, -1, 1, {1}}).isEmpty());
}

}  // namespace
}  // namespace pelvaro
