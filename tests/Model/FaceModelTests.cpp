/*
 * Runs FaceModel through download, digest check, unpacking, installing, loading, cancelling and
 * removal against a mock HTTP server and a temporary folder. The fixture packs a generated
 * embedding model into an archive, and each test picks the outcome through what the route serves
 * and which digest the settings carry. An install works away from the test's thread and hands its
 * result over through `executor_`, so a test has to call `finish()` before it reads the outcome.
 * The checks then cover the reported states, the callback, the requests the server saw and the
 * files left on disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "ArchiveFixtures.h"
#include "ManualScheduler.h"
#include "MockHttpServer.h"
#include "OnnxModels.h"
#include "Pelvaro/Model/FaceModel.h"
#include "TemporaryDirectory.h"
#include "TextFiles.h"

namespace pelvaro::testing {
namespace {

using Case = FaceModel::State::Case;

// Everything below `folder`, as paths relative to it.
std::vector<std::string> contents(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  // With an error code the iterator starts at its end instead of throwing when `folder` does not
  // exist, so a model folder that was never created counts as empty.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
    names.push_back(std::filesystem::relative(entry.path(), folder).string());
  // Directory iteration has no fixed order, and the callers compare the list as a whole.
  std::sort(names.begin(), names.end());
  return names;
}

// Member order matters: `dir_` comes first because `modelFile_` is built from it, and it is
// destroyed last, after everything that may still use files inside it.
class FaceModelTest : public ::testing::Test {
 protected:
  FaceModelTest() {
    std::filesystem::create_directories(dir_ / "tmp");
    // The source model is written beside `tmp`, not into it, so it never shows up as a leftover.
    goodArchive_ = archiveOf({fileEntry(FaceModel::kArchiveEntry, readTextFile(writeEmbeddingModel(dir_ / "m.onnx")))});
  }

  // Goes through a file because the writer takes a path. The file is removed at once and the
  // archive lives on only as the returned bytes, so the fixed name can be used again for the next
  // archive.
  std::string archiveOf(const std::vector<RawEntry>& entries) {
    const auto file = dir_ / "archive.tar.zst";
    writeRawArchive(file, entries);
    auto bytes = readTextFile(file);
    std::filesystem::remove(file);
    return bytes;
  }
  std::string digestOf(const std::string& bytes) {
    const auto file = dir_ / "digest";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before `sha256` reads it. A named stream could still hold unwritten bytes.
    std::ofstream(file, std::ios::binary) << bytes;
    auto digest = FaceModel::sha256(file);
    std::filesystem::remove(file);
    return digest;
  }

  // Downloads go to `tmp` and the model goes to the folder of `modelFile_`, so `expectNoLeftovers`
  // can look at the two places separately.
  FaceModel::Settings settings(const std::string& digest) {
    FaceModel::Settings settings;
    settings.downloadURL = server_.url("/models/AuraFace-v1.tar.zst");
    settings.digest = digest;
    settings.modelFile = modelFile_;
    settings.temporaryDirectory = dir_ / "tmp";
    return settings;
  }
  // A model whose server serves `archive` and whose configured digest is that of `expected`.
  std::unique_ptr<FaceModel> modelServing(const std::string& archive, const std::string& expected) {
    server_.route("GET", "/models/AuraFace-v1.tar.zst", MockResponse::text(200, archive));
    return makeModel(settings(digestOf(expected)));
  }
  std::unique_ptr<FaceModel> makeModel(FaceModel::Settings settings) {
    auto model = std::make_unique<FaceModel>(executor_, std::move(settings));
    // The raw pointer stays valid after the return, since moving a unique_ptr does not move the
    // object it owns. `states_` collects the states of every model a test makes, so checks by
    // index belong before a second model is created.
    model->addObserver([this, raw = model.get()](FaceModelProperty property) {
      if (property == FaceModelProperty::state) states_.push_back(raw->state());
    });
    return model;
  }
  // Runs queued main-thread work until the install has ended. A failed ASSERT leaves only this
  // helper, so the checks after the call still run.
  void finish(FaceModel& model) {
    ASSERT_TRUE(executor_.runUntil([&] { return !model.isInstalling(); }));
  }
  // Nothing left behind but, at most, the installed model.
  void expectNoLeftovers(bool installed) {
    EXPECT_EQ(contents(dir_ / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(contents(modelFile_.parent_path()),
              installed ? std::vector<std::string>{"AuraFace-v1.onnx"} : std::vector<std::string>{});
  }

  TemporaryDirectory dir_;
  // The constructor creates neither `Support` nor `Models`, so a successful install has to create
  // both.
  std::filesystem::path modelFile_ = dir_ / "Support" / "Models" / "AuraFace-v1.onnx";
  MockHttpServer server_;
  QueueExecutor executor_;
  std::string goodArchive_;
  std::vector<FaceModel::State> states_;
};

TEST_F(FaceModelTest, InstallsShowingProgressThenLoadsTheModel) {
  auto model = modelServing(goodArchive_, goodArchive_);
  EXPECT_EQ(model->state(), FaceModel::State::notInstalled());
  int installed = 0;
  model->install([&] {
    // The state is already `ready` when the callback runs, so a callback may use the model
    // straight away.
    EXPECT_EQ(model->state(), FaceModel::State::ready());
    ++installed;
  });
  EXPECT_TRUE(model->isInstalling());
  model->install([&] { ++installed; });  // one install at a time
  finish(*model);

  EXPECT_EQ(installed, 1);
  EXPECT_EQ(server_.requests().size(), 1u);
  // The shortest valid sequence is downloading(0), one more download report, installing, ready.
  ASSERT_GE(states_.size(), 4u);
  EXPECT_EQ(states_.front(), FaceModel::State::downloading(0));
  EXPECT_EQ(states_[states_.size() - 2], FaceModel::State::installing());
  EXPECT_EQ(states_.back(), FaceModel::State::ready());
  double last = 0;
  // Skips the first state and the last two, which were checked above. With 4 states only index 1
  // is visited; that one report must then be 1.0 for the check after the loop to hold.
  for (std::size_t i = 1; i + 2 < states_.size(); ++i) {
    EXPECT_EQ(states_[i].kind, Case::downloading);
    EXPECT_GE(states_[i].fraction, last);
    last = states_[i].fraction;
  }
  EXPECT_DOUBLE_EQ(last, 1.0);
  expectNoLeftovers(true);

  auto embedder = model->makeEmbedder();
  ASSERT_NE(embedder, nullptr);
  EXPECT_EQ(embedder->dimension(), 512u);

  // Ready: nothing more to do, and the callback stays silent.
  model->install([&] { ++installed; });
  executor_.runPending();
  EXPECT_FALSE(model->isInstalling());
  EXPECT_EQ(installed, 1);

  // A new run finds the installed model.
  auto restarted = makeModel(settings(digestOf(goodArchive_)));
  EXPECT_EQ(restarted->state(), FaceModel::State::ready());
}

TEST_F(FaceModelTest, FailedInstallsSayWhyAndLeaveNothingBehind) {
  const std::string model = readTextFile(writeEmbeddingModel(dir_ / "m.onnx"));
  struct Failure {
    const char* name;
    std::string archive;
    std::string text;
    // Rows that leave this out are served with 200, so they get past the download and fail at a
    // later step.
    int status = 200;
    // When true, the configured digest is that of `goodArchive_` instead of the served bytes. In
    // the other rows the digest matches, so the digest check cannot be what fails.
    bool otherDigest = false;
  };
  std::string changed = goodArchive_;
  // Flips a single bit in the middle. The length stays the same, so a check of the size alone
  // would not notice.
  changed[changed.size() / 2] ^= 1;
  // The rows follow the install from the server's answer through the digest and the unpacking to
  // loading the model. Ordinary entries without the expected file count as a missing model, while
  // links and paths that leave the folder make the unpacking itself fail.
  const std::vector<Failure> failures = {
      {"not found", goodArchive_,
       "Das Gesichtsmodell ließ sich nicht laden: Der Server hat unverständlich geantwortet.", 404},
      {"one byte changed", changed,
       "Die geladene Datei ist nicht das erwartete Modell. Bitte später noch einmal versuchen.", 200, true},
      {"empty archive", archiveOf({}), "Im geladenen Archiv fehlt das Modell."},
      {"model under another name", archiveOf({fileEntry("AuraFace-v1.onnx", model)}),
       "Im geladenen Archiv fehlt das Modell."},
      {"model is a folder", archiveOf({nodeEntry(std::string(FaceModel::kArchiveEntry) + "/", AE_IFDIR)}),
       "Im geladenen Archiv fehlt das Modell."},
      {"not an archive", "just text", "Das geladene Gesichtsmodell ließ sich nicht entpacken."},
      {"path leaving the folder", archiveOf({fileEntry("../AuraFace.onnx", model)}),
       "Das geladene Gesichtsmodell ließ sich nicht entpacken."},
      {"model is a link", archiveOf({symlinkEntry(FaceModel::kArchiveEntry, "/etc/passwd")}),
       "Das geladene Gesichtsmodell ließ sich nicht entpacken."},
      {"hard link to a file outside", archiveOf({hardlinkEntry(FaceModel::kArchiveEntry, "/etc/passwd")}),
       "Das geladene Gesichtsmodell ließ sich nicht entpacken."},
      {"model does not load", archiveOf({fileEntry(FaceModel::kArchiveEntry, "no onnx model")}),
       "Das Gesichtsmodell lässt sich nicht laden. Bitte die Gesichtserkennung noch einmal einschalten, um es neu "
       "zu laden."},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    server_.route("GET", "/models/AuraFace-v1.tar.zst", MockResponse::text(failure.status, failure.archive));
    auto faceModel = makeModel(settings(digestOf(failure.otherDigest ? goodArchive_ : failure.archive)));
    bool called = false;
    faceModel->install([&] { called = true; });
    finish(*faceModel);
    EXPECT_EQ(faceModel->state(), FaceModel::State::failed(failure.text));
    EXPECT_FALSE(called);
    expectNoLeftovers(false);
    // `../AuraFace.onnx` unpacked straight into `tmp` would land here, one level up, where
    // `expectNoLeftovers` does not look.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "AuraFace.onnx"));
  }
}

TEST_F(FaceModelTest, WithoutAddressOrDigestNothingIsFetched) {
  const auto digest = digestOf(goodArchive_);
  struct Setup {
    std::optional<std::string> url;
    std::optional<std::string> digest;
    // Depends on the address alone: the rows with a usable address but a bad digest still expect
    // true, and the digest is only complained about by `install()`.
    bool canInstall;
    std::string text;
  };
  const std::string noAddress =
      "Die Gesichtserkennung kann nicht eingerichtet werden: Es ist keine Adresse für das Gesichtsmodell eingestellt.";
  const std::string noDigest =
      "Die Gesichtserkennung kann nicht eingerichtet werden: Es ist keine gültige Prüfsumme für das Gesichtsmodell "
      "eingestellt.";
  // A SHA-256 digest has 64 hex digits. The last two rows break one half of that rule each: 63
  // valid digits, then 64 characters that are not hex.
  const std::vector<Setup> setups = {
      {std::nullopt, digest, false, noAddress},
      {"http://example.com/AuraFace-v1.tar.zst", digest, false, noAddress},
      {"ftp://example.com/AuraFace-v1.tar.zst", digest, false, noAddress},
      {server_.url("/models/AuraFace-v1.tar.zst"), std::nullopt, true, noDigest},
      {server_.url("/models/AuraFace-v1.tar.zst"), digest.substr(1), true, noDigest},
      {server_.url("/models/AuraFace-v1.tar.zst"), std::string(64, 'g'), true, noDigest},
  };
  for (const auto& setup : setups) {
    auto chosen = settings(setup.digest.value_or(""));
    // `settings()` takes a plain string and always fills in an address, so a missing address or
    // digest has to be put in afterwards.
    chosen.downloadURL = setup.url;
    chosen.digest = setup.digest;
    auto model = makeModel(chosen);
    EXPECT_EQ(model->canInstall(), setup.canInstall);
    model->install();
    // These failures are decided inside `install()`, so the state is final without running the
    // executor.
    EXPECT_FALSE(model->isInstalling());
    EXPECT_EQ(model->state(), FaceModel::State::failed(setup.text));
  }
  EXPECT_TRUE(server_.requests().empty());

  // An upper-case digest is the same digest.
  std::string upper = digest;
  // The parameter is an unsigned char because `toupper` is undefined for negative values.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  server_.route("GET", "/models/AuraFace-v1.tar.zst", MockResponse::text(200, goodArchive_));
  auto model = makeModel(settings(upper));
  model->install();
  finish(*model);
  EXPECT_EQ(model->state(), FaceModel::State::ready());
}

TEST_F(FaceModelTest, CancelledInstallIsNotInstalledAndStartsAfreshLater) {
  MockResponse stalled = MockResponse::text(200, goodArchive_);
  stalled.stall = true;
  server_.route("GET", "/models/AuraFace-v1.tar.zst", stalled);
  auto model = makeModel(settings(digestOf(goodArchive_)));
  model->install();
  // Waits up to 1000 × 10 ms = 10 s for the request to reach the server, so the cancel hits a
  // download under way and not one that has yet to begin.
  for (int i = 0; i < 1000 && server_.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  model->cancelInstall();
  // Until the cancelled install has ended, a new one is not started.
  model->install();
  finish(*model);
  // A cancelled install goes back to `notInstalled`, not to `failed`.
  EXPECT_EQ(model->state(), FaceModel::State::notInstalled());
  expectNoLeftovers(false);

  server_.route("GET", "/models/AuraFace-v1.tar.zst", MockResponse::text(200, goodArchive_));
  model->install();
  finish(*model);
  EXPECT_EQ(model->state(), FaceModel::State::ready());
  // One request from the cancelled install and one from the last. The install asked for in between
  // sent none.
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(FaceModelTest, RemovalWinsOverARunningInstall) {
  // Removed while downloading.
  MockResponse slow = MockResponse::text(200, goodArchive_);
  // The delay keeps the answer outstanding while `remove()` is called right after `install()`.
  slow.delay = std::chrono::milliseconds(300);
  server_.route("GET", "/models/AuraFace-v1.tar.zst", slow);
  auto model = makeModel(settings(digestOf(goodArchive_)));
  bool called = false;
  model->install([&] { called = true; });
  model->remove();
  EXPECT_EQ(model->state(), FaceModel::State::notInstalled());
  finish(*model);
  // Checked again after the install has ended, because its late result must not replace the state
  // set by the removal.
  EXPECT_EQ(model->state(), FaceModel::State::notInstalled());

  // Removed after the model was put in place, before the main thread heard of it.
  server_.route("GET", "/models/AuraFace-v1.tar.zst", MockResponse::text(200, goodArchive_));
  model->install([&] { called = true; });
  // Sleeps without running the executor on purpose: the file appears while the report of success
  // is still queued, which is the moment this part needs.
  for (int i = 0; i < 1000 && !std::filesystem::exists(modelFile_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(modelFile_));
  model->remove();
  finish(*model);
  EXPECT_EQ(model->state(), FaceModel::State::notInstalled());
  // Covers both installs, since they share the flag.
  EXPECT_FALSE(called);
  expectNoLeftovers(false);

  // Removing without a model still says so.
  model->remove();
  EXPECT_EQ(model->state(), FaceModel::State::notInstalled());
}

TEST_F(FaceModelTest, BrokenInstalledModelFailsWhenUsedAndCanBeInstalledAgain) {
  std::filesystem::create_directories(modelFile_.parent_path());
  std::ofstream(modelFile_) << "damaged";
  server_.route("GET", "/models/AuraFace-v1.tar.zst", MockResponse::text(200, goodArchive_));
  auto model = makeModel(settings(digestOf(goodArchive_)));
  // The state goes by the file being there, not by its content. The damage only comes out when
  // `makeEmbedder()` tries to load it.
  EXPECT_EQ(model->state(), FaceModel::State::ready());

  EXPECT_EQ(model->makeEmbedder(), nullptr);
  EXPECT_EQ(model->state().kind, Case::failed);
  EXPECT_EQ(model->state().message,
            "Das Gesichtsmodell lässt sich nicht laden. Bitte die Gesichtserkennung noch einmal einschalten, um es "
            "neu zu laden.");
  EXPECT_EQ(model->makeEmbedder(), nullptr);

  // Works although a file is already in place, because the failed load took the model out of
  // `ready`, the state in which `install()` does nothing.
  model->install();
  finish(*model);
  EXPECT_EQ(model->state(), FaceModel::State::ready());
  EXPECT_NE(model->makeEmbedder(), nullptr);
}

}  // namespace
}  // namespace pelvaro::testing
