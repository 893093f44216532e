/*
 * Runs whole scans over photo files and compares the stored faces with what can be seen in the
 * pictures. A test enters its photos with add(), which makes them pending, calls run(), and then
 * reads faces, scan marks and crop files back from the index and the cache. add() also fills ids_,
 * which links a file name to its database row, so facesOf() can be asked only about photos that
 * were added. The database is in memory and crops and model lie in a temporary folder, so each
 * test starts without faces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "Connectors/LocalFolderConnector.h"
#include "FaceKit/OnnxFaceEmbedder.h"
#include "OnnxModels.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/FaceVector.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/ImageServices.h"
#include "SharedFixtures.h"
#include "SyncEngine/FaceScanner.h"
#include "TemporaryDirectory.h"

// The scanner end to end on real photos: the local-folder connector reads the
// shared fixtures in place, dlib finds the faces, a tiny ONNX model embeds them.
namespace pelvaro {
namespace {

using testing::TemporaryDirectory;

// Three portraits of Marie Curie, one face each.
const std::vector<const char*> kPortraits{"curie_portrait_md.jpg", "curie_header_md.jpg", "curie_marriage_md.jpg"};

// Hands every request to the real connector after letting the test act.
class HookedConnector final : public SourceConnector {
 public:
  // The hook is called from thumbnail() and so runs inside the scan, on whichever thread the
  // scanner fetches from. It must be able to work there, next to other fetches.
  HookedConnector(std::shared_ptr<const SourceConnector> inner, std::function<void(const std::string&)> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}

  SourceKind kind() const override { return inner_->kind(); }
  ChangeBatch changes(const std::optional<std::string>& cursor, std::stop_token stop) const override {
    return inner_->changes(cursor, stop);
  }
  Blob thumbnail(const std::string& remoteID, ThumbnailSize size, std::stop_token stop) const override {
    // The hook comes before the real fetch, so a test can change the index after the scanner has
    // chosen the photo but before it has the picture.
    hook_(remoteID);
    return inner_->thumbnail(remoteID, size, stop);
  }
  std::filesystem::path original(const std::string& remoteID, std::stop_token stop) const override {
    return inner_->original(remoteID, stop);
  }
  bool providesDetails() const override { return false; }

 private:
  std::shared_ptr<const SourceConnector> inner_;
  std::function<void(const std::string&)> hook_;
};

struct StoredFace {
  std::int64_t id;
  std::int64_t assetID;
  Rect box;
  double quality;
  std::vector<float> embedding;
};

// Holds one source, whose folder is the shared fixtures, and keeps everything a scan writes in
// members of its own, so the fixture photos are only read.
class FaceScannerPhotoTests : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the bodies may rely on source_ and
  // embedder_ being set.
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // dlib's detector is compiled into the test, and under ThreadSanitizer one
    // scan of these photos takes minutes; the scripted tests check the threads.
    GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
    PELVARO_NEEDS_SHARED_FIXTURES();
    source_ = *index_.addSource(SourceKind::localFolder, "Fixtures", folder_.string(), std::nullopt).id;
    // Three values: the mean of each colour plane of the aligned crop.
    embedder_ =
        std::make_shared<OnnxFaceEmbedder>(testing::writeChannelMeanModel(dir_ / "tiny.onnx"), "input", "embedding", 3);
  }

  // Adds these fixture photos to the index as thumbnailed, waiting for their
  // faces. Each test takes only the photos it is about: dlib under the
  // sanitizers needs seconds per photo, the group photo most.
  void add(const std::vector<const char*>& names) {
    index_.database().write([&](Connection& c) {
      for (const char* name : names) {
        // The file name serves as the remote id too. That is what lets the connector find the file
        // in its folder and a hook recognise the photo it is waiting for.
        Asset asset = Asset::make(source_, name, name, std::nullopt);
        asset.state = AnalysisState::thumbnailed;
        asset.insert(c);
        ids_[name] = *asset.id;
        photos_.push_back(name);
      }
    });
  }

  // Builds a new scanner each time, so a second run knows only what the index and the cache have
  // kept. No detection backend is passed, which leaves the scanner with its default one. The
  // provider returns the same connector whatever source it is asked for, and the empty stop token
  // never cancels. The reports are appended without a lock, which relies on the scanner sending
  // them one at a time.
  std::vector<FaceScanner::Progress> run(std::shared_ptr<const SourceConnector> connector) {
    FaceScanner scanner(index_, crops_, embedder_, 2);
    std::vector<FaceScanner::Progress> reports;
    scanner.run([&](std::int64_t, std::stop_token) { return connector; },
                [&](const FaceScanner::Progress& p) { reports.push_back(p); }, {});
    return reports;
  }

  std::vector<StoredFace> faces() {
    return index_.database().read([](Connection& c) {
      std::vector<StoredFace> rows;
      // Sorted by id, so that two reads of the same rows can be compared position by position.
      c.forEachRow("SELECT id, assetID, boxX, boxY, boxWidth, boxHeight, quality, embedding FROM faces ORDER BY id", {},
                   [&](const Row& row) {
                     rows.push_back({row.get<std::int64_t>("id"),
                                     row.get<std::int64_t>("assetID"),
                                     {row.get<double>("boxX"), row.get<double>("boxY"), row.get<double>("boxWidth"),
                                      row.get<double>("boxHeight")},
                                     row.get<double>("quality"),
                                     FaceVector::decode(row.get<Blob>("embedding"))});
                   });
      return rows;
    });
  }

  // Throws for a photo that add() has not entered, because ids_.at() finds no row id; a misspelt
  // name therefore fails the test instead of passing as a photo without faces.
  std::vector<StoredFace> facesOf(const std::string& photo) {
    std::vector<StoredFace> found;
    for (StoredFace& face : faces())
      if (face.assetID == ids_.at(photo)) found.push_back(face);
    return found;
  }

  std::int64_t scannedCount() {
    return index_.database().read([](Connection& c) {
      return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM assets WHERE facesScannedAt IS NOT NULL");
    });
  }

  std::size_t cropFiles() {
    std::size_t count = 0;
    // Walks subfolders too and counts regular files only, so the result does not depend on how the
    // cache arranges its files in folders.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(crops_.files().directory()))
      count += entry.is_regular_file() ? 1 : 0;
    return count;
  }

  // Members are built in this order: connector_ needs folder_, and crops_ needs dir_. Destruction
  // runs backwards, so the temporary folder outlives the cache and the embedder whose model lies
  // in it.
  const std::filesystem::path folder_ = testing::sharedFixturesDirectory() / "photos";
  std::vector<const char*> photos_;
  TemporaryDirectory dir_;
  AssetIndex index_{PelvaroDatabase::inMemory()};
  FaceCropCache crops_{dir_ / "Faces"};
  std::shared_ptr<const FaceEmbedder> embedder_;
  std::shared_ptr<const SourceConnector> connector_ = std::make_shared<LocalFolderConnector>(folder_);
  std::map<std::string, std::int64_t> ids_;
  std::int64_t source_ = 0;
};

TEST_F(FaceScannerPhotoTests, StoresTheFacesOfPortraitsWithBoxesEmbeddingsAndCrops) {
  add(kPortraits);
  const auto reports = run(connector_);
  // A Progress holds the photos done, the total, and whether the run is still going; the last
  // report of a run has false there.
  EXPECT_EQ(reports.back(), (FaceScanner::Progress{3, 3, false}));
  EXPECT_EQ(scannedCount(), 3);

  struct Case {
    const char* photo;
    Point centre;  // where a person sees the face, lower-left origin
  };
  for (const Case& c : {Case{"curie_portrait_md.jpg", {0.52, 0.53}}, Case{"curie_header_md.jpg", {0.48, 0.53}},
                        Case{"curie_marriage_md.jpg", {0.39, 0.67}}}) {
    SCOPED_TRACE(c.photo);
    const auto found = facesOf(c.photo);
    ASSERT_EQ(found.size(), 1u);
    const StoredFace& face = found[0];
    // Box and expected centre are both fractions of the picture, so 0.06 allows 6 % of its width
    // or height. For the first portrait the centre may lie between 0.46 and 0.58 across.
    EXPECT_NEAR(face.box.x + face.box.width / 2, c.centre.x, 0.06);
    EXPECT_NEAR(face.box.y + face.box.height / 2, c.centre.y, 0.06);
    EXPECT_GE(face.quality, 0.3);
    ASSERT_EQ(face.embedding.size(), 3u);
    // The mean colours of a crop would hardly have length 1 by themselves, so this shows that
    // vectors are scaled to unit length before they are stored.
    EXPECT_NEAR(std::hypot(face.embedding[0], face.embedding[1], face.embedding[2]), 1.0, 1e-5);

    const auto crop = crops_.data(face.id);
    ASSERT_TRUE(crop) << "an aligned crop for every face";
    const auto decoded = ImageServices::thumbnail(*crop, 512, ThumbnailOrigin::decodeImage);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::pair(decoded->width, decoded->height), std::pair(112, 112));
  }
  // Compares totals as well, because the loop above would not notice a crop file that belongs to
  // no face.
  EXPECT_EQ(cropFiles(), faces().size());
}

TEST_F(FaceScannerPhotoTests, FindsNoFaceOnTheCatAndKeepsNoTinyFaceOfTheGroup) {
  add({"chelsea.png", "solvay-conference-1927_1600px.jpg"});
  run(connector_);
  EXPECT_EQ(scannedCount(), 2) << "photos without faces are scanned all the same";
  EXPECT_TRUE(facesOf("chelsea.png").empty());
  // The 29 faces of the conference photo are about 3 % of its width, below the
  // scanner's least face size of 4 %: the photo is scanned and keeps none.
  EXPECT_TRUE(facesOf("solvay-conference-1927_1600px.jpg").empty());
}

TEST_F(FaceScannerPhotoTests, ScanningAgainStoresTheSameFacesAndKeepsANamedOne) {
  add(kPortraits);
  run(connector_);
  const auto first = faces();
  ASSERT_EQ(first.size(), 3u);
  // The id is taken before the second scan, to tell below whether this row survived or a new one
  // with the same box took its place.
  const std::int64_t named = facesOf("curie_portrait_md.jpg").at(0).id;
  index_.assignFace(named, "Marie Curie");

  // Clearing the scan mark makes the photos pending again while their faces, crops and the name
  // stay. That is the state in which a scan has to replace faces rather than add them.
  index_.database().write([](Connection& c) { c.execute("UPDATE assets SET facesScannedAt = NULL"); });
  const auto reports = run(connector_);
  // The first report shows that the reset worked: the run starts from 0 of 3 done, not from 3.
  EXPECT_EQ(reports.front(), (FaceScanner::Progress{0, 3, true}));
  EXPECT_EQ(reports.back(), (FaceScanner::Progress{3, 3, false}));

  const auto second = faces();
  ASSERT_EQ(second.size(), first.size()) << "no face twice";
  for (const char* photo : photos_) {
    SCOPED_TRACE(photo);
    // Compared by photo, and without ids, since faces nobody has named may come back under new
    // ones. Boxes and vectors must match exactly, as the same file goes through the same detector
    // and model twice.
    const auto before = [&] {
      std::vector<std::pair<Rect, std::vector<float>>> v;
      for (const auto& f : first)
        if (f.assetID == ids_[photo]) v.emplace_back(f.box, f.embedding);
      return v;
    }();
    std::vector<std::pair<Rect, std::vector<float>>> after;
    for (const auto& f : facesOf(photo)) after.emplace_back(f.box, f.embedding);
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(facesOf("curie_portrait_md.jpg").at(0).id, named) << "the named face is kept, not replaced";
  // Reads the name through the assignment itself: a kept face row would not be enough if the
  // second scan had dropped its link to the person.
  EXPECT_EQ(index_.database().read([&](Connection& c) {
    return *c.fetchOne<std::string>(
        "SELECT p.name FROM face_assignments fa JOIN persons p ON p.id = fa.personID WHERE fa.faceID = ?", {named});
  }),
            "Marie Curie");
  for (const auto& face : second) EXPECT_TRUE(crops_.data(face.id)) << face.id;
  EXPECT_EQ(cropFiles(), second.size()) << "the crops of the replaced faces went with them";
}

TEST_F(FaceScannerPhotoTests, APhotoDeletedWhileItIsFetchedLeavesNothingBehind) {
  add(kPortraits);
  const std::int64_t deleted = ids_.at("curie_portrait_md.jpg");
  // Deleting the row leaves the file on disk, so the fetch still succeeds and the scanner gets a
  // picture whose photo is gone. Storing must then fail for this one photo without ending the run
  // for the other two.
  const auto hooked = std::make_shared<HookedConnector>(connector_, [&](const std::string& remoteID) {
    if (remoteID == "curie_portrait_md.jpg")
      index_.database().write([&](Connection& c) { c.execute("DELETE FROM assets WHERE id = ?", {deleted}); });
  });
  const auto reports = run(hooked);
  // The total stays at 3 although only two rows are left, and the deleted photo is not counted as
  // done.
  EXPECT_EQ(reports.back(), (FaceScanner::Progress{2, 3, false}));
  EXPECT_EQ(scannedCount(), 2);
  for (const auto& face : faces()) EXPECT_NE(face.assetID, deleted);
  EXPECT_EQ(facesOf("curie_header_md.jpg").size(), 1u);
  EXPECT_EQ(cropFiles(), faces().size()) << "no crop of a face that was never stored";
}

}  // namespace
}  // namespace pelvaro
