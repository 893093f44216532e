#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "ModelFixture.h"

namespace pelvaro::testing {

// A source whose originals are the files of one folder (remote id = file name)
// and whose thumbnails are small JPEGs; it counts its fetches.
class FolderConnector final : public SourceConnector {
 public:
  explicit FolderConnector(std::filesystem::path folder, SourceKind kind = SourceKind::localFolder)
      : folder_(std::move(folder)), kind_(kind) {}
  SourceKind kind() const override { return kind_; }
  ChangeBatch changes(const std::optional<std::string>&, std::stop_token) const override {
    throw ConnectorError::unsupportedFormat();
  }
  std::vector<std::uint8_t> thumbnail(const std::string& remoteID, ThumbnailSize, std::stop_token) const override {
    ++thumbnails;
    if (!std::filesystem::exists(folder_ / remoteID)) throw ConnectorError::notFound(remoteID);
    return makePatternJPEG(120, 80, 7);
  }
  std::filesystem::path original(const std::string& remoteID, std::stop_token stop) const override {
    ++originals;
    throwIfCancelled(stop);
    if (!std::filesystem::exists(folder_ / remoteID)) throw ConnectorError::notFound(remoteID);
    return folder_ / remoteID;
  }
  bool providesDetails() const override { return false; }

  mutable std::atomic<int> thumbnails = 0;
  mutable std::atomic<int> originals = 0;

 private:
  std::filesystem::path folder_;
  SourceKind kind_;
};

// The organizing features over a model's index, with their alerts collected and
// their hooks counted.
class OrganizingTest : public ModelTest {
 protected:
  void SetUp() override {
    library_ = makeLibrary();
    index_ = *library_->index();
    std::filesystem::create_directories(originals_);
    IndexBuilder(*library_->index()).folder();
  }

  // The index's stores a model is given, or none (an index that could not be
  // opened).
  const AssetIndex* stores(bool withIndex = true) const { return withIndex ? &*index_ : nullptr; }

  FeatureContext context() {
    return FeatureContext{
        executor_,
        scheduler_,
        settings_,
        [this](const std::string& title, const std::string& message) { alerts_.emplace_back(title, message); },
        {}};
  }

  // A photo of source 1 whose original is a file named `remoteID` (a JPEG).
  std::int64_t addPhoto(const std::string& remoteID, std::optional<Date> capturedAt = std::nullopt,
                        bool withFile = true) {
    if (withFile) writeFile(originals_ / remoteID, makePatternJPEG(64, 48, static_cast<unsigned>(remoteID.size())));
    return IndexBuilder(*library_->index()).insert(Asset::make(1, remoteID, remoteID, capturedAt));
  }

  std::function<std::shared_ptr<const SourceConnector>(std::int64_t)> connectors() {
    return [this](std::int64_t sourceID) -> std::shared_ptr<const SourceConnector> {
      return sourceID == 1 ? connector_ : nullptr;
    };
  }

  std::unique_ptr<Library> library_;
  std::optional<AssetIndex> index_;
  std::filesystem::path originals_ = dir_ / "Originale";
  std::shared_ptr<FolderConnector> connector_ = std::make_shared<FolderConnector>(originals_);
  std::vector<std::pair<std::string, std::string>> alerts_;
};

}  // namespace pelvaro::testing

namespace pelvaro::testing {

class RecordingDesktop final : public DesktopServices {
 public:
  void openFile(const std::filesystem::path& file) override { opened.push_back(file); }
  void revealFolder(const std::filesystem::path& folder) override { revealed.push_back(folder); }
  std::optional<std::filesystem::path> chooseExportFolder(const std::string& title,
                                                          const std::string& message) override {
    asked.emplace_back(title, message);
    return answer;
  }

  std::vector<std::filesystem::path> opened;
  std::vector<std::filesystem::path> revealed;
  std::vector<std::pair<std::string, std::string>> asked;
  std::optional<std::filesystem::path> answer;
};

}  // namespace pelvaro::testing
