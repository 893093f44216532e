#include "Connectors/DropboxCaptureDate.h"

#include <gtest/gtest.h>

namespace pelvaro {
namespace {

TEST(DropboxCaptureDateTest, ReadsCameraTimesFromFileNamesInTheGivenZone) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"IMG_20240714_180533.jpg", "2024-07-14 16:05:33.000"},
      {"2024-07-14 18.05.33.jpg", "2024-07-14 16:05:33.000"},
      {"2024-07-14_18.05.33.heic", "2024-07-14 16:05:33.000"},
      {"PXL_20240714-180533123.jpg", "2024-07-14 16:05:33.000"},
      {"PXL_20240714_180533123.jpg", "2024-07-14 16:05:33.000"},
      {"2024-07-14 18-05-33.jpg", {}},  // the time needs dots
      {"A12020240714_180533.jpg", {}},  // the year must begin a run of digits
      {"19891231_235959.jpg", {}},
      {"21000101_000000.jpg", "2099-12-31 23:00:00.000"},
      {"21010101_000000.jpg", {}},
      {"20240230_120000.jpg", {}},
      {"20241301_120000.jpg", {}},
      {"20240714_240000.jpg", {}},
      {"20240331_023000.jpg", {}},  // skipped by the clock change in Berlin
      // An impossible first form gives way to a valid second one.
      {"2024-02-30 10.00.00 IMG_20240714_180533.jpg", "2024-07-14 16:05:33.000"},
      // Only the first match of a form is tried.
      {"20240230_120000 20240714_180533.jpg", {}},
      {"IMG_٢٠٢٤٠٧١٤_١٨٠٥٣٣.jpg", {}},  // Arabic-Indic digits match but do not parse
      {"Urlaub.jpg", {}},
      {"", {}},
  };
  for (const auto& [name, utc] : cases) {
    const auto date = DropboxCaptureDate::date(name, "Europe/Berlin");
    EXPECT_EQ(date ? std::optional(formatDatabaseDate(*date)) : std::nullopt, utc) << name;
  }
}

TEST(DropboxCaptureDateTest, TheZoneDecidesTheMoment) {
  EXPECT_EQ(DropboxCaptureDate::date("IMG_20240714_180533.jpg", "UTC"), parseDatabaseDate("2024-07-14 18:05:33.000"));
  EXPECT_EQ(DropboxCaptureDate::date("IMG_20240714_180533.jpg", "America/New_York"),
            parseDatabaseDate("2024-07-14 22:05:33.000"));
}

}  // namespace
}  // namespace pelvaro
