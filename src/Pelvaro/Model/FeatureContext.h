#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "Pelvaro/Model/MainExecutor.h"
#include "Pelvaro/Model/Scheduler.h"
#include "Platform/SettingsStore.h"

namespace pelvaro {

class BackgroundPool;

// What `Library` hands every feature model it owns. Everything outlives the
// feature models. The index is not part of it: each model is given the stores
// it reads and writes in its constructor.
struct FeatureContext {
  MainExecutor& executor;
  Scheduler& scheduler;
  SettingsStore& settings;
  // Shows the window's alert (the model holds one at a time).
  std::function<void(const std::string& title, const std::string& message)> showAlert;
  // The same for a success the user is told about: shown as information, not as
  // a warning. Optional: without it a success is shown through `showAlert`.
  std::function<void(const std::string& title, const std::string& message)> showInformation = {};
  // How far apart the reads of observations that grow with the library (the
  // timeline, the sidebar) start while writes stream in; see Database::observe.
  // It runs on the real clock, so zero (a read after every commit) where the
  // scheduler is driven by hand.
  std::chrono::milliseconds observationSpacing{};
  // The threads of the background reads, shared by the feature models; without
  // it each model's background work runs on a pool of its own.
  BackgroundPool* background = nullptr;
  // The threads of the work that waits on a network service (originals, cloud
  // folders, Dropbox's long poll), shared the same way, so that a slow service
  // never holds the reads' threads.
  BackgroundPool* network = nullptr;
};

}  // namespace pelvaro
