/*
 * Reads the camera, place, author and rating details of an image out of its metadata tags.
 * ImageMetadata::read gets the tags from ImageProperties, wraps them in Tags for typed access and
 * passes them through one reader for each group. The readers must run in the order Exif, TIFF,
 * GPS, IPTC, because later ones fill some fields only if an earlier one left them empty.
 * captureDate and exposureText then turn stored values into a point in time and a display text.
 */
#include "PelvaroCore/ImageMetadata.h"

#include <charconv>
#include <cmath>
#include <map>

#include "Platform/ImageProperties.h"
#include "Platform/LocalTime.h"

namespace pelvaro {

namespace {

// The table is built on first use and shared from then on. A code that is not in it ends up as a
// missing value through lookUp.
const std::map<std::int64_t, std::string>& meteringModes() {
  static const std::map<std::int64_t, std::string> table = {{1, "Mittenbetont (Durchschnitt)"},
                                                            {2, "Mittenbetont"},
                                                            {3, "Spot"},
                                                            {4, "Mehrfeld-Spot"},
                                                            {5, "Matrix"},
                                                            {6, "Teilfeld"}};
  return table;
}

const std::map<std::int64_t, std::string>& exposurePrograms() {
  static const std::map<std::int64_t, std::string> table = {
      {1, "Manuell"},         {2, "Programmautomatik"}, {3, "Zeitautomatik"}, {4, "Blendenautomatik"},
      {5, "Kreativprogramm"}, {6, "Actionprogramm"},    {7, "Porträt"},       {8, "Landschaft"}};
  return table;
}

// Typed reads of one tag; a tag of another kind counts as missing.
class Tags {
 public:
  // Only a reference to the tags is kept, so the ImageProperties must outlive this object.
  explicit Tags(const ImageProperties& properties) : tags_(properties.tags) {}

  // Null stands for a missing tag, a tag of another kind and an empty list alike, so callers may
  // use front() on any other result. The pointer leads into the tag map itself.
  const std::vector<double>* numbers(std::string_view key) const {
    const auto found = tags_.find(key);
    if (found == tags_.end()) return nullptr;
    const auto* list = std::get_if<std::vector<double>>(&found->second);
    return list && !list->empty() ? list : nullptr;
  }
  // Only the first number of a list is used, and an infinite or undefined one counts as missing.
  std::optional<double> real(std::string_view key) const {
    const auto* list = numbers(key);
    if (!list || !std::isfinite(list->front())) return std::nullopt;
    return list->front();
  }
  std::optional<std::int64_t> integer(std::string_view key) const {
    const auto* list = numbers(key);
    return list ? exactInteger(list->front()) : std::nullopt;
  }
  std::optional<std::string> text(std::string_view key) const {
    const auto found = tags_.find(key);
    if (found == tags_.end()) return std::nullopt;
    const auto* value = std::get_if<std::string>(&found->second);
    return value ? std::optional(*value) : std::nullopt;
  }
  // A dataset that may repeat: a single entry is a list of one.
  std::optional<std::vector<std::string>> texts(std::string_view key) const {
    const auto found = tags_.find(key);
    if (found == tags_.end()) return std::nullopt;
    if (const auto* single = std::get_if<std::string>(&found->second)) return std::vector<std::string>{*single};
    if (const auto* list = std::get_if<std::vector<std::string>>(&found->second)) return *list;
    return std::nullopt;
  }

  static std::optional<std::int64_t> exactInteger(double value) {
    // The limits lie just inside the range of a 64-bit integer, about 9.22e18, because casting a
    // double beyond it is undefined. A fraction such as 2.5 is refused, not rounded.
    if (!std::isfinite(value) || value != std::trunc(value) || value < -9.2e18 || value > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }

 private:
  const std::map<std::string, ImageProperties::Value, std::less<>>& tags_;
};

std::string trimmedBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // A text of blanks alone gives an empty string, which captureDate relies on to recognise an
  // unfilled offset.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Exif stores a coordinate as degrees, minutes and seconds.
std::optional<double> degrees(const std::vector<double>* parts) {
  if (!parts) return std::nullopt;
  double value = 0, scale = 1;
  // 48, 30 and 36 give 48 + 30/60 + 36/3600 = 48.51. Missing minutes or seconds count as zero, and
  // parts after the third are ignored.
  for (std::size_t i = 0; i < parts->size() && i < 3; ++i, scale *= 60) value += (*parts)[i] / scale;
  // A single undefined part, such as one from a division by zero, makes the whole coordinate
  // missing.
  return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

std::optional<std::string> lookUp(const std::map<std::int64_t, std::string>& table, std::optional<std::int64_t> key) {
  if (!key) return std::nullopt;
  const auto found = table.find(*key);
  return found == table.end() ? std::nullopt : std::optional(found->second);
}

void readExif(const Tags& tags, ImageMetadata& m) {
  m.dateTimeOriginal = tags.text("Exif.Photo.DateTimeOriginal");
  m.offsetTimeOriginal = tags.text("Exif.Photo.OffsetTimeOriginal");
  m.dateTimeDigitized = tags.text("Exif.Photo.DateTimeDigitized");
  m.lensModel = tags.text("Exif.Photo.LensModel");
  m.focalLength = tags.real("Exif.Photo.FocalLength");
  m.focalLength35mm = tags.integer("Exif.Photo.FocalLengthIn35mmFilm");
  m.fNumber = tags.real("Exif.Photo.FNumber");
  m.exposureTime = tags.real("Exif.Photo.ExposureTime");
  if (const auto* isos = tags.numbers("Exif.Photo.ISOSpeedRatings")) {
    // One value that is not whole discards the ISO altogether, although only the first of the list
    // is kept.
    bool allIntegers = true;
    for (double value : *isos) allIntegers = allIntegers && Tags::exactInteger(value).has_value();
    if (allIntegers) m.iso = Tags::exactInteger(isos->front());
  }
  m.exposureBias = tags.real("Exif.Photo.ExposureBiasValue");
  // The lowest bit tells whether the flash fired, the others describe its mode: 25 has it set, 16
  // does not.
  if (const auto flash = tags.integer("Exif.Photo.Flash")) m.flashFired = (*flash & 1) == 1;
  if (const auto balance = tags.integer("Exif.Photo.WhiteBalance"))
    m.whiteBalance = *balance == 0 ? "Automatisch" : "Manuell";
  m.meteringMode = lookUp(meteringModes(), tags.integer("Exif.Photo.MeteringMode"));
  m.exposureProgram = lookUp(exposurePrograms(), tags.integer("Exif.Photo.ExposureProgram"));
}

void readTIFF(const Tags& tags, ImageMetadata& m) {
  // Has to come after readExif, which assigns this field without looking at it. The general date
  // is used only when the original one is missing.
  if (!m.dateTimeOriginal) m.dateTimeOriginal = tags.text("Exif.Image.DateTime");
  if (auto make = tags.text("Exif.Image.Make")) m.cameraMake = trimmedBlanks(*make);
  if (auto model = tags.text("Exif.Image.Model")) m.cameraModel = trimmedBlanks(*model);
  m.software = tags.text("Exif.Image.Software");
  m.artist = tags.text("Exif.Image.Artist");
  m.copyright = tags.text("Exif.Image.Copyright");
  m.imageDescription = tags.text("Exif.Image.ImageDescription");
}

void readGPS(const Tags& tags, ImageMetadata& m) {
  auto latitude = degrees(tags.numbers("Exif.GPSInfo.GPSLatitude"));
  auto longitude = degrees(tags.numbers("Exif.GPSInfo.GPSLongitude"));
  // Latitude and longitude are set together or not at all; one without the other gives no place.
  if (latitude && longitude) {
    // The stored degrees carry no sign, the hemisphere is a tag of its own. If that tag is
    // missing, the value stays positive, meaning north or east.
    if (tags.text("Exif.GPSInfo.GPSLatitudeRef") == "S") latitude = -*latitude;
    if (tags.text("Exif.GPSInfo.GPSLongitudeRef") == "W") longitude = -*longitude;
    m.latitude = latitude;
    m.longitude = longitude;
  }
  m.altitude = tags.real("Exif.GPSInfo.GPSAltitude");
  // A reference of 1 marks a height below sea level, so 12 becomes -12.
  if (m.altitude && tags.integer("Exif.GPSInfo.GPSAltitudeRef") == 1) m.altitude = -*m.altitude;
  m.direction = tags.real("Exif.GPSInfo.GPSImgDirection");
}

void readIPTC(const Tags& tags, ImageMetadata& m) {
  if (!m.artist) {
    if (auto bylines = tags.texts("Iptc.Application2.Byline"); bylines && !bylines->empty())
      m.artist = bylines->front();
  }
  if (!m.copyright) m.copyright = tags.text("Iptc.Application2.Copyright");
  if (!m.imageDescription) m.imageDescription = tags.text("Iptc.Application2.Caption");
  if (auto keywords = tags.texts("Iptc.Application2.Keywords")) m.keywords = std::move(*keywords);
}

// Rating editors write XMP; Exif's rating tag (from Windows) is the fallback.
// Kept as stored, a rejected photo's -1 and values above 5 included.
std::optional<std::int64_t> ratingOf(const Tags& tags) {
  if (const auto text = tags.text("Xmp.xmp.Rating")) {
    const auto trimmed = trimmedBlanks(*text);
    double value = 0;
    const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // The number must fill the whole trimmed text: "4.0" gives 4, while "4 stars" and "3.5" fall
    // through to the Exif tag.
    if (error == std::errc() && end == trimmed.data() + trimmed.size() && !trimmed.empty())
      if (const auto whole = Tags::exactInteger(value)) return whole;
  }
  return tags.integer("Exif.Image.Rating");
}

}  // namespace

std::optional<ImageMetadata> ImageMetadata::read(std::span<const std::uint8_t> bytes, ImageProperties::Scope scope) {
  const auto properties = ImageProperties::read(bytes, scope);
  if (!properties) return std::nullopt;
  ImageMetadata m;
  m.format = properties->format;
  // Here only the format is known, so every other field stays at its default.
  if (!properties->hasProperties) return m;
  const Tags tags(*properties);
  m.pixelWidth = properties->pixelWidth;
  m.pixelHeight = properties->pixelHeight;
  // The orientation found by ImageProperties comes first; the Exif tag is asked only when there is
  // none.
  m.orientation = properties->orientation ? properties->orientation : tags.integer("Exif.Image.Orientation");
  m.colorModel = properties->colorModel;
  m.colorProfile = properties->profileName;
  m.bitDepth = properties->bitDepth;
  m.dpi = properties->dpiWidth;
  readExif(tags, m);
  readTIFF(tags, m);
  readGPS(tags, m);
  readIPTC(tags, m);
  m.rating = ratingOf(tags);
  return m;
}

std::optional<Date> ImageMetadata::captureDate(std::string_view timeZoneID) const {
  if (!dateTimeOriginal) return std::nullopt;
  // Cameras that do not know their offset fill the field with blanks.
  if (offsetTimeOriginal && !trimmedBlanks(*offsetTimeOriginal).empty())
    return parseDate(*dateTimeOriginal + *offsetTimeOriginal, "yyyy:MM:dd HH:mm:ssxxx", timeZoneID);
  return parseDate(*dateTimeOriginal, "yyyy:MM:dd HH:mm:ss", timeZoneID);
}

std::optional<std::string> ImageMetadata::exposureText(double seconds) {
  // Also keeps the division further down away from zero.
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  char buffer[64];
  // From one second on the time is written as a number, "2 s" or with one decimal "2.5 s"; below
  // that as a fraction.
  if (seconds >= 1) {
    const double whole = std::round(seconds);
    if (whole == seconds) {
      const auto value = Tags::exactInteger(whole);
      if (!value) return std::nullopt;
      return std::to_string(*value) + " s";
    }
    // The buffer is ample: a double with a fractional part is below 2^53, so it has at most 16
    // digits before the point.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
    if (error != std::errc()) return std::nullopt;
    return std::string(buffer, end) + " s";
  }
  // 0.004 gives 250 and so "1/250 s"; 0.0167 gives 59.88, rounded to "1/60 s". For extremely short
  // times the quotient leaves the integer range and there is no text.
  const auto denominator = Tags::exactInteger(std::round(1.0 / seconds));
  if (!denominator) return std::nullopt;
  return "1/" + std::to_string(*denominator) + " s";
}

}  // namespace pelvaro
