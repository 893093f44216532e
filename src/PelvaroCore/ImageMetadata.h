#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Date.h"
#include "Platform/ImageProperties.h"

namespace pelvaro {

// What a photo file says about itself in its header: format, size, colour,
// the camera's date texts, camera and exposure, location, and the author's
// texts. Read from the whole file or from its first bytes; no pixel is decoded.
struct ImageMetadata {
  std::optional<std::string> format;
  std::optional<std::int64_t> pixelWidth;  // as stored; orientation not applied
  std::optional<std::int64_t> pixelHeight;
  std::optional<std::int64_t> orientation;  // Exif 1 to 8
  std::optional<std::string> colorModel;
  std::optional<std::string> colorProfile;
  std::optional<std::int64_t> bitDepth;
  std::optional<double> dpi;
  std::optional<std::string> dateTimeOriginal;    // "yyyy:MM:dd HH:mm:ss" as stored
  std::optional<std::string> offsetTimeOriginal;  // "+02:00" as stored
  std::optional<std::string> dateTimeDigitized;
  std::optional<std::string> cameraMake;
  std::optional<std::string> cameraModel;
  std::optional<std::string> lensModel;
  std::optional<std::string> software;
  std::optional<double> focalLength;  // millimetres
  std::optional<std::int64_t> focalLength35mm;
  std::optional<double> fNumber;
  std::optional<double> exposureTime;  // seconds
  std::optional<std::int64_t> iso;
  std::optional<double> exposureBias;
  std::optional<bool> flashFired;
  std::optional<std::string> whiteBalance;
  std::optional<std::string> meteringMode;
  std::optional<std::string> exposureProgram;
  std::optional<double> latitude;   // degrees, negative south
  std::optional<double> longitude;  // degrees, negative west
  std::optional<double> altitude;   // metres, negative below sea level
  std::optional<double> direction;
  std::optional<std::string> artist;
  std::optional<std::string> copyright;
  std::optional<std::string> imageDescription;
  std::vector<std::string> keywords;
  std::optional<std::int64_t> rating;

  friend bool operator==(const ImageMetadata&, const ImageMetadata&) = default;

  // The header of an image file, or nothing when the bytes are no image. A file
  // of known format whose header cannot be read gives a record with only
  // `format`. Never throws.
  // The narrow scope (ImageProperties::Scope) fills the dates, the location
  // and the pixel size for certain; other fields may stay empty.
  static std::optional<ImageMetadata> read(std::span<const std::uint8_t> bytes,
                                           ImageProperties::Scope scope = ImageProperties::Scope::everything);

  // The moment of capture: `dateTimeOriginal` with its offset, or read in
  // `timeZoneID` when the file gives no offset (an offset of blanks counts as
  // none). Nothing when there is no date or it does not parse.
  std::optional<Date> captureDate(std::string_view timeZoneID) const;

  // An exposure time for people: "1/250 s", "0.6 s" as "1/2 s", "1.3 s", "2 s".
  // Nothing for a time of zero, below zero, not finite, or too large to write.
  static std::optional<std::string> exposureText(double seconds);
};

}  // namespace pelvaro
