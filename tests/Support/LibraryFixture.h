#pragma once

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "GuiThreadCheck.h"
#include "IndexBuilder.h"
#include "LibraryEnvironment.h"
#include "ManualScheduler.h"
#include "Pelvaro/Model/Library.h"
#include "TemporaryDirectory.h"

namespace pelvaro::testing {

// A model over a library in a temporary folder, driven by hand: queued work
// runs when the test asks, and the clock moves only when advanced.
class LibraryFixture : public ::testing::Test {
 protected:
  // The test environment of a library in `dir_`; a fixture adds its fakes to it
  // before `openLibrary`.
  Library::Environment environment() { return libraryEnvironment(executor_, scheduler_, settings_, dir_.path()); }

  // Opens the library, after closing the one opened before.
  void openLibrary(Library::Environment env) {
    library_.reset();
    library_ = std::make_unique<Library>(std::move(env));
  }
  void openLibrary() { openLibrary(environment()); }

  // Writes sources and photos into the open library's index.
  IndexBuilder build() const { return IndexBuilder(*library_->index()); }

  // The library goes first: it may point to a fake that the test's fixture owns.
  void TearDown() override { library_.reset(); }

  GuiThreadCheck guiThread_;
  TemporaryDirectory dir_;
  QueueExecutor executor_;
  ManualScheduler scheduler_;
  MemorySettingsStore settings_;
  std::unique_ptr<Library> library_;
};

}  // namespace pelvaro::testing
