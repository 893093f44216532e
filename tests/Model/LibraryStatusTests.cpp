/*
 * Checks how the progress of several sources becomes one German status line and how the display
 * locale is derived. Progress values are first combined and then formatted with the photo count;
 * the locale is tested from given names and from environment variables.
 */
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "Pelvaro/Model/LibraryStatus.h"

namespace pelvaro {
namespace {

using Phase = SyncEngine::Phase;
using P = SyncEngine::Progress;

TEST(LibraryStatusTests, StatusLineForEveryPhase) {
  struct Case {
    std::vector<P> values;
    std::int64_t photoCount;
    std::string expected;
  };
  // After the phase, the second and third numbers are thumbnails done and in total, the fourth is
  // failures, and the last two are details done and in total. Listing wins over thumbnails, and
  // thumbnails over details. A thumbnail total of zero falls back to the photo count.
  const std::vector<Case> cases{
      {{}, 0, "0 Fotos"},
      {{P{Phase::idle}}, 1, "1 Foto"},
      {{P{Phase::idle}}, 12345, "12.345 Fotos"},
      {{P{Phase::listing}, P{Phase::thumbnails, 0, 3, 10}}, 5, "Fotos werden gelesen \u2026"},
      {{P{Phase::thumbnails, 0, 3, 10}, P{Phase::details, 0, 0, 0, 0, 4, 9}}, 5, "Vorschaubilder: 3 von 10"},
      {{P{Phase::details, 0, 0, 0, 0, 1200, 15000}}, 5, "Ort und Kameradaten: 1.200 von 15.000"},
      {{P{Phase::idle, 0, 0, 0, 2}}, 1, "1 Foto \u00b7 2 Vorschaubilder fehlen"},
      {{P{Phase::idle, 0, 0, 0, 1}}, 3, "3 Fotos \u00b7 1 Vorschaubild fehlt"},
      {{P{Phase::thumbnails, 0, 0, 0}}, 2, "2 Fotos"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(statusText(combinedProgress(c.values), c.photoCount, "de_DE"), c.expected) << c.expected;
}

TEST(LibraryStatusTests, CombiningSumsActiveCountsAndAllFailures) {
  const std::vector<P> values{P{Phase::thumbnails, 5, 3, 10, 1, 0, 0}, P{Phase::details, 2, 7, 7, 0, 4, 9},
                              P{Phase::idle, 1, 50, 50, 2, 50, 50}};
  // The idle source adds to the first number (5+2+1 = 8) and to the failures (1+0+2 = 3), but its
  // 50s stay out: thumbnails give 3+7 = 10 of 10+7 = 17.
  EXPECT_EQ(combinedProgress(values), (P{Phase::thumbnails, 8, 10, 17, 3, 4, 9}));
  EXPECT_EQ(combinedProgress({}), P{});
}

TEST(LibraryStatusTests, DisplayLocaleIsGermanWithTheUsersRegion) {
  EXPECT_EQ(displayLocaleFor("de_AT.UTF-8"), "de_AT");
  // The region is kept and the language replaced; without a region it is DE.
  EXPECT_EQ(displayLocaleFor("en_US.UTF-8"), "de_US");
  EXPECT_EQ(displayLocaleFor("fr"), "de_DE");
  for (const char* placeless : {"C", "C.UTF-8", "POSIX", "en_US_POSIX", ""}) {
    EXPECT_EQ(displayLocaleFor(placeless), "de_DE") << placeless;
  }
}

TEST(LibraryStatusTests, DisplayLocaleFollowsTheEnvironmentNotICUsDefault) {
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"LANG", "C"}}, "de_DE"},
      {{{"LANG", "POSIX"}}, "de_DE"},
      {{}, "de_DE"},
      {{{"LANG", "de_CH.UTF-8"}}, "de_CH"},
      {{{"LANG", "C"}, {"LC_TIME", "de_AT.UTF-8"}}, "de_AT"},
      {{{"LANG", "de_CH.UTF-8"}, {"LC_ALL", "C.UTF-8"}}, "de_DE"},
  };
  const char* names[] = {"LC_ALL", "LC_TIME", "LANG"};
  // Copies the values, since later setenv calls may invalidate getenv's pointers, and keeps unset
  // apart from empty.
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  for (const auto& [variables, expected] : cases) {
    for (const char* name : names) ::unsetenv(name);
    for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
    EXPECT_EQ(displayLocale(), expected) << (variables.empty() ? "nothing set" : variables.begin()->second);
  }
  for (const auto& [name, value] : saved) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

}  // namespace
}  // namespace pelvaro
