/*
 * Checks the collector that gathers a resource's first bytes and says when its request can be
 * stopped, whichever of bytes, request id and end comes first.
 */
#include "Connectors/HeaderCollector.h"

#include <gtest/gtest.h>

#include "Connectors/OriginalHeader.h"

namespace pelvaro {
namespace {

TEST(HeaderCollectorTest, EnoughBytesBeforeTheRequestIdStillStopTheRequest) {
  HeaderCollector enough;
  // One byte above the limit gives true, but no id is known yet; setRequestID therefore repeats
  // the answer, or the request would run on.
  EXPECT_TRUE(enough.append(std::vector<std::uint8_t>(kOriginalHeaderBytes + 1, 7)));
  EXPECT_FALSE(enough.append(std::vector<std::uint8_t>(10, 8))) << "later chunks are ignored";
  EXPECT_TRUE(enough.setRequestID(12));
  EXPECT_EQ(enough.wait().size(), kOriginalHeaderBytes + 1);

  // A short resource that completed before its id was known needs no stop.
  HeaderCollector completed;
  EXPECT_FALSE(completed.append(std::vector<std::uint8_t>(100, 1)));
  completed.finish(nullptr);
  EXPECT_FALSE(completed.setRequestID(13));
  EXPECT_EQ(completed.wait(), std::vector<std::uint8_t>(100, 1));
}

TEST(HeaderCollectorTest, TheFirstFinishDecides) {
  const auto error = std::make_exception_ptr(std::runtime_error("weg"));
  HeaderCollector failed;
  failed.finish(error);
  // A later success does not clear the first error.
  failed.finish(nullptr);
  EXPECT_THROW(failed.wait(), std::runtime_error);

  HeaderCollector partial;
  partial.append(std::vector<std::uint8_t>{1, 2, 3});
  partial.finish(error);
  EXPECT_EQ(partial.wait(), (std::vector<std::uint8_t>{1, 2, 3})) << "bytes that arrived beat a later error";
}

}  // namespace
}  // namespace pelvaro
