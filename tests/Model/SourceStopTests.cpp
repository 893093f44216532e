#include <gtest/gtest.h>

#include "Connectors/ConnectorError.h"
#include "ModelFixture.h"

namespace pelvaro {
namespace {

using testing::FailingConnector;

class SourceStopTests : public testing::ModelTest {};

// A new root of a cloud source gets a new connector. Asked for while the old
// root's stopped sync still ends, its sync must not become one more round of
// that sync (with the old connector, or lost with its cancel): it waits and
// then runs with its own connector, after what was waiting for the stop.
TEST_F(SourceStopTests, ASyncAskedForWhileTheStoppedOneEndsWaitsAndRunsWithItsOwnConnector) {
  auto library = makeLibrary();
  startLibrary(*library);
  for (const auto kind : {SourceKind::dropbox, SourceKind::googleDrive, SourceKind::oneDrive}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const auto id = *testing::permitted(library->index())->addSource(kind, "Quelle", "/alt", std::nullopt).id;
    const auto failure = std::make_exception_ptr(ConnectorError::transport("nie"));
    auto oldRoot = std::make_shared<FailingConnector>(kind, failure, true);
    auto newRoot = std::make_shared<FailingConnector>(kind, failure);
    library->syncs().runSync(id, oldRoot, "T");
    oldRoot->entered.wait();

    std::vector<std::string> order;
    library->syncs().cancelSync(id, [&] { order.push_back("stopped"); });
    testing::permitted(library->index())->setSourceRoot(id, "/neu", std::nullopt);
    library->syncs().runSync(id, newRoot, "T");
    EXPECT_TRUE(order.empty()) << "the old sync has not ended yet";
    EXPECT_EQ(library->syncs().runningSyncCount(), 1u) << "the new sync waits";

    ASSERT_TRUE(executor_.runUntil([&] { return !order.empty(); }));
    ASSERT_TRUE(executor_.runUntil([&] { return newRoot->entered.try_wait(); }, std::chrono::seconds(5)))
        << "the new root was never listed";
    finishSyncs(*library);
    EXPECT_EQ(library->alert()->message, "nie Pelvaro versucht es beim nächsten Abgleich erneut.")
        << "the new root's own sync ran and failed";
    library->setAlert(std::nullopt);
  }
}

}  // namespace
}  // namespace pelvaro
