/*
 * Makes the German texts for timeline cells, badges, counts and scan progress from the values
 * passed in, keeping no state; where a text may not apply, nullopt tells the caller there is none.
 */
#include "Pelvaro/App/Timeline/TimelineTexts.h"

#include "Pelvaro/Model/LibraryStatus.h"

namespace pelvaro::TimelineTexts {

std::string cellLabel(const TimelineItem& item, const Calendar& calendar, const std::string& localeID) {
  // Comes first because the date is dereferenced below.
  if (!item.capturedAt()) return "Foto ohne Datum";
  // "j" is the hour in the locale's own cycle, with a short AM/PM marker where
  // the locale uses one.
  return "Foto vom " + calendar.format(*item.capturedAt(), "dMMMMyjm", localeID);
}

std::string badgeTitle(std::int64_t similarCount) { return "+" + std::to_string(similarCount); }

std::string badgeHelp(std::int64_t similarCount) {
  if (similarCount == 1) return "Ein sehr \u00e4hnliches Foto ist zusammengefasst";
  return std::to_string(similarCount) + " sehr \u00e4hnliche Fotos sind zusammengefasst";
}

std::optional<std::string> stateHelp(const TimelineItem& item) {
  // A thumbnail wins over the state: a failed item that still has one gets no text. Without one,
  // each state but failed reads as loading.
  if (item.hasThumbnail()) return std::nullopt;
  if (item.state() == AnalysisState::failed) return "Vorschaubild lie\u00df sich nicht laden";
  return "Vorschaubild wird geladen";
}

std::string photoCount(std::int64_t count, const std::string& localeID) {
  if (count == 1) return "1 Foto";
  return formatInteger(count, localeID) + " Fotos";
}

std::optional<std::string> faceScanText(const FaceScanner::Progress& progress, bool recognitionOn,
                                        const std::string& localeID) {
  // A total below one gives no text, so "0 von 0" never shows.
  if (!recognitionOn || !progress.isRunning || progress.total < 1) return std::nullopt;
  return "Gesichter: " + formatInteger(progress.done, localeID) + " von " + formatInteger(progress.total, localeID) +
         " Fotos";
}

}  // namespace pelvaro::TimelineTexts
