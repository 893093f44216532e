/*
 * Builds the German status line from the sync progress of several sources. combinedProgress folds
 * their values into one, statusText picks the phrase for the resulting phase, and formatInteger
 * writes the numbers in it. displayLocale yields a locale identifier of the kind both text
 * functions take, read from the environment at each call. Nothing is kept between calls.
 */
#include "Pelvaro/Model/LibraryStatus.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace pelvaro {

// The cut comes before the comparison, so "C.UTF-8" is recognized as "C" and gives "de_DE".
// "fr_CH.UTF-8" becomes "fr_CH" and gives "de_CH"; plain "fr" has no region and gives "de_DE".
std::string displayLocaleFor(const std::string& userLocale) {
  // POSIX locale names carry an encoding and a modifier ("de_AT.UTF-8@euro").
  const std::string name = userLocale.substr(0, userLocale.find_first_of(".@"));
  // The C and POSIX locales name no place; ICU reads them as "en_US_POSIX".
  if (name.empty() || name == "C" || name == "POSIX" || name == "en_US_POSIX") return "de_DE";
  const icu::Locale locale(name.c_str());
  const std::string region = locale.getCountry();
  return "de_" + (region.empty() ? std::string("DE") : region);
}

std::string displayLocale() {
  // The user's locale as the C library would choose it for dates; ICU's own
  // default turns an unset or C locale into "en_US_POSIX".
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first variable that is set and not empty decides, even when it is "C": LC_TIME=C beats
    // LANG=de_AT.UTF-8 and gives "de_DE".
    if (value != nullptr && *value != '\0') return displayLocaleFor(value);
  }
  return displayLocaleFor("C");
}

SyncEngine::Progress combinedProgress(std::span<const SyncEngine::Progress> values) {
  using Phase = SyncEngine::Phase;
  SyncEngine::Progress merged;
  bool anyListing = false, anyThumbnails = false, anyActive = false;
  for (const auto& value : values) {
    merged.discovered += value.discovered;
    merged.failed += value.failed;
    // Counts of an idle source would distort the running ones: idle at 50 of 50 beside active at
    // 10 of 40 stays 10 of 40, not 60 of 90.
    if (value.phase == Phase::idle) continue;
    anyActive = true;
    anyListing |= value.phase == Phase::listing;
    anyThumbnails |= value.phase == Phase::thumbnails;
    merged.thumbnailsDone += value.thumbnailsDone;
    merged.thumbnailsTotal += value.thumbnailsTotal;
    merged.detailsDone += value.detailsDone;
    merged.detailsTotal += value.detailsTotal;
  }
  // Listing outranks thumbnails, and thumbnails outrank details. An empty span, or one with idle
  // values only, gives idle.
  merged.phase = !anyActive      ? Phase::idle
                 : anyListing    ? Phase::listing
                 : anyThumbnails ? Phase::thumbnails
                                 : Phase::details;
  return merged;
}

std::string formatInteger(std::int64_t value, const std::string& localeID) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale(localeID.c_str()), status));
  // If ICU has no usable format, the digits appear ungrouped instead of failing.
  if (U_FAILURE(status) || !format) return std::to_string(value);
  icu::UnicodeString text;
  format->format(static_cast<int64_t>(value), text);
  std::string result;
  text.toUTF8String(result);
  return result;
}

std::string statusText(const SyncEngine::Progress& progress, std::int64_t photoCount, const std::string& localeID) {
  using Phase = SyncEngine::Phase;
  auto number = [&](std::int64_t n) { return formatInteger(n, localeID); };
  if (progress.phase == Phase::listing) return "Fotos werden gelesen \u2026";
  // With a total of zero this is skipped, so "0 von 0" never appears and the photo count is shown
  // instead.
  if (progress.phase == Phase::thumbnails && progress.thumbnailsTotal > 0)
    return "Vorschaubilder: " + number(progress.thumbnailsDone) + " von " + number(progress.thumbnailsTotal);
  if (progress.phase == Phase::details && progress.detailsTotal > 0)
    return "Ort und Kameradaten: " + number(progress.detailsDone) + " von " + number(progress.detailsTotal);
  // Singular forms are spelled out, and zero takes the plural. In "de_DE", 1234 photos with 2
  // failures give "1.234 Fotos · 2 Vorschaubilder fehlen".
  std::string text = photoCount == 1 ? "1 Foto" : number(photoCount) + " Fotos";
  if (progress.failed == 1)
    text += " \u00b7 1 Vorschaubild fehlt";
  else if (progress.failed > 1)
    text += " \u00b7 " + number(progress.failed) + " Vorschaubilder fehlen";
  return text;
}

}  // namespace pelvaro
