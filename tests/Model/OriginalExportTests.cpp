/*
 * Runs photo exports against a temporary folder and checks what lands on disk, what the folder
 * panel says and which alerts appear. A recording desktop answers the panel and notes revealed
 * folders, while small connectors decide how an original is fetched: held back, stopped, missing
 * or disturbed. An export hops between background work and the test's own thread, so the executor
 * has to be pumped before a panel, an alert or the end of a run can be seen. The panel's answer
 * must therefore be set before the executor is pumped, and a held fetch must be released before a
 * test waits for the run to finish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>

#include "OrganizingFixture.h"
#include "SmallDisk.h"
#include "TextFiles.h"

namespace pelvaro {
namespace {

using testing::makePatternJPEG;
using testing::readFile;
using testing::writeFile;

// A local folder that only hands out originals; a test says how it fetches one.
struct OriginalsOnly : SourceConnector {
  explicit OriginalsOnly(std::filesystem::path folder) : folder_(std::move(folder)) {}
  SourceKind kind() const override { return SourceKind::localFolder; }
  // An export asks for originals alone; throwing here and in thumbnail turns any other request
  // into a failure instead of quietly answering with empty data.
  ChangeBatch changes(const std::optional<std::string>&, std::stop_token) const override {
    throw ConnectorError::unsupportedFormat();
  }
  std::vector<std::uint8_t> thumbnail(const std::string&, ThumbnailSize, std::stop_token) const override {
    throw ConnectorError::unsupportedFormat();
  }
  bool providesDetails() const override { return false; }
  std::filesystem::path folder_;
};

// Holds the fetch of one original until the test releases it, deaf to a stop
// as a slow read is; a missing file is not found.
struct HeldOriginals final : OriginalsOnly {
  HeldOriginals(std::filesystem::path folder, std::string held)
      : OriginalsOnly(std::move(folder)), held_(std::move(held)) {}
  // Returns the path inside the source folder itself, not a temporary copy, so the exporter has to
  // copy from it and leave it in place.
  std::filesystem::path original(const std::string& remoteID, std::stop_token) const override {
    // Counted before the gate, so a fetch that is still held already shows in the total.
    ++fetched;
    if (remoteID == held_) {
      // Signals before blocking, so a test that waits on reached knows the worker is inside the
      // fetch. The latch starts at one and must not be counted down below zero, so the held photo
      // may be fetched only once per connector.
      reached.count_down();
      released.wait();
    }
    if (!std::filesystem::exists(folder_ / remoteID)) throw ConnectorError::notFound(remoteID);
    return folder_ / remoteID;
  }
  std::string held_;
  // Mutable because original() is const. A test that names a held photo has to count released
  // down, or the worker stays blocked and the run cannot end.
  mutable std::latch reached{1}, released{1};
  mutable std::atomic<int> fetched = 0;
};

class OriginalExportTests : public testing::OrganizingTest {
 protected:
  // create_directory makes a single level, so dir_ must exist by then. The panel answers with the
  // target unless a test changes or resets the answer.
  void SetUp() override {
    OrganizingTest::SetUp();
    std::filesystem::create_directory(target_);
    desktop_.answer = target_;
  }

  // Without a connector of its own a test gets the fixture's. The clock is pinned to noon UTC on
  // 15 December 2025, which is what makes the folder name "Pelvaro-Export 2025-12-15" predictable.
  std::unique_ptr<OriginalExport> make(
      std::function<std::shared_ptr<const SourceConnector>(std::int64_t)> connector = nullptr) {
    return std::make_unique<OriginalExport>(
        context(), OriginalExport::Stores{stores(), stores()},
        OriginalExport::Dependencies{library_->sidebar(), library_->timeline(), connector ? connector : connectors(),
                                     &desktop_, "de_DE", "Europe/Berlin",
                                     [] { return dateFromMilliseconds(1'765'800'000'000); }});
  }

  // A failed ASSERT leaves this helper only, not the test that called it, so the caller's checks
  // still run after a timeout.
  void finish(OriginalExport& run) {
    ASSERT_TRUE(executor_.runUntil([&] { return run.runningTasks() == 0; }));
  }

  // Directory order is unspecified, hence the sort. Hidden entries are listed as well, so a
  // temporary copy left behind would make a comparison fail.
  std::vector<std::string> exported(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path target_ = dir_ / "Ziel";
  testing::RecordingDesktop desktop_;
};

// The number is padded to the digits of the total, but to two at least: 7 of 9 gives "07", 1 of
// 100 gives "001", 1 of 1000 gives "0001".
TEST_F(OriginalExportTests, NumberedNamesAreWideEnoughForTheTotal) {
  EXPECT_EQ(OriginalExport::numberedExportName(7, 9, "IMG_0042.HEIC", {}), "07 IMG_0042.HEIC");
  EXPECT_EQ(OriginalExport::numberedExportName(1, 100, "a.jpg", {}), "001 a.jpg");
  EXPECT_EQ(OriginalExport::numberedExportName(100, 100, "a.jpg", {}), "100 a.jpg");
  EXPECT_EQ(OriginalExport::numberedExportName(1, 1000, "a.jpg", {}), "0001 a.jpg");
  // "03 a.jpg" equals the taken "03 A.JPG" when case is ignored, so "-2" goes in before the
  // extension. The spelling of the new name is kept.
  EXPECT_EQ(OriginalExport::numberedExportName(3, 10, "a.jpg", {"03 A.JPG"}), "03 a-2.jpg");
}

TEST_F(OriginalExportTests, DatedNamesFollowTheZoneAndNumberClashesIgnoringCase) {
  // 23:30 UTC on 14 July is already the 15th in Berlin.
  const auto lateEvening = dateFromMilliseconds(1'720'999'800'000);
  // Berlin is two hours ahead of UTC in July, which makes the local time 01:30.
  const std::string zone = "Europe/Berlin";
  std::vector<std::string> given;
  // Each result joins the taken names before the next is asked for. The third name finds both the
  // plain one and "-2" in use and moves on to "-3".
  for (const auto* name : {"IMG_0001.JPG", "img_0001.jpg", "IMG_0001.JPG"})
    given.push_back(OriginalExport::datedExportName(lateEvening, name, given, zone));
  EXPECT_EQ(given, (std::vector<std::string>{"2024-07-15 IMG_0001.JPG", "2024-07-15 img_0001-2.jpg",
                                             "2024-07-15 IMG_0001-3.JPG"}));
  // The same instant in UTC still belongs to the 14th, so the date comes from the zone passed in
  // and not from the machine's.
  EXPECT_EQ(OriginalExport::datedExportName(lateEvening, "a.jpg", {}, "UTC"), "2024-07-14 a.jpg");

  // Without a date there is no prefix. A name without an extension gets its number at the end, and
  // the Ä/ä pair shows that ignoring case has to work beyond ASCII.
  given.clear();
  for (const auto* name : {"Scan", "Scan", "IMG_1.JPG", "IMG_1.JPG", "Ärger.jpg", "ärger.JPG"})
    given.push_back(OriginalExport::datedExportName(std::nullopt, name, given, zone));
  EXPECT_EQ(given,
            (std::vector<std::string>{"Scan", "Scan-2", "IMG_1.JPG", "IMG_1-2.JPG", "Ärger.jpg", "ärger-2.JPG"}));

  // Long names stay within what a file system takes, keeping the extension.
  const auto longName = OriginalExport::datedExportName(lateEvening, std::string(300, 'x') + ".jpg", {}, zone);
  // The prefix "2024-07-15 " takes 11 bytes and ".jpg" takes 4, which leaves 240 of the 300 x: 11
  // + 240 + 4 = 255.
  EXPECT_EQ(longName.size(), 255u);
  EXPECT_TRUE(longName.ends_with("x.jpg"));
}

TEST_F(OriginalExportTests, ExportFoldersAreSafeAndNumbered) {
  // Slash and colon each become a hyphen while the space stays. A slash left in would make the
  // name a path of two levels.
  EXPECT_EQ(OriginalExport::exportFolder(target_, "A/B: C"), target_ / "A-B- C");
  std::filesystem::create_directory(target_ / "Urlaub");
  std::filesystem::create_directory(target_ / "Urlaub 2");
  // Folders count up with a space and a number, unlike files with their "-2"; the plain name and
  // "Urlaub 2" exist, so 3 is the first free one.
  EXPECT_EQ(OriginalExport::exportFolder(target_, "Urlaub"), target_ / "Urlaub 3");
  // "." and ".." would resolve to the target itself or its parent, so such names are replaced by a
  // fixed one.
  for (const std::string name : {"", ".", ".."})
    EXPECT_EQ(OriginalExport::exportFolder(target_, name), target_ / "Pelvaro-Export") << name;
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // only "a".
  EXPECT_EQ(OriginalExport::exportFolder(target_, std::string("a\0b", 3)), target_ / "a-b");
  EXPECT_EQ(OriginalExport::exportFolder(target_, std::string(300, 'y')).filename().string().size(), 255u);
}

TEST_F(OriginalExportTests, AGalleryIsCopiedInItsOrderByteForByte) {
  // The last argument keeps addPhoto from writing a file: gone.jpg has a row in the index but
  // nothing to fetch.
  const auto a = addPhoto("a.jpg"), b = addPhoto("b.jpg"), gone = addPhoto("gone.jpg", std::nullopt, false);
  const auto gallery = testing::permitted(library_->index())->createAlbum(AlbumKind::gallery, "Reise: Süd");
  // The gallery's order differs from the order in which the photos were added, so the numbers in
  // the file names show which of the two the export follows.
  testing::permitted(library_->index())->addToAlbum({b, gone, a}, gallery);
  // The first photo is held, so that the export is seen while it runs.
  auto connector = std::make_shared<HeldOriginals>(originals_, "b.jpg");
  auto run = make([connector](std::int64_t sourceID) -> std::shared_ptr<const SourceConnector> {
    // Answers for source 1 alone, so the fixture's photos have to belong to it; a null connector
    // would make them fail.
    return sourceID == 1 ? connector : nullptr;
  });
  run->exportGallery(gallery);
  EXPECT_TRUE(desktop_.asked.empty()) << "the photos are read off the main thread first";
  ASSERT_TRUE(executor_.runUntil([&] { return !desktop_.asked.empty(); }));
  ASSERT_EQ(desktop_.asked.size(), 1u);
  // The library was not started here, so the sidebar does not know the gallery's own name and the
  // general word stands in for it, in the title and in the folder name.
  EXPECT_EQ(desktop_.asked[0].first, "Galerie „Galerie“ exportieren") << "not in the sidebar's list yet";
  EXPECT_TRUE(run->activity().has_value()) << "running until its first photo is released";

  // One export at a time.
  run->exportGallery(gallery);
  EXPECT_EQ(desktop_.asked.size(), 1u);

  // Has to come before finish, which would otherwise wait in vain for a worker stuck at the latch.
  connector->released.count_down();
  finish(*run);
  EXPECT_FALSE(run->activity());
  const auto folder = target_ / "Galerie";
  EXPECT_EQ(desktop_.revealed, std::vector<std::filesystem::path>{folder});
  // Numbers follow the place in the gallery, not the count of copies: gone.jpg was second and
  // failed, so 02 is left out.
  EXPECT_EQ(exported(folder), (std::vector<std::string>{"01 b.jpg", "03 a.jpg"}));
  EXPECT_EQ(readFile(folder / "01 b.jpg"), readFile(originals_ / "b.jpg"));
  EXPECT_EQ(readFile(folder / "03 a.jpg"), readFile(originals_ / "a.jpg"));
  EXPECT_TRUE(std::filesystem::exists(originals_ / "a.jpg")) << "a local original stays where it is";
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].first, "Nicht alle Fotos exportiert");
  EXPECT_EQ(alerts_[0].second, "1 von 3 Originalen ließen sich nicht laden. Die übrigen liegen in „Galerie“.");
}

TEST_F(OriginalExportTests, GivenPhotosGoOldestFirstUndatedLastUnderTodaysName) {
  // The photos are added and passed on out of date order. The two timestamps fall on 3 July and 9
  // March 2024.
  const auto undated = addPhoto("u.jpg");
  const auto newer = addPhoto("n.jpg", dateFromMilliseconds(1'720'000'000'000));
  const auto older = addPhoto("o.jpg", dateFromMilliseconds(1'710'000'000'000));
  // A source that was removed: its photos fail.
  auto run = make([](std::int64_t) { return nullptr; });
  run->exportFiltered({undated, newer, older});
  ASSERT_TRUE(executor_.runUntil([&] { return !desktop_.asked.empty(); }));
  EXPECT_EQ(desktop_.asked[0].first, "3 Fotos exportieren");
  EXPECT_EQ(desktop_.asked[0].second,
            "Pelvaro legt hier einen Ordner „Pelvaro-Export 2025-12-15“ mit den Originalen an, nach Aufnahmedatum "
            "benannt.");
  finish(*run);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].second,
            "3 von 3 Originalen ließen sich nicht laden. Die übrigen liegen in „Pelvaro-Export 2025-12-15“.");
  // One photo failing and all photos failing end alike: one alert with the count, and the folder
  // is revealed.
  EXPECT_EQ(desktop_.revealed.size(), 1u) << "the empty folder is still shown";

  alerts_.clear();
  auto dated = make();
  // With the first run's folder still there, exportFolder would pick the name with " 2" and the
  // check below would look into the wrong folder.
  std::filesystem::remove_all(target_ / "Pelvaro-Export 2025-12-15");
  dated->exportFiltered({undated, newer, older});
  finish(*dated);
  EXPECT_TRUE(alerts_.empty());
  // The date prefix makes a listing by name run from oldest to newest, and a letter sorts after
  // the digits, so the undated photo comes last.
  EXPECT_EQ(exported(target_ / "Pelvaro-Export 2025-12-15"),
            (std::vector<std::string>{"2024-03-09 o.jpg", "2024-07-03 n.jpg", "u.jpg"}));
}

TEST_F(OriginalExportTests, APersonsExportNeedsAFolderAndCountsInTheLocale) {
  const auto a = addPhoto("a.jpg");
  testing::permitted(library_->index())->tagPerson("Anna", a);
  auto run = make();
  // An empty answer stands for a panel closed without choosing a folder. It is set before anything
  // is pumped, since the panel opens from the executor.
  desktop_.answer.reset();
  // The row was created by tagPerson just above, so the query finds one and the optional may be
  // dereferenced.
  const auto personID = *testing::permitted(library_->index())->database().read([](Connection& c) {
    return c.fetchOne<std::int64_t>("SELECT id FROM persons");
  });
  // The person's name in the title comes from the sidebar, so its list has to be filled before the
  // export starts.
  library_->start();
  ASSERT_TRUE(executor_.runUntil([&] { return library_->sidebar().persons().size() == 1; }));
  run->exportPerson(personID);
  ASSERT_TRUE(executor_.runUntil([&] { return !desktop_.asked.empty(); }));
  EXPECT_EQ(desktop_.asked[0].first, "Fotos von Anna exportieren");
  EXPECT_EQ(desktop_.asked[0].second,
            "Pelvaro legt hier einen Ordner „Anna“ mit 1 Foto im Original an, nach Aufnahmedatum benannt.");
  EXPECT_FALSE(run->activity()) << "cancelled panel";
  // No person has this id, so the export reads an empty list and ends without opening a second
  // panel.
  run->exportPerson(999);
  finish(*run);
  EXPECT_EQ(desktop_.asked.size(), 1u) << "no photos, no panel";
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(OriginalExportTests, CancellingEndsTheRunBetweenPhotosAndKeepsTheCopies) {
  // Unlike HeldOriginals this connector listens to the stop token: b.jpg is held until the run is
  // cancelled, the others are handed out at once.
  struct Gated final : OriginalsOnly {
    using OriginalsOnly::OriginalsOnly;
    std::filesystem::path original(const std::string& remoteID, std::stop_token stop) const override {
      if (remoteID == "b.jpg") {
        reached.count_down();
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The loop ends only once a stop is requested, so this throws and b.jpg is not handed out.
        throwIfCancelled(stop);
      }
      return folder_ / remoteID;
    }
    mutable std::latch reached{1};
  };
  auto connector = std::make_shared<Gated>(originals_);
  const auto a = addPhoto("a.jpg"), b = addPhoto("b.jpg"), c = addPhoto("c.jpg");
  auto run = make([connector](std::int64_t) { return connector; });
  run->exportFiltered({a, b, c});
  ASSERT_TRUE(executor_.runUntil([&] { return run->activity().has_value(); }));
  // Blocks the test's thread, so the executor must have been pumped first: the panel is answered
  // there, and without that the fetch would not begin.
  connector->reached.wait();
  // At this moment a.jpg is copied, b.jpg is being fetched and c.jpg has not begun, so only the
  // first may be in the folder.
  run->cancel();
  finish(*run);
  EXPECT_FALSE(run->activity());
  // Cancelling is the user's own wish: it brings no alert, and the partly filled folder is not
  // revealed.
  EXPECT_TRUE(alerts_.empty());
  EXPECT_TRUE(desktop_.revealed.empty());
  EXPECT_EQ(exported(target_ / "Pelvaro-Export 2025-12-15"), std::vector<std::string>{"a.jpg"});
}

// On the shared threads an export outlives its model: the model goes without
// waiting for it, and the export, finding it gone, stops before the next photo
// and tells nothing. What it copied stays.
TEST_F(OriginalExportTests, AnExportOutlivesItsModelWhichNeverWaitsForIt) {
  auto connector = std::make_shared<HeldOriginals>(originals_, "a.jpg");
  const auto a = addPhoto("a.jpg"), b = addPhoto("b.jpg");
  // The pool sits in an optional so that the test can end it at a chosen point. The context below
  // points into it, so it has to stay until the export's work is over.
  std::optional<BackgroundPool> pool(std::in_place, 2);
  auto shared = context();
  shared.background = &*pool;
  auto run = std::make_unique<OriginalExport>(
      shared, OriginalExport::Stores{stores(), stores()},
      OriginalExport::Dependencies{library_->sidebar(), library_->timeline(),
                                   [connector](std::int64_t) { return connector; }, &desktop_, "de_DE", "Europe/Berlin",
                                   [] { return dateFromMilliseconds(1'765'800'000'000); }});
  run->exportFiltered({a, b});
  ASSERT_TRUE(executor_.runUntil([&] { return run->activity().has_value(); }));
  connector->reached.wait();
  run.reset();  // never returns if it waits for the export
  // Comes after the model is gone, so the export meets its absence when it resumes, and before the
  // pool is reset, since joining a thread held at the latch would hang.
  connector->released.count_down();
  pool.reset();  // the export has ended once its threads are joined
  // Runs whatever the export still posted to the main thread; an alert or a revealed folder would
  // show up here.
  executor_.runPending();
  // Only a.jpg was fetched: it was under way when the model went and was still copied, while b.jpg
  // was not begun.
  EXPECT_EQ(connector->fetched, 1);
  EXPECT_TRUE(alerts_.empty());
  EXPECT_TRUE(desktop_.revealed.empty());
  EXPECT_EQ(exported(target_ / "Pelvaro-Export 2025-12-15"), std::vector<std::string>{"a.jpg"});
}

// Another program puts a file at the name the copy is to get while the original
// is fetched: the copy, made under a hidden name first, never replaces it and
// leaves nothing behind.
TEST_F(OriginalExportTests, ACopyNeverReplacesAFileThatAppearedAtItsName) {
  struct Intruding final : SourceConnector {
    Intruding(std::filesystem::path folder, std::filesystem::path target, std::string name)
        : folder_(std::move(folder)), target_(std::move(target)), name_(std::move(name)) {}
    SourceKind kind() const override { return SourceKind::localFolder; }
    ChangeBatch changes(const std::optional<std::string>&, std::stop_token) const override {
      throw ConnectorError::unsupportedFormat();
    }
    std::vector<std::uint8_t> thumbnail(const std::string&, ThumbnailSize, std::stop_token) const override {
      throw ConnectorError::unsupportedFormat();
    }
    // The fetch lies between choosing a name and putting the copy there, which is the gap the
    // foreign file has to hit. The export must have created its folder by now, as the iterator's
    // first entry is used unchecked.
    std::filesystem::path original(const std::string& remoteID, std::stop_token) const override {
      // Into the export's folder, the only one in the target.
      writeFile(std::filesystem::directory_iterator(target_)->path() / name_, {'f', 'r', 'e', 'm', 'd'});
      return folder_ / remoteID;
    }
    bool providesDetails() const override { return false; }
    std::filesystem::path folder_, target_;
    std::string name_;
  };
  const auto a = addPhoto("a.jpg");
  const auto gallery = testing::permitted(library_->index())->createAlbum(AlbumKind::gallery, "Reise");
  testing::permitted(library_->index())->addToAlbum({a}, gallery);
  // Computed by the exporter's own function, so the foreign file gets exactly the name the copy is
  // headed for, "01 a.jpg".
  const auto name = OriginalExport::numberedExportName(1, 1, "a.jpg", {});
  auto connector = std::make_shared<Intruding>(originals_, target_, name);
  auto run = make([connector](std::int64_t) { return connector; });
  run->exportGallery(gallery);
  finish(*run);
  const auto folder = std::filesystem::directory_iterator(target_)->path();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].second,
            "„" + name + "“ ließ sich nicht in den Ordner „" + folder.filename().string() + "“ kopieren.");
  // The listing includes hidden files, so this also shows that the temporary copy was removed.
  EXPECT_EQ(exported(folder), std::vector<std::string>{name});
  EXPECT_EQ(readFile(folder / name), (std::vector<std::uint8_t>{'f', 'r', 'e', 'm', 'd'}));
}

// A copy onto a disk with no room left is told as a full disk, naming the
// folder that holds what was exported until then.
TEST_F(OriginalExportTests, AFullDiskIsToldAsSuch) {
  testing::SmallDisk disk(dir_ / "voll", 64 << 10);
  if (!disk.path()) GTEST_SKIP() << "no mount namespace for a small disk";
  // The filler is as large as the whole disk, 64 << 10 = 65536 bytes, so no room is left for a
  // photo, while the folders below can still be made.
  testing::writeTextFile(*disk.path() / "filler", std::string(64 << 10, 'x'));
  const auto target = *disk.path() / "Ziel";
  std::filesystem::create_directory(target);
  desktop_.answer = target;
  const auto a = addPhoto("a.jpg");
  auto run = make();
  run->exportFiltered({a});
  finish(*run);
  const auto folder = std::filesystem::directory_iterator(target)->path();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].first, "Kein Platz mehr auf dem Datenträger");
  EXPECT_EQ(alerts_[0].second,
            "Auf dem Datenträger ist kein Platz mehr für den Export. Was bis dahin exportiert ist, "
            "liegt in „" +
                folder.filename().string() + "“. Schaffe Platz und versuche es erneut.");
  // Hidden names count here too, so neither the finished name nor a partly written temporary file
  // remains.
  EXPECT_TRUE(exported(folder).empty()) << "no copy cut short";
  // A full disk ends the run with its alert alone, whereas photos that merely fail to load still
  // get their folder revealed.
  EXPECT_TRUE(desktop_.revealed.empty());
}

TEST_F(OriginalExportTests, AFailedReadIsToldAndLogged) {
  const auto a = addPhoto("a.jpg");
  const auto gallery = testing::permitted(library_->index())->createAlbum(AlbumKind::gallery, "Reise");
  testing::permitted(library_->index())->addToAlbum({a}, gallery);
  // The index cannot be read: the table is gone.
  testing::permitted(library_->index())->database().write([](Connection& c) {
    // Renaming the table makes a query on assets fail with a text that can be searched for. The
    // photo and the gallery must be stored before this.
    c.execute("ALTER TABLE assets RENAME TO assets_gone");
  });
  // The ways to start an export share one loop because their failures have to look the same. The
  // person's id need not exist, since the read fails before that matters.
  const std::vector<std::pair<const char*, std::function<void(OriginalExport&)>>> exports = {
      {"person", [](OriginalExport& run) { run.exportPerson(1); }},
      {"gallery", [&](OriginalExport& run) { run.exportGallery(gallery); }},
      {"given photos", [&](OriginalExport& run) { run.exportFiltered({a}); }},
  };
  for (const auto& [what, start] : exports) {
    SCOPED_TRACE(what);
    alerts_.clear();
    auto run = make();
    ::testing::internal::CaptureStderr();
    // The log is written while the task runs, so the capture spans both start and finish. It is
    // collected before the ASSERT, which could otherwise leave the test with stderr still
    // redirected.
    start(*run);
    finish(*run);
    const auto logged = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].first, "Der Export hat nicht geklappt");
    EXPECT_EQ(alerts_[0].second.find("assets"), std::string::npos) << "SQLite's text is not shown";
    EXPECT_NE(logged.find("no such table: assets"), std::string::npos) << logged;
    // The read comes before the panel, so the user is not asked for a folder for an export that
    // cannot happen.
    EXPECT_TRUE(desktop_.asked.empty());
    EXPECT_FALSE(run->activity());
  }
}

}  // namespace
}  // namespace pelvaro
