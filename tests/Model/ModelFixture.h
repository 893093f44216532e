#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <map>
#include <memory>

#include "GuiThreadCheck.h"
#include "ImageFixtures.h"
#include "IndexBuilder.h"
#include "LibraryEnvironment.h"
#include "ManualScheduler.h"
#include "Pelvaro/Model/Library.h"
#include "PelvaroCore/PelvaroDatabase.h"
#include "Platform/Cancellation.h"
#include "Platform/Concurrency.h"
#include "TemporaryDirectory.h"

namespace pelvaro::testing {

// How often each property of the model and of its feature models was told.
class Notifications {
 public:
  void watch(Library& library) {
    library.addObserver(counter(library_));
    library.timeline().addObserver(counter(timeline_));
    library.sidebar().addObserver(counter(sidebar_));
    library.syncs().addObserver(counter(syncs_));
    library.localFolders().addObserver(counter(folders_));
    library.backups().addObserver(counter(backups_));
  }

  int operator[](LibraryProperty p) const { return count(library_, p); }
  int operator[](TimelineProperty p) const { return count(timeline_, p); }
  int operator[](SidebarProperty p) const { return count(sidebar_, p); }
  int operator[](SyncProperty p) const { return count(syncs_, p); }
  int operator[](LocalFolderProperty p) const { return count(folders_, p); }
  int operator[](BackupProperty p) const { return count(backups_, p); }

 private:
  template <class P>
  static std::function<void(P)> counter(std::map<P, int>& counts) {
    return [&counts](P p) { ++counts[p]; };
  }
  template <class P>
  static int count(const std::map<P, int>& counts, P p) {
    const auto found = counts.find(p);
    return found == counts.end() ? 0 : found->second;
  }

  std::map<LibraryProperty, int> library_;
  std::map<TimelineProperty, int> timeline_;
  std::map<SidebarProperty, int> sidebar_;
  std::map<SyncProperty, int> syncs_;
  std::map<LocalFolderProperty, int> folders_;
  std::map<BackupProperty, int> backups_;
};

// A source whose listing fails with a given error, optionally only after the
// test opens its gate (or the sync is cancelled).
class FailingConnector final : public SourceConnector {
 public:
  FailingConnector(SourceKind kind, std::exception_ptr error, bool waits = false)
      : kind_(kind), error_(std::move(error)), waits_(waits) {}
  SourceKind kind() const override { return kind_; }
  ChangeBatch changes(const std::optional<std::string>&, std::stop_token stop) const override {
    entered.count_down();
    if (waits_) {
      while (!gate.try_wait()) {
        waitFor(stop, std::chrono::milliseconds(5));
        throwIfCancelled(stop);
      }
    }
    // Without an error: a listing of nothing that succeeds.
    if (!error_) return ChangeBatch({}, "leer", false, false);
    std::rethrow_exception(error_);
  }
  std::vector<std::uint8_t> thumbnail(const std::string&, ThumbnailSize, std::stop_token) const override {
    throw ConnectorError::unsupportedFormat();
  }
  std::filesystem::path original(const std::string&, std::stop_token) const override {
    throw ConnectorError::unsupportedFormat();
  }
  bool providesDetails() const override { return false; }

  mutable std::latch entered{1};
  mutable std::latch gate{1};

 private:
  SourceKind kind_;
  std::exception_ptr error_;
  bool waits_;
};

class ScriptedChooser final : public FolderChooser {
 public:
  std::vector<std::filesystem::path> chooseFolders(const std::string& buttonText, const std::string& message) override {
    asked.emplace_back(buttonText, message);
    return answer;
  }
  std::vector<std::filesystem::path> answer;
  std::vector<std::pair<std::string, std::string>> asked;
};

// A model over an index and thumbnails in a temporary folder, on a manual main
// thread and clock, with a folder "Urlaub" to add as a source.
class ModelTest : public ::testing::Test {
 protected:
  ModelTest() { std::filesystem::create_directory(photos_); }

  Library::Environment environment() {
    auto env = libraryEnvironment(executor_, scheduler_, settings_, dir_.path());
    env.folderChooser = &chooser_;
    return env;
  }

  std::unique_ptr<Library> makeLibrary(Library::Environment env) {
    auto library = std::make_unique<Library>(std::move(env));
    notifications_.watch(*library);
    return library;
  }
  std::unique_ptr<Library> makeLibrary() { return makeLibrary(environment()); }

  // `count` photos of source 1, a minute apart from `firstMinute` on.
  void addPhotos(Library& library, int count, std::int64_t firstMinute = 0) {
    const IndexBuilder build(*library.index());
    build.photos(build.folder(), count, firstMinute);
  }

  // A write of another connection, which no observation hears of: what a fetch
  // shows of it tells whether the fetch read those rows again.
  void writeBehindTheIndex(Library& library, const std::string& sql) {
    Connection other(dynamic_cast<DatabasePool&>(library.index()->database()).path(), Connection::Mode::readWrite);
    other.execute(sql);
  }

  void addPhoto(const std::filesystem::path& folder, const std::string& name) {
    // Distinct pictures: alike ones taken seconds apart fold into one series.
    writeFile(folder / name, makePatternJPEG(64, 48, static_cast<unsigned>(std::hash<std::string>{}(name))));
  }

  // Runs the main thread until every sync has handed back its outcome.
  void finishSyncs(Library& library) {
    ASSERT_TRUE(executor_.runUntil(
        [&] { return library.localFolders().pendingWrites() == 0 && library.syncs().runningSyncCount() == 0; }));
  }

  // Starts the model and runs the main thread until its sources have their rows.
  void startLibrary(Library& library) {
    library.start();
    ASSERT_TRUE(executor_.runUntil([&] { return library.sourcesStarted(); }));
  }

  // Runs the main thread until the model lists `count` local folders and has
  // stored every folder row asked for (adding, at the start, renewing).
  void awaitFolders(Library& library, std::size_t count) {
    ASSERT_TRUE(executor_.runUntil([&] {
      return library.localFolders().folders().size() == count && library.localFolders().pendingWrites() == 0;
    }));
  }

  // Lets the observations deliver and their pauses pass.
  void settle() {
    for (int i = 0; i < 2; ++i) {
      executor_.runUntil([] { return false; }, std::chrono::milliseconds(150));
      scheduler_.advance(std::chrono::seconds(2));
    }
  }

  // A started model with the folder of two photos added and synced.
  std::unique_ptr<Library> startWithTwoPhotos() {
    addPhoto(photos_, "a.jpg");
    addPhoto(photos_, "b.jpg");
    auto library = makeLibrary();
    startLibrary(*library);
    library->localFolders().addLocalFolder(photos_);
    finishSyncs(*library);
    return library;
  }

  std::int64_t photosOf(Library& library, std::int64_t sourceID) {
    return permitted(library.index())->assetCount(sourceID);
  }

  GuiThreadCheck guiThread_;
  TemporaryDirectory dir_;
  std::filesystem::path photos_ = dir_ / "Urlaub";
  QueueExecutor executor_;
  ManualScheduler scheduler_;
  MemorySettingsStore settings_;
  ScriptedChooser chooser_;
  Notifications notifications_;
};

}  // namespace pelvaro::testing
