#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "PelvaroCore/AssetIndex.h"
#include "Platform/Database.h"

namespace pelvaro::testing {

// Fails the test when the index refused an access on the GUI thread during
// it, also one the model swallowed (see Database::refuseThread). The test's
// thread plays the GUI thread: once a model works on it, the test's own reads
// and writes of the index take a Database::ThreadPermit.
class GuiThreadCheck {
 public:
  GuiThreadCheck() = default;
  GuiThreadCheck(const GuiThreadCheck&) = delete;
  GuiThreadCheck& operator=(const GuiThreadCheck&) = delete;
  ~GuiThreadCheck() { expectNoneRefused(); }

  // Refuses the calling thread from now on, as the application does once it
  // has started.
  static void refuseHere(Database& database) { database.refuseThread(std::this_thread::get_id()); }
  // Counts accesses the test made refused on purpose.
  void refusedOnPurpose(std::uint64_t count) { before_ += count; }
  void expectNoneRefused() const {
    EXPECT_EQ(Database::refusedAccesses(), before_) << "the index was used on the GUI thread";
  }

 private:
  std::uint64_t before_ = Database::refusedAccesses();
};

// The index for the test's own reads and writes on the thread that plays the
// GUI thread: each call through it holds a permit (`permitted(index)->source(id)`).
class PermittedIndex {
 public:
  struct Call {
    Database::ThreadPermit permit;
    const AssetIndex& index;
    const AssetIndex* operator->() const { return &index; }
  };

  explicit PermittedIndex(const AssetIndex& index) : index_(index) {}
  Call operator->() const { return Call{{}, index_}; }

 private:
  const AssetIndex& index_;
};

inline PermittedIndex permitted(const AssetIndex* index) { return PermittedIndex(*index); }

}  // namespace pelvaro::testing
