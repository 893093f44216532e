#include "Pelvaro/App/Viewer/ViewerTexts.h"

#include <algorithm>
#include <cmath>

#include "Pelvaro/Model/LibraryStatus.h"

namespace pelvaro::ViewerTexts {

std::optional<std::size_t> indexOf(const std::vector<TimelineItem>& items, std::optional<std::int64_t> id) {
  if (!id) return std::nullopt;
  const auto found = std::find_if(items.begin(), items.end(), [&](const TimelineItem& item) { return item.id == *id; });
  if (found == items.end()) return std::nullopt;
  return static_cast<std::size_t>(found - items.begin());
}

std::string dateLine(const TimelineItem* item, const Calendar& calendar, const std::string& localeID) {
  if (!item || !item->capturedAt()) return "Ohne Datum";
  // "j" is the hour in the locale's own cycle, with a short day-period marker
  // where the locale uses one.
  return calendar.format(*item->capturedAt(), "EEEEdMMMMyjm", localeID);
}

std::string viewerCounter(std::size_t index, std::size_t total, const std::string& localeID) {
  return std::to_string(index + 1) + " von " + formatInteger(static_cast<std::int64_t>(total), localeID);
}

std::string presentationCounter(std::size_t position, std::size_t total, bool playing) {
  if (total == 0) return "";
  auto text = std::to_string(position + 1) + " / " + std::to_string(total);
  if (playing) text += " \u25b6\ufe0e";
  return text;
}

std::chrono::milliseconds slideshowInterval(const SettingsStore& settings) {
  constexpr double kDefaultSeconds = 5;
  constexpr double kShortestSeconds = 1;
  const auto stored = settings.value("slideshowSeconds");
  double seconds = kDefaultSeconds;
  if (stored && stored->is_number()) {
    const auto value = stored->get<double>();
    // A zero or negative interval would page as fast as the pictures load.
    if (std::isfinite(value) && value > 0) seconds = std::max(value, kShortestSeconds);
  }
  // A huge stored number must not overflow the milliseconds.
  seconds = std::min(seconds, 86'400.0);
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

}  // namespace pelvaro::ViewerTexts
