/*
 * Checks lower-casing beyond ASCII and a name order that follows numbers and language rules.
 */
#include <gtest/gtest.h>

#include "Platform/TextCompare.h"

namespace pelvaro {
namespace {

TEST(TextCompareTests, LowerCaseIsTheDefaultMappingInEveryLocale) {
  // The dotted capital İ becomes two code points, an i and a combining dot above, so the text may
  // grow.
  EXPECT_EQ(lowercased("ROM 2019 Ölfeld İ"), "rom 2019 ölfeld i̇");
  EXPECT_EQ(lowercased("ẞ"), "ß");
}

TEST(TextCompareTests, NamesSortLikeAFileBrowser) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"Album 2", "Album 10", -1}, {"album", "ALBUM", 0}, {"Äpfel", "Birnen", -1}, {"Zoo", "apfel", 1}};
  for (const auto& c : cases) {
    // Only the sign of the result is compared, since its size is not fixed.
    const int result = localizedStandardCompare(c.a, c.b, "de_DE");
    EXPECT_EQ((result > 0) - (result < 0), c.order) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace pelvaro
