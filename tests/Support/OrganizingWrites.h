#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ManualScheduler.h"
#include "Pelvaro/Model/Organizing.h"

namespace pelvaro::testing {

// Runs the main thread until every write asked of `organizing` has landed and
// handed back its outcome.
inline void finishWrites(QueueExecutor& executor, const Organizing& organizing) {
  ASSERT_TRUE(executor.runUntil([&] { return organizing.runningTasks() == 0; }));
}

// The new album's id once written, or nothing after a failure.
inline std::optional<std::int64_t> createdAlbum(QueueExecutor& executor, Organizing& organizing,
                                                const std::string& name, AlbumKind kind,
                                                const std::vector<std::int64_t>& assetIDs = {}) {
  std::optional<std::int64_t> created;
  organizing.createAlbum(name, kind, assetIDs, [&](std::int64_t id) { created = id; });
  finishWrites(executor, organizing);
  return created;
}

}  // namespace pelvaro::testing
