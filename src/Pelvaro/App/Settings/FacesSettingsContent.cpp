/*
 * Turns the state of the face model and the progress of the scan into the texts, bars and offers
 * of the faces tab. It keeps no state and touches no widgets: facesTabContent gets its input as
 * arguments and fills one value, statusText chooses the status line, and the number helpers write
 * figures for the given locale.
 */
#include "Pelvaro/App/Settings/FacesSettingsContent.h"

#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "Pelvaro/Model/LibraryStatus.h"

namespace pelvaro {

namespace {

using Case = FaceModel::State::Case;

std::string photosOf(std::int64_t done, std::int64_t total, const std::string& localeID) {
  return formatInteger(done, localeID) + " von " + formatInteger(total, localeID) + " Fotos";
}

// Drops trailing zeros: 1.50 becomes "1,5" in German. If ICU gives no formatter, the value is
// rounded to a whole number without grouping.
std::string formatDecimal(double value, int maximumFractionDigits, const std::string& localeID) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale(localeID.c_str()), status));
  if (U_FAILURE(status) || !format) return std::to_string(std::lround(value));
  format->setMinimumFractionDigits(0);
  format->setMaximumFractionDigits(maximumFractionDigits);
  // ICU rounds halves to even by default, which would write 2.5 without fraction digits as 2 and
  // not 3.
  format->setRoundingMode(icu::NumberFormat::kRoundHalfUp);
  icu::UnicodeString text;
  format->format(value, text);
  std::string result;
  text.toUTF8String(result);
  return result;
}

std::string statusText(const FaceModel::State& state, bool recognizesFaces, const FaceScanner::Progress& progress,
                       bool installing, const std::string& localeID) {
  // The model's state is judged before the setting, so a download or a failure shows even while
  // recognition is off.
  switch (state.kind) {
    case Case::downloading:
    case Case::installing:
      return "Wird eingerichtet";
    case Case::failed:
      // Each failure is a whole sentence that names the model already.
      return state.message;
    case Case::notInstalled:
      if (!recognizesFaces) return "Aus";
      // Without an install under way (the setting was stored on and the model
      // is gone), nothing would ever set it up by itself.
      return installing ? "Wird eingerichtet" : "Das Erkennungsmodell fehlt";
    case Case::ready:
      break;
  }
  if (!recognizesFaces) return "Aus";
  if (progress.isRunning) return "Sucht Gesichter: " + photosOf(progress.done, progress.total, localeID);
  // With 1200 of 1200 done this text appears; stopped at 1100, or with a total of 0, the plain one
  // below does.
  if (progress.total > 0 && progress.done >= progress.total)
    return "Eingeschaltet, alle " + formatInteger(progress.total, localeID) +
           " Fotos durchsucht; neue kommen alle drei Minuten dazu";
  return "Eingeschaltet";
}

}  // namespace

FacesTabContent facesTabContent(const FaceModel::State& state, bool recognizesFaces,
                                const FaceScanner::Progress& progress, bool installing, const std::string& localeID) {
  FacesTabContent content;
  content.switchOn = recognizesFaces;
  content.status = statusText(state, recognizesFaces, progress, installing, localeID);
  if (state.kind == Case::downloading) {
    // NaN would pass through the clamp unchanged and positive infinity would read as a full bar,
    // so both become 0 first.
    const double fraction = std::clamp(std::isfinite(state.fraction) ? state.fraction : 0.0, 0.0, 1.0);
    // Truncated: a download at 99.9 % is not done.
    const auto percent = static_cast<long long>(fraction * 100);
    content.download =
        ProgressBarContent{fraction, 1.0, "Modell wird geladen …",
                           std::to_string(percent) + " % von " + fileSizeText(kFaceModelBytes, localeID)};
  }
  if (state.kind == Case::installing) content.preparing = "Modell wird für diesen Computer vorbereitet …";
  // A running scan without a total gets no bar, as its maximum would be 0.
  if (progress.isRunning && progress.total > 0)
    content.scan = ProgressBarContent{static_cast<double>(progress.done), static_cast<double>(progress.total),
                                      "Gesichter werden gesucht", photosOf(progress.done, progress.total, localeID)};
  // Install is offered when the setting is on but the model is absent and no install runs, removal
  // when the model is ready but the setting is off; so the two never appear together.
  content.offersInstall = state.kind == Case::notInstalled && recognizesFaces && !installing;
  content.offersRemoval = state.kind == Case::ready && !recognizesFaces;
  return content;
}

std::string facesFooterText(const std::string& localeID) {
  return "Pelvaro sucht auf allen Fotos Gesichter und schlägt vor, wer darauf ist, sobald du eine Person ein paarmal "
         "benannt hast. Dafür lädt Pelvaro einmal ein Erkennungsmodell (AuraFace, Apache-2.0-Lizenz, " +
         fileSizeText(kFaceModelBytes, localeID) +
         "). Gerechnet wird nur auf diesem Computer: kein Foto und kein Gesicht verlässt ihn. Vorschläge bestätigst "
         "du selbst.";
}

std::string fileSizeText(std::int64_t bytes, const std::string& localeID) {
  if (bytes == 0) return "Null KB";
  // Units step by 1000, not 1024: 999 stays "999 Byte", 1000 becomes "1 KB".
  if (std::llabs(bytes) < 1000) return formatInteger(bytes, localeID) + " Byte";
  struct Unit {
    const char* name;
    int fractionDigits;
  };
  static constexpr std::array<Unit, 6> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
  double value = static_cast<double>(bytes) / 1000;
  // Example: 999600 bytes are 999.6 KB, past the KB limit of 999.5, so they become 0.9996 MB,
  // written "1 MB"; 999400 bytes stay "999 KB". With one fraction digit, for MB, the limit is
  // 999.95.
  std::size_t unit = 0;
  // A value that rounds up to 1000 of a unit is written in the next one.
  while (unit + 1 < units.size() && std::fabs(value) >= 1000 - 0.5 * std::pow(10.0, -units[unit].fractionDigits)) {
    value /= 1000;
    ++unit;
  }
  return formatDecimal(value, units[unit].fractionDigits, localeID) + " " + units[unit].name;
}

std::optional<std::string> faceModelNoticeURL(const std::string& websiteOrigin) {
  constexpr std::string_view scheme = "https://";
  // Trailing slashes go first, as one left over would count as a path below and turn the origin
  // down. A bare scheme loses its slashes too and then fails the prefix check.
  std::string origin = websiteOrigin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  // The comparison is case-sensitive, so a scheme in capitals is refused.
  if (!origin.starts_with(scheme) || origin.size() == scheme.size()) return std::nullopt;
  const auto host = std::string_view(origin).substr(scheme.size());
  // An origin only: no path, query, fragment, credentials or blanks.
  if (host.find_first_of("/?#@ \t\r\n\\") != std::string_view::npos) return std::nullopt;
  return origin + kFaceModelNoticePath;
}

}  // namespace pelvaro
