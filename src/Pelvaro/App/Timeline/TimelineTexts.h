#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Pelvaro/Model/FaceRecognition.h"
#include "PelvaroCore/TimelineSections.h"
#include "Platform/Calendar.h"

namespace pelvaro::TimelineTexts {

// The spoken label of a cell: "Foto ohne Datum", or "Foto vom " with day, month
// name, year, hour and minute as the locale writes them.
std::string cellLabel(const TimelineItem& item, const Calendar& calendar, const std::string& localeID);

// The series badge: "+<n>" and its help text.
std::string badgeTitle(std::int64_t similarCount);
std::string badgeHelp(std::int64_t similarCount);

// The help text of the icon of a photo without thumbnail; nothing when it has one.
std::optional<std::string> stateHelp(const TimelineItem& item);

// The count beside a day's title: "1 Foto", else the grouped number and " Fotos".
std::string photoCount(std::int64_t count, const std::string& localeID);

// The status bar's face part, "Gesichter: <done> von <total> Fotos", only while
// recognition is on and a scan with something to scan runs.
std::optional<std::string> faceScanText(const FaceScanner::Progress& progress, bool recognitionOn,
                                        const std::string& localeID);

}  // namespace pelvaro::TimelineTexts
