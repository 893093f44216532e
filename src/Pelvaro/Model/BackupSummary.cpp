/*
 * Builds the German text that says what a backup holds, and the file name offered for a new one.
 * The four-argument backupSummary does the work: it formats date and counts in one locale, turns
 * each source into a label and joins the labels with ICU by the rules of a second locale. The
 * short form fills in the current calendar and both locales, taking the list locale from the
 * environment. Nothing here keeps state between calls.
 */
#include "Pelvaro/Model/BackupSummary.h"

#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "Pelvaro/Model/LibraryStatus.h"

namespace pelvaro {

namespace {

std::string sourceLabel(const LibraryBackup::Manifest::Source& source) {
  const auto withPath = [&](std::string label) {
    if (source.rootPath) label += " (" + *source.rootPath + ")";
    return label;
  };
  switch (source.kind) {
    case SourceKind::photoKit:
      return "iCloud-Fotos";
    case SourceKind::dropbox:
      // An empty path stands for the whole Dropbox and needs its own text; with the general form
      // it would read "Dropbox ()".
      if (source.rootPath && source.rootPath->empty()) return "Dropbox (ganze Dropbox)";
      return withPath("Dropbox");
    case SourceKind::googleDrive:
      return withPath("Google Drive");
    case SourceKind::oneDrive:
      return withPath("OneDrive");
    case SourceKind::localFolder:
      return source.displayName;
  }
  // Reached only by a value outside the enumerators handled above.
  return source.displayName;
}

std::string joinedList(const std::vector<std::string>& items, const std::string& localeID) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::ListFormatter> formatter(
      icu::ListFormatter::createInstance(icu::Locale(localeID.c_str()), status));
  std::vector<icu::UnicodeString> texts;
  for (const auto& item : items) texts.push_back(icu::UnicodeString::fromUTF8(item));
  icu::UnicodeString joined;
  if (U_SUCCESS(status) && formatter)
    formatter->format(texts.data(), static_cast<int32_t>(texts.size()), joined, status);
  // Checked a second time because format can set the status too; the fallback joins with plain
  // commas, so a summary is shown even without ICU's locale data.
  if (U_FAILURE(status) || !formatter) {
    std::string plain;
    for (const auto& item : items) plain += (plain.empty() ? "" : ", ") + item;
    return plain;
  }
  std::string result;
  joined.toUTF8String(result);
  return result;
}

// The locale the user reads lists in; a C or POSIX locale names none, and the
// application speaks German.
std::string userListLocale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    // Cuts off encoding and modifier: "de_DE.UTF-8" gives "de_DE", and "C.UTF-8" gives "C", which
    // the next line then catches.
    const std::string name = std::string(value).substr(0, std::string(value).find_first_of(".@"));
    // This ends the search instead of going on: LC_ALL=C outranks LANG=fr_FR, so the result is the
    // display locale, not French.
    if (name.empty() || name == "C" || name == "POSIX") break;
    return name;
  }
  return displayLocale();
}

}  // namespace

std::string backupSummary(const LibraryBackup::Manifest& manifest, const Calendar& calendar,
                          const std::string& localeID, const std::string& listLocaleID) {
  const auto date = calendar.format(manifest.createdAt, "dMMMMyjmm", localeID);
  const auto photos =
      manifest.assetCount == 1 ? std::string("1 Foto") : formatInteger(manifest.assetCount, localeID) + " Fotos";
  std::string text = "Stand vom " + date + ": " + photos + ", " + formatInteger(manifest.thumbnailCount, localeID) +
                     " Vorschaubilder.";
  if (!manifest.sources.empty()) {
    std::vector<std::string> labels;
    for (const auto& source : manifest.sources) labels.push_back(sourceLabel(source));
    text += "\nQuellen: " + joinedList(labels, listLocaleID);
  }
  return text;
}

std::string backupSummary(const LibraryBackup::Manifest& manifest) {
  return backupSummary(manifest, Calendar::current(), displayLocale(), userListLocale());
}

// Ten characters cover year, month and day with their hyphens, so the time of day stays out of the
// name.
std::string proposedBackupName(Date date) {
  // The database form starts with the day in UTC.
  return "Pelvaro-Sicherung " + formatDatabaseDate(date).substr(0, 10) + "." +
         std::string(LibraryBackup::fileExtension);
}

}  // namespace pelvaro
