/*
 * Checks how a photo's original is opened on the desktop. The row is read and the file fetched in
 * the background, the file is tested for being a photo, and only then does it reach the recording
 * desktop; failures end in one alert. The ids being worked on are kept in a set, which is what
 * merges repeated requests, and tests pump the executor until no task is left before they look at
 * results.
 */
#include <gtest/gtest.h>

#include "OrganizingFixture.h"
#include "Pelvaro/Model/ErrorMessages.h"

namespace pelvaro {
namespace {

using testing::makePatternJPEG;
using testing::writeFile;

class OriginalsTests : public testing::OrganizingTest {
 protected:
  // Passing false builds the model without an index, in which case there is no row to look up and
  // a request ends without a fetch.
  Originals make(bool withIndex = true) {
    return Originals(context(), stores(withIndex), Originals::Dependencies{connectors(), &desktop_});
  }
  void finish(Originals& originals) {
    ASSERT_TRUE(executor_.runUntil([&] { return originals.runningTasks() == 0; }));
  }

  testing::RecordingDesktop desktop_;
};

TEST_F(OriginalsTests, OpensThePhotoFileOnceWhileItIsFetched) {
  auto originals = make();
  const auto id = addPhoto("a.jpg");
  originals.openOriginal(id);
  // The id is already in the set of photos being opened, so this call adds nothing: one fetch and
  // one opened file are counted below.
  originals.openOriginal(id);
  EXPECT_EQ(originals.opening(), std::set<std::int64_t>{id});
  finish(originals);
  EXPECT_EQ(connector_->originals, 1);
  EXPECT_EQ(desktop_.opened, std::vector<std::filesystem::path>{originals_ / "a.jpg"});
  EXPECT_TRUE(originals.opening().empty());
  EXPECT_TRUE(alerts_.empty());

  originals.openOriginal(999);
  finish(originals);
  EXPECT_TRUE(originals.opening().empty()) << "a photo no longer there is dropped silently";
  EXPECT_TRUE(alerts_.empty());
  make(false).openOriginal(id);
  EXPECT_EQ(connector_->originals, 1);
}

TEST_F(OriginalsTests, OnlyPhotoFilesReachTheDesktop) {
  // Name and content must both fit: the script has the right extension but the wrong bytes, the
  // .desktop file the reverse. The extension is compared ignoring case, and a folder or a missing
  // path is refused.
  writeFile(originals_ / "script.jpg", std::vector<std::uint8_t>{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h'});
  writeFile(originals_ / "photo.desktop", makePatternJPEG(20, 20, 1));
  writeFile(originals_ / "photo.JPG", makePatternJPEG(20, 20, 1));
  std::filesystem::create_directory(originals_ / "folder.jpg");
  EXPECT_FALSE(Originals::isPhotoFile(originals_ / "script.jpg"));
  EXPECT_FALSE(Originals::isPhotoFile(originals_ / "photo.desktop"));
  EXPECT_FALSE(Originals::isPhotoFile(originals_ / "folder.jpg"));
  EXPECT_FALSE(Originals::isPhotoFile(originals_ / "missing.jpg"));
  EXPECT_TRUE(Originals::isPhotoFile(originals_ / "photo.JPG"));

  auto originals = make();
  // Passing false keeps addPhoto from writing its own picture over the script.
  originals.openOriginal(addPhoto("script.jpg", std::nullopt, false));
  finish(originals);
  EXPECT_TRUE(desktop_.opened.empty());
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].first, "Das Original ließ sich nicht öffnen");
}

TEST_F(OriginalsTests, FailuresSpeakOfThePhotosOwnSource) {
  auto originals = make();
  originals.openOriginal(addPhoto("gone.jpg", std::nullopt, false));
  finish(originals);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].second, "Die Datei liegt nicht mehr im Ordner, oder das Laufwerk ist nicht angeschlossen.");

  // A source that cannot be reached in this run: no connector.
  const testing::IndexBuilder build(*library_->index());
  // The photo hangs on a second source that the fixture has no connector for. The user reads the
  // same text as for a source without access, worded for a local folder.
  const auto unreachable =
      build.insert(Asset::make(build.source(SourceKind::localFolder, "NAS"), "x.jpg", "x.jpg", std::nullopt));
  originals.openOriginal(unreachable);
  finish(originals);
  EXPECT_TRUE(originals.opening().empty());
  ASSERT_EQ(alerts_.size(), 2u);
  EXPECT_EQ(alerts_[1].first, "Das Original ließ sich nicht öffnen");
  EXPECT_EQ(alerts_[1].second, userMessage(ConnectorError::notAuthorized(), SourceKind::localFolder));
}

TEST_F(OriginalsTests, TheRowIsReadOffTheMainThreadAndAFailedReadIsTold) {
  auto originals = make();
  // Stored before the table is renamed, as adding a photo needs the table too.
  const auto id = addPhoto("a.jpg");
  // The index cannot be read: the table is gone.
  testing::permitted(library_->index())->database().write([](Connection& c) {
    c.execute("ALTER TABLE assets RENAME TO assets_gone");
  });
  ::testing::internal::CaptureStderr();
  originals.openOriginal(id);
  // Checked before the executor is pumped, so the call has returned with its work still pending.
  EXPECT_EQ(originals.runningTasks(), 1u) << "the row is read on a thread of its own";
  finish(originals);
  const auto logged = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(originals.opening().empty());
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].first, "Das Original ließ sich nicht öffnen");
  EXPECT_EQ(alerts_[0].second.find("assets"), std::string::npos) << "SQLite's text is not shown: " << alerts_[0].second;
  EXPECT_NE(logged.find("no such table: assets"), std::string::npos) << logged;
  // The failed read ends the request before the connector is asked for anything.
  EXPECT_EQ(connector_->originals, 0);
}

}  // namespace
}  // namespace pelvaro
