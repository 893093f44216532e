#pragma once

#include <optional>
#include <string_view>

#include "Platform/Date.h"

namespace pelvaro {

// The capture time that cameras, phones and upload features write into file
// names ("IMG_20240714_180533.jpg", "2024-07-14 18.05.33.jpg"), read as local
// time in `timeZoneID`. Nothing when the name holds no such time, the year lies
// outside 1990 to 2100, or the time does not exist in that zone.
namespace DropboxCaptureDate {

std::optional<Date> date(std::string_view fileName, std::string_view timeZoneID);

}  // namespace DropboxCaptureDate
}  // namespace pelvaro
