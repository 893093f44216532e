/*
 * Computes the German wording of the faces views, trims typed names and picks the person offered
 * for checking, from the arguments alone and without shared state. Two of the optional results act
 * as gates: without a committedName the NameField emits nothing for typed text, and without a
 * reviewedPerson the ReviewBanner hides.
 */
#include "Pelvaro/App/Faces/FacesContent.h"

#include <cmath>

#include <QString>

#include "Pelvaro/Model/LibraryStatus.h"

namespace pelvaro {

namespace {

// Unicode files the tab under control characters, so it is tested by itself. A no-break space
// counts as a space here; a line feed does not.
bool isHorizontalSpace(QChar character) { return character == u'\t' || character.category() == QChar::Separator_Space; }

}  // namespace

std::optional<std::string> committedName(const std::string& typed) {
  const auto text = QString::fromStdString(typed);
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isHorizontalSpace(text[start])) ++start;
  while (end > start && isHorizontalSpace(text[end - 1])) --end;
  // The two ends meet when only blanks were typed. A tab, a space, "Anna Maria" and a space give
  // start 2 and end 12, so ten characters are kept, the inner space among them.
  if (start == end) return std::nullopt;
  return text.sliced(start, end - start).toStdString();
}

std::string reviewTitle(const FaceReview& review) {
  return std::holds_alternative<FaceReview::Group>(review.value) ? "Gruppe durchsehen" : "Einzelne Gesichter";
}

std::string groupsSubtitle(std::int64_t groupCount) {
  return groupCount == 0 ? std::string() : std::to_string(groupCount) + " Gruppen";
}

std::string groupCountText(std::int64_t count) { return count == 1 ? "1 Foto" : std::to_string(count) + " Fotos"; }

std::string singlesText(std::int64_t count, const std::string& localeID) {
  if (count == 1) return "1 Gesicht in keiner Gruppe";
  return formatInteger(count, localeID) + " Gesichter in keiner Gruppe";
}

std::string unknownFacesEmptyText(bool recognizesFaces, bool scanRuns, bool readFailed) {
  // The first match wins: a failed read hides the other states, and recognition being off is
  // reported even while a scan runs.
  if (readFailed) return "Die Liste der unbekannten Gesichter ließ sich nicht lesen.";
  if (!recognizesFaces) return "Schalte in den Einstellungen unter „Gesichter“ das Wiedererkennen ein.";
  if (scanRuns) return "Pelvaro sucht noch Gesichter. Gruppen erscheinen, sobald ein Gesicht mehrmals vorkommt.";
  return "Alle häufigen Gesichter haben einen Namen.";
}

std::string remainingText(std::int64_t count) {
  return count == 1 ? "1 Gesicht übrig" : std::to_string(count) + " Gesichter übrig";
}

std::string confirmText(std::int64_t count) {
  return count == 1 ? "1 Gesicht bestätigen" : std::to_string(count) + " Gesichter bestätigen";
}

std::string similarityHelp(std::optional<double> score) {
  if (!score || !std::isfinite(*score)) return {};
  // A score of 0.879 becomes 87.9 and is shown as 87 %.
  const double percent = std::trunc(*score * 100);
  // Only a value inside the integer's range converts to one.
  if (!(std::fabs(percent) < 9.0e18)) return {};
  return "Ähnlichkeit " + std::to_string(static_cast<std::int64_t>(percent)) + " %";
}

std::optional<PersonSummary> reviewedPerson(const TimelineFilter& filter, const std::vector<PersonSummary>& persons) {
  const auto* shown = std::get_if<TimelineFilter::Person>(&filter.value());
  if (!shown) return std::nullopt;
  // The person is returned as a copy, so the caller can keep it when the list changes.
  for (const auto& person : persons)
    if (person.id == shown->personID && person.suggestions >= 1) return person;
  return std::nullopt;
}

std::string reviewBannerText(const PersonSummary& person) {
  // Expects at least one suggestion, as reviewedPerson ensures; the singular needs a different
  // sentence, not just another number.
  if (person.suggestions == 1) return "Pelvaro vermutet " + person.name + " auf einem weiteren Foto.";
  return "Pelvaro vermutet " + person.name + " auf " + std::to_string(person.suggestions) + " weiteren Fotos.";
}

}  // namespace pelvaro
