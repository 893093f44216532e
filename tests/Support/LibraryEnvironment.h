#pragma once

#include <filesystem>

#include "ManualScheduler.h"
#include "Pelvaro/Model/Library.h"
#include "PelvaroCore/AssetIndex.h"
#include "PelvaroCore/PelvaroDatabase.h"

namespace pelvaro::testing {

// A model on a manual main thread and clock, with its index and thumbnails in
// `folder`.
inline Library::Environment libraryEnvironment(QueueExecutor& executor, ManualScheduler& scheduler,
                                               SettingsStore& settings, const std::filesystem::path& folder) {
  Library::Environment env;
  env.executor = &executor;
  env.scheduler = &scheduler;
  env.settings = &settings;
  env.openDatabase = [folder] { return PelvaroDatabase::openAt(folder / "Index.sqlite"); };
  env.openThumbnails = [folder] { return ThumbnailCache(folder / "Thumbnails"); };
  env.originalsDirectory = [folder] { return folder / "Originals"; };
  // The folders are thrown away after the test: nothing waits for the disk.
  env.flushFileSystem = [](const std::filesystem::path&) {};
  return env;
}

}  // namespace pelvaro::testing
