#pragma once

// The real photos with known facts live beside the checkout (PELVARO_FIXTURES_DIR)
// and are read in place. A plain clone has no such folder: tests that need it
// skip with a message, unless PELVARO_REQUIRE_FIXTURES is set (as CI does), where
// the absence is a failure.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace pelvaro::testing {

inline std::filesystem::path sharedFixturesDirectory() { return PELVARO_FIXTURES_DIR; }

inline bool sharedFixturesPresent() {
  std::error_code error;
  return std::filesystem::is_directory(sharedFixturesDirectory() / "photos", error);
}

inline bool sharedFixturesRequired() {
  const char* value = std::getenv("PELVARO_REQUIRE_FIXTURES");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

inline std::string missingFixturesMessage() {
  return "the shared fixture photos are missing: " + (sharedFixturesDirectory() / "photos").string();
}

}  // namespace pelvaro::testing

// Skips the calling test (or fails it where the fixtures are required) when the
// shared photos are absent. Use it first in every test or SetUp that reads them.
#define PELVARO_NEEDS_SHARED_FIXTURES()                             \
  do {                                                              \
    if (!::pelvaro::testing::sharedFixturesPresent()) {             \
      if (::pelvaro::testing::sharedFixturesRequired()) {           \
        FAIL() << ::pelvaro::testing::missingFixturesMessage();     \
      }                                                             \
      GTEST_SKIP() << ::pelvaro::testing::missingFixturesMessage(); \
    }                                                               \
  } while (false)
