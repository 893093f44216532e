#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "SyncEngine/SyncEngine.h"

namespace pelvaro {

// The locale of every number and date shown to the user: German with the
// region of the user's own locale ("de_AT" for a user in Austria), "de_DE" when
// that locale names no region.
std::string displayLocale();
// The same rule for a given locale identifier ("en_US.UTF-8" gives "de_US").
std::string displayLocaleFor(const std::string& userLocale);

// Folds the progress of several sources into one: the busiest phase of the
// active ones; discovered and failed counted over all, the other counts over the
// active ones only.
SyncEngine::Progress combinedProgress(std::span<const SyncEngine::Progress> values);

// The status line below the timeline for a combined progress.
std::string statusText(const SyncEngine::Progress& progress, std::int64_t photoCount, const std::string& localeID);

// A whole number grouped as the locale writes it ("12.345" in German).
std::string formatInteger(std::int64_t value, const std::string& localeID);

}  // namespace pelvaro
