#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PelvaroCore/TimelineSections.h"
#include "Platform/Calendar.h"
#include "Platform/SettingsStore.h"

namespace pelvaro::ViewerTexts {

// The position of the first item with the id; nothing without an id or when no
// item has it.
std::optional<std::size_t> indexOf(const std::vector<TimelineItem>& items, std::optional<std::int64_t> id);

// The viewer's date line: weekday, day, month, year, hour and minute as the
// locale writes them, or "Ohne Datum".
std::string dateLine(const TimelineItem* item, const Calendar& calendar, const std::string& localeID);

// "5 von 1.234": the position bare, the total grouped as the locale writes it.
std::string viewerCounter(std::size_t index, std::size_t total, const std::string& localeID);

// "3 / 12", with " ▶︎" while the slideshow runs; empty for an empty gallery.
std::string presentationCounter(std::size_t position, std::size_t total, bool playing);

// How long a photo stays in the slideshow: the stored "slideshowSeconds", at
// least one second; 5 s when nothing usable is stored (absent, not a number,
// zero or less).
std::chrono::milliseconds slideshowInterval(const SettingsStore& settings);

}  // namespace pelvaro::ViewerTexts
