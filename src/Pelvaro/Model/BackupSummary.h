#pragma once

#include <string>

#include "PelvaroCore/LibraryBackup.h"
#include "Platform/Calendar.h"

namespace pelvaro {

// What a backup holds, in one text: "Stand vom <date>: <n> Fotos, <n>
// Vorschaubilder." and, when the manifest lists sources, a second line
// "Quellen: " with their labels. Date and numbers in `localeID`, the list joined
// the way `listLocaleID` joins lists.
std::string backupSummary(const LibraryBackup::Manifest& manifest, const Calendar& calendar,
                          const std::string& localeID, const std::string& listLocaleID);
// The same in the user's time zone and locales.
std::string backupSummary(const LibraryBackup::Manifest& manifest);

// The file name offered for a new backup: "Pelvaro-Sicherung 2024-03-04.pelvarobackup"
// with the day of `date` in UTC.
std::string proposedBackupName(Date date);

}  // namespace pelvaro
