/*
 * Turns photo records into ordered label and value rows, and works out the small text, list and
 * geometry results that go with them, without keeping state between calls. A position is first
 * merged by photoPosition; captureRows then tests it with showsPlace and hands its two coordinates
 * to the text and address helpers. The row builders push rows in display order and generally skip
 * a missing or unprintable value instead of showing a blank. Numbers pass through to_chars helpers
 * that ignore the locale, while dates and byte counts take a locale id. flowSize and flowPositions
 * walk the same items by one wrapping rule, so their results belong together.
 */
#include "Pelvaro/App/Inspector/InspectorRows.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/numfmt.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "Platform/Calendar.h"

namespace pelvaro::inspector {

namespace {

// Empty pieces are dropped, so "/a//b" split at '/' gives "a" and "b". A missing separator makes
// end the text size, which pushes start past it and ends the loop.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find(separator, start), text.size());
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// The separator goes in only once the text is non-empty, so empty leading parts leave no separator
// in front.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

std::string sourceText(SourceKind kind, const std::string& sourceName) {
  switch (kind) {
    case SourceKind::photoKit:
      return "iCloud-Fotos";
    case SourceKind::dropbox:
      return "Dropbox (" + sourceName + ")";
    case SourceKind::googleDrive:
      return "Google Drive";
    case SourceKind::oneDrive:
      return "OneDrive";
    case SourceKind::localFolder:
      return sourceName;
  }
  // Reached only for a value outside the enumerators, which a switch over an enum class does not
  // rule out.
  return sourceName;
}

icu::UnicodeString unicode(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

// Case-insensitive, with composed and decomposed letters alike.
icu::UnicodeString folded(const std::string& text) {
  // Composing first lets "e" plus a combining accent match the single accented letter. If ICU
  // cannot supply the normalizer, the text is still case-folded, just not composed.
  UErrorCode status = U_ZERO_ERROR;
  const auto* nfc = icu::Normalizer2::getNFCInstance(status);
  auto value = unicode(text);
  if (U_SUCCESS(status)) value = nfc->normalize(value, status);
  return value.foldCase();
}

// Lower-cases both sides by the rules of the given locale. ICU's indexOf finds nothing for an
// empty part, so an empty part counts as not contained.
bool containsIgnoringCase(const std::string& text, const std::string& part, const std::string& localeID) {
  const icu::Locale locale(localeID.c_str());
  auto whole = unicode(text);
  auto piece = unicode(part);
  return whole.toLower(locale).indexOf(piece.toLower(locale)) >= 0;
}

// Text fields of a file that hold only blanks say nothing and get no row.
std::optional<std::string> visibleText(const std::optional<std::string>& text) {
  // Only ASCII blanks are tested, and text with anything else in it is returned untrimmed.
  if (!text || text->find_first_not_of(" \t\r\n\v\f") == std::string::npos) return std::nullopt;
  return text;
}

}  // namespace

Position photoPosition(const Asset& asset, const std::optional<PhotoLibraryDetails>& photoKit,
                       const std::optional<ImageMetadata>& metadata) {
  // Each coordinate falls back on its own, so latitude and longitude can come from different
  // sources. The tests ask whether a value is present, so a stored 0 is kept and not replaced.
  Position position{asset.latitude, asset.longitude};
  if (!position.latitude && photoKit) position.latitude = photoKit->latitude;
  if (!position.longitude && photoKit) position.longitude = photoKit->longitude;
  if (!position.latitude && metadata) position.latitude = metadata->latitude;
  if (!position.longitude && metadata) position.longitude = metadata->longitude;
  return position;
}

bool showsPlace(const Position& position) {
  if (!position.latitude || !position.longitude) return false;
  if (!std::isfinite(*position.latitude) || !std::isfinite(*position.longitude)) return false;
  // Only the pair 0, 0 counts as no place; a point on the equator such as 0, 11.5 still shows.
  return !(*position.latitude == 0 && *position.longitude == 0);
}

std::string DateStyle::format(Date date) const {
  // An std::invalid_argument, from building the calendar or from formatting, switches to the
  // current calendar with the same locale. Other exceptions pass on to the caller.
  try {
    return Calendar(timeZoneID).format(date, "EEEEdMMMMyjmmss", localeID);
  } catch (const std::invalid_argument&) {
    return Calendar::current().format(date, "EEEEdMMMMyjmmss", localeID);
  }
}

std::optional<std::int64_t> roundedWhole(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double rounded = std::round(value);
  // 2^63 is the first double beyond the range.
  if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) return std::nullopt;
  // Converting a double outside the target range is undefined, so the range test has to come
  // before this cast. The lower bound is tested with a strict comparison because -2^63 itself
  // fits.
  return static_cast<std::int64_t>(rounded);
}

std::string fixed(double value, int decimals) {
  // The largest double has 309 digits before the point, so 400 characters leave ample room for a
  // sign, the point and the few decimals used here. If the text did not fit, the result would be
  // empty.
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return result.ec == std::errc() ? std::string(text, result.ptr) : std::string();
}

std::string shortestDecimal(double value) {
  char text[64];
  // The shortest form of a double needs at most 24 characters, so the buffer cannot run out and
  // the error code is not looked at.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string cameraTimeText(const std::string& text, const std::optional<std::string>& offset) {
  const auto pieces = split(text, ' ');
  // Text of another shape is returned as it came, so an unusual header value stays visible. Only
  // the number of pieces is checked, not whether they hold digits.
  if (pieces.size() != 2) return text;
  const auto date = split(pieces[0], ':');
  if (date.size() != 3) return text;
  auto result = date[2] + "." + date[1] + "." + date[0] + ", " + pieces[1];
  return result + (offset ? " (UTC" + *offset + ")" : " (Ortszeit der Kamera)");
}

std::optional<std::string> compassPoint(double degrees) {
  // The header stores directions unsigned; anything else has no compass point.
  if (!std::isfinite(degrees) || degrees < 0) return std::nullopt;
  static const char* const names[] = {"N", "NO", "O", "SO", "S", "SW", "W", "NW"};
  // Adding half a sector of 22.5 centres each point on its direction. For 350 degrees, 372.5 / 45
  // gives 8, and the final modulo wraps that to 0, "N"; for 100 degrees, 122.5 / 45 gives 2, "O".
  // The fmod brings full turns back into range before the index is worked out.
  const auto index = static_cast<int>(std::floor((std::fmod(degrees, 360.0) + 22.5) / 45)) % 8;
  return names[index];
}

std::optional<std::string> placeName(const std::vector<Placemark>& placemarks) {
  if (placemarks.empty()) return std::nullopt;
  const auto& place = placemarks.front();
  std::vector<std::optional<std::string>> candidates;
  // Only the first placemark is read. A name equal to the locality is skipped here, and the search
  // below drops later repeats, so a city state whose locality and country are the same word is
  // written once.
  if (place.name != place.locality) candidates.push_back(place.name);
  candidates.push_back(place.locality);
  candidates.push_back(place.country);
  std::vector<std::string> parts;
  for (const auto& candidate : candidates)
    if (candidate && std::find(parts.begin(), parts.end(), *candidate) == parts.end()) parts.push_back(*candidate);
  const auto text = joined(parts, ", ");
  if (text.empty()) return std::nullopt;
  return text;
}

std::string mapLinkText(double latitude, double longitude) { return fixed(latitude, 5) + ", " + fixed(longitude, 5); }

std::string mapURL(const std::string& host, double latitude, double longitude) {
  // Trailing slashes go first because the addresses below add their own "/?".
  auto base = host;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The address carries the coordinates unrounded, unlike the five decimals of the link text.
  const auto lat = shortestDecimal(latitude), lon = shortestDecimal(longitude);
  // OpenStreetMap marks a point with "mlat/mlon" and centres it through the
  // fragment; other map sites take the common "ll" query.
  if (base.find("openstreetmap.org") != std::string::npos)
    return base + "/?mlat=" + lat + "&mlon=" + lon + "#map=16/" + lat + "/" + lon;
  return base + "/?ll=" + lat + "," + lon + "&q=Foto";
}

std::vector<InfoRow> captureRows(const Asset& asset, const std::optional<ImageMetadata>& metadata,
                                 const Position& position, const DateStyle& dates, const std::string& mapsHost) {
  std::vector<InfoRow> rows;
  // This row is present even without a capture date; the others depend on their values.
  rows.push_back({"Datum", asset.capturedAt ? dates.format(*asset.capturedAt) : "Unbekannt", {}});
  if (metadata && metadata->dateTimeOriginal)
    rows.push_back({"Kamerazeit", cameraTimeText(*metadata->dateTimeOriginal, metadata->offsetTimeOriginal), {}});
  if (showsPlace(position))
    rows.push_back({"Ort", mapLinkText(*position.latitude, *position.longitude),
                    mapURL(mapsHost, *position.latitude, *position.longitude)});
  if (metadata && metadata->altitude)
    if (const auto metres = roundedWhole(*metadata->altitude))
      rows.push_back({"H\u00f6he", std::to_string(*metres) + " m", {}});
  if (metadata && metadata->direction) {
    // The number is rounded, but the compass point is taken from the exact value: 22.4 gives "22°
    // (N)" and 22.6 gives "23° (NO)". Both must exist, which leaves out negative and non-finite
    // directions.
    const auto degrees = roundedWhole(*metadata->direction);
    const auto point = compassPoint(*metadata->direction);
    if (degrees && point) rows.push_back({"Blickrichtung", std::to_string(*degrees) + "\u00b0 (" + *point + ")", {}});
  }
  return rows;
}

// Divides by 1000 until the value suits its unit: 2,500,000 bytes become 2500 kB, then 2.5 MB,
// written "2,5 MB" in a German locale. Likewise 999,500 bytes become 0.9995 MB and read "1,0 MB".
// Counts below 1000 are written exactly, without a unit step.
std::string byteCountText(std::int64_t bytes, const std::string& localeID) {
  static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return std::to_string(bytes) + " Byte";
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // A value that would round up to 1000 moves on to the next unit.
  while (value >= 999.5 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  // No decimals for kB, one for MB, two from GB up.
  const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale(localeID.c_str()), status));
  std::string number;
  // Without an ICU formatter the number still appears, but with a decimal point instead of the
  // locale's sign.
  if (U_FAILURE(status) || !format) {
    number = fixed(value, decimals);
  } else {
    format->setMinimumFractionDigits(decimals);
    format->setMaximumFractionDigits(decimals);
    // ICU rounds halves to even by default; with this mode 2500 bytes read "3 kB", not "2 kB".
    format->setRoundingMode(icu::NumberFormat::kRoundHalfUp);
    icu::UnicodeString text;
    format->format(value, text);
    text.toUTF8String(number);
  }
  return number + " " + units[unit];
}

std::optional<std::string> colorText(const std::optional<ImageMetadata>& metadata) {
  if (!metadata) return std::nullopt;
  std::vector<std::string> parts;
  // The profile is preferred and the model is only its stand-by. Either part may be missing, so a
  // bit depth alone gives just "8 Bit".
  if (const auto& colour = metadata->colorProfile ? metadata->colorProfile : metadata->colorModel)
    parts.push_back(*colour);
  if (metadata->bitDepth) parts.push_back(std::to_string(*metadata->bitDepth) + " Bit");
  if (parts.empty()) return std::nullopt;
  return joined(parts, ", ");
}

std::vector<InfoRow> fileRows(const AssetDetails& details, const std::optional<PhotoLibraryDetails>& photoKit,
                              const std::optional<PhotoFileInfo>& fileInfo, const DateStyle& dates) {
  const auto& asset = details.asset;
  // Gives the reference below an empty object to bind to when there is no file info, so metadata
  // is never copied. It has to live as long as that reference.
  const std::optional<ImageMetadata> none;
  const auto& metadata = fileInfo ? fileInfo->metadata : none;
  std::vector<InfoRow> rows;
  rows.push_back({"Quelle", sourceText(details.sourceKind, details.sourceName), {}});

  const auto fileName = fileInfo ? fileInfo->filename : std::nullopt;
  // Here folder and name both come from the indexed path, not from the file info. A Dropbox photo
  // without a path goes to the last branch, where it gets no folder row and is named from the file
  // info alone.
  if (details.sourceKind == SourceKind::dropbox && asset.path) {
    rows.push_back({"Ablageort", parentPath(*asset.path), {}});
    rows.push_back({"Name", lastComponent(*asset.path), {}});
  } else if (details.sourceKind == SourceKind::photoKit) {
    rows.push_back(
        {"Ablageort", photoKit && photoKit->isFavorite ? "Fotos-Mediathek \u00b7 Favorit" : "Fotos-Mediathek", {}});
    // The name read from the file wins over the one the photo library holds.
    if (const auto name = fileName ? fileName : photoKit ? photoKit->filename : std::nullopt)
      rows.push_back({"Name", *name, {}});
  } else {
    // Elsewhere the folder within the source: the folder's name for a file at
    // its top, else the path below it.
    if (asset.path) {
      const auto parent = parentPath(*asset.path);
      // With a source named "Bilder", the path "a.jpg" has the parent "." and shows "Bilder",
      // while "2023/a.jpg" shows "Bilder/2023".
      const bool top = parent == "/" || parent == "." || parent.empty();
      rows.push_back({"Ablageort", top ? details.sourceName : details.sourceName + "/" + parent, {}});
    }
    if (fileName) rows.push_back({"Name", *fileName, {}});
  }

  if (metadata && metadata->format) rows.push_back({"Format", *metadata->format, {}});
  if (fileInfo && fileInfo->fileSize && *fileInfo->fileSize >= 1)
    rows.push_back({"Dateigr\u00f6\u00dfe", byteCountText(*fileInfo->fileSize, dates.localeID), {}});

  // Takes member pointers so that width and height follow one order: file header, index, photo
  // library. The first source with a value wins even when that value is 0; the size test below
  // then drops the row instead of trying the next source.
  auto dimension = [&](auto headerField, auto assetField, auto photoKitField) -> std::optional<std::int64_t> {
    if (metadata && (*metadata).*headerField) return (*metadata).*headerField;
    if (asset.*assetField) return asset.*assetField;
    if (photoKit) return (*photoKit).*photoKitField;
    return std::nullopt;
  };
  const auto width = dimension(&ImageMetadata::pixelWidth, &Asset::pixelWidth, &PhotoLibraryDetails::pixelWidth);
  const auto height = dimension(&ImageMetadata::pixelHeight, &Asset::pixelHeight, &PhotoLibraryDetails::pixelHeight);
  std::int64_t pixels = 0;
  // The product is tested because overflow of signed integers is undefined; the builtin returns
  // true on overflow and otherwise fills pixels. For example, 4032 × 3024 is 12,192,768, shown as
  // "12.2 MP".
  if (width && height && *width >= 1 && *height >= 1 && !__builtin_mul_overflow(*width, *height, &pixels))
    rows.push_back({"Abmessungen",
                    std::to_string(*width) + " \u00d7 " + std::to_string(*height) + " Pixel (" +
                        fixed(static_cast<double>(pixels) / 1'000'000, 1) + " MP)",
                    {}});

  // The limit lies just under 2^63, which keeps the cast defined. The cast cuts the fraction off,
  // so 299.9 reads "299 dpi".
  if (metadata && metadata->dpi && std::isfinite(*metadata->dpi) && std::abs(*metadata->dpi) < 9.2e18)
    rows.push_back({"Aufl\u00f6sung", std::to_string(static_cast<std::int64_t>(*metadata->dpi)) + " dpi", {}});
  if (const auto colour = colorText(metadata)) rows.push_back({"Farbe", *colour, {}});
  if (fileInfo && fileInfo->modifiedAt) rows.push_back({"Ge\u00e4ndert", dates.format(*fileInfo->modifiedAt), {}});
  if (metadata && metadata->software) rows.push_back({"Software", *metadata->software, {}});
  if (asset.hidden) rows.push_back({"Status", "Ausgeblendet", {}});
  return rows;
}

// Exposure bias, flash, program, metering and white balance do not count here: on their own they
// do not bring up the section, though cameraRows lists them.
bool showsCamera(const std::optional<ImageMetadata>& metadata) {
  return metadata && (metadata->cameraMake || metadata->cameraModel || metadata->lensModel || metadata->focalLength ||
                      metadata->fNumber || metadata->exposureTime || metadata->iso);
}

std::vector<InfoRow> cameraRows(const ImageMetadata& metadata, const std::string& localeID) {
  std::vector<InfoRow> rows;
  std::string camera;
  // A model that already contains the make stands alone, so make "Abc" with model "ABC 100" gives
  // "ABC 100", while model "X1" gives "Abc X1". If only one of the two is known, the other branch
  // writes that one.
  if (metadata.cameraMake && metadata.cameraModel &&
      containsIgnoringCase(*metadata.cameraModel, *metadata.cameraMake, localeID)) {
    camera = *metadata.cameraModel;
  } else {
    std::vector<std::string> parts;
    for (const auto& part : {metadata.cameraMake, metadata.cameraModel})
      if (part) parts.push_back(*part);
    camera = joined(parts, " ");
  }
  if (!camera.empty()) rows.push_back({"Kamera", camera, {}});
  if (metadata.lensModel) rows.push_back({"Objektiv", *metadata.lensModel, {}});
  if (metadata.focalLength && std::isfinite(*metadata.focalLength)) {
    auto text = fixed(*metadata.focalLength, 1) + " mm";
    // Drops a zero decimal: "50.0 mm" becomes "50 mm", while "4.2 mm" stays. The search includes
    // the blank after the zero, so it matches only at the end of the number.
    if (const auto at = text.find(".0 "); at != std::string::npos) text.replace(at, 3, " ");
    if (metadata.focalLength35mm) text += " (" + std::to_string(*metadata.focalLength35mm) + " mm KB)";
    rows.push_back({"Brennweite", text, {}});
  }
  if (metadata.fNumber && std::isfinite(*metadata.fNumber))
    rows.push_back({"Blende", "\u0192/" + fixed(*metadata.fNumber, 1), {}});
  if (metadata.exposureTime)
    if (const auto text = ImageMetadata::exposureText(*metadata.exposureTime))
      rows.push_back({"Belichtung", *text, {}});
  if (metadata.iso) rows.push_back({"ISO", std::to_string(*metadata.iso), {}});
  // NaN differs from 0 and would pass that test, so finiteness is checked as well. Only the plus
  // sign is added by hand: 0.33 reads "+0.3 LW" and -1 reads "-1.0 LW".
  if (metadata.exposureBias && *metadata.exposureBias != 0 && std::isfinite(*metadata.exposureBias))
    rows.push_back(
        {"Korrektur", (*metadata.exposureBias >= 0 ? "+" : "") + fixed(*metadata.exposureBias, 1) + " LW", {}});
  // Three states: an unknown flash gives no row, while a known false is stated.
  if (metadata.flashFired)
    rows.push_back({"Blitz", *metadata.flashFired ? "Ausgel\u00f6st" : "Nicht ausgel\u00f6st", {}});
  if (metadata.exposureProgram) rows.push_back({"Programm", *metadata.exposureProgram, {}});
  if (metadata.meteringMode) rows.push_back({"Messung", *metadata.meteringMode, {}});
  if (metadata.whiteBalance) rows.push_back({"Wei\u00dfabgleich", *metadata.whiteBalance, {}});
  return rows;
}

// Builds the rows and tests whether there are any, so this answer cannot drift from what
// descriptionRows returns.
bool showsDescription(const std::optional<ImageMetadata>& metadata) {
  // A rating below 1 alone would leave the section without rows: it stays away.
  return metadata && !descriptionRows(*metadata).empty();
}

std::vector<InfoRow> descriptionRows(const ImageMetadata& metadata) {
  std::vector<InfoRow> rows;
  if (const auto text = visibleText(metadata.imageDescription)) rows.push_back({"Text", *text, {}});
  // Blank keywords are filtered out before joining, so "Meer", " " and "Strand" give "Meer,
  // Strand" without a gap between commas.
  std::vector<std::string> keywords;
  for (const auto& keyword : metadata.keywords)
    if (visibleText(keyword)) keywords.push_back(keyword);
  if (!keywords.empty()) rows.push_back({"Stichw\u00f6rter", joined(keywords, ", "), {}});
  if (metadata.rating && *metadata.rating >= 1) {
    std::string stars;
    // Ratings above 5 are capped, so 7 also shows five stars.
    for (std::int64_t i = 0; i < std::min<std::int64_t>(*metadata.rating, 5); ++i) stars += "\u2605";
    rows.push_back({"Bewertung", stars, {}});
  }
  if (const auto artist = visibleText(metadata.artist)) rows.push_back({"Urheber", *artist, {}});
  if (const auto copyright = visibleText(metadata.copyright)) rows.push_back({"Copyright", *copyright, {}});
  return rows;
}

// Trailing slashes are ignored, but a lone "/" is kept, so "a/b/" gives "a" and "/" gives "/". A
// path without a slash, the empty one included, gives ".", which fileRows treats as the top of the
// source.
std::string parentPath(const std::string& path) {
  auto trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  auto trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  // The root needs its own case: cutting after its slash would leave an empty name.
  return slash == std::string::npos || trimmed == "/" ? trimmed : trimmed.substr(slash + 1);
}

// Gives nothing when the host is empty or consists of slashes. The root folder has no pieces and
// leads to "<host>/home/".
std::optional<std::string> dropboxWebURL(const std::string& host, const std::string& folder) {
  static const std::string kept = "-._~!$&'()*+,;=:@";
  auto base = host;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return std::nullopt;
  std::vector<std::string> pieces;
  // Each piece is encoded by itself, so the slashes between folders stay separators; split also
  // removes the leading one.
  for (const auto& piece : split(folder, '/')) {
    std::string encoded;
    // Reading the bytes as unsigned matters twice: isalnum is undefined for negative values other
    // than EOF, and the shift below needs 0 to 255. The limit of 0x80 keeps bytes of multi-byte
    // letters out whatever the C locale says.
    for (const unsigned char c : piece) {
      if (std::isalnum(c) && c < 0x80) {
        encoded += static_cast<char>(c);
      } else if (kept.find(static_cast<char>(c)) != std::string::npos) {
        encoded += static_cast<char>(c);
      } else {
        static const char* const hex = "0123456789ABCDEF";
        encoded += '%';
        // The high four bits come first, then the low four: a blank, 0x20, becomes "%20", and "ü",
        // stored in UTF-8 as C3 BC, becomes "%C3%BC".
        encoded += hex[c >> 4];
        encoded += hex[c & 15];
      }
    }
    pieces.push_back(encoded);
  }
  return base + "/home/" + joined(pieces, "/");
}

CopyRow copyRow(const DuplicateCopy& copy) {
  // Only the Dropbox row shows the path in its text; the others carry it in the help alone, which
  // is empty for a copy without a path.
  const auto path = copy.path.value_or("");
  switch (copy.sourceKind) {
    case SourceKind::dropbox:
      return {"Dropbox: " + path, "shippingbox", path};
    case SourceKind::photoKit:
      return {"iCloud-Fotos", "photo.stack", path};
    case SourceKind::googleDrive:
      return {"Google Drive", "externaldrive.badge.icloud", path};
    case SourceKind::oneDrive:
      return {"OneDrive", "cloud", path};
    case SourceKind::localFolder:
      return {copy.sourceName, "folder", path};
  }
  return {copy.sourceName, "folder", path};
}

std::string copiesNote(const Asset& shown) {
  return shown.duplicateOf ? "In der Zeitleiste steht stattdessen die andere Ablage."
                           : "Pelvaro zeigt dieses Foto nur einmal in der Zeitleiste.";
}

// All three must hold. A suggestion with a name but no person id is therefore shown by faceName
// without the question mark.
bool isSuggested(const FaceTag& tag) { return tag.isSuggestion && tag.personID && tag.personName; }

std::string faceName(const FaceTag& tag, bool inList) {
  if (!tag.personName) return inList ? "Unbenannt \u2013 Namen geben" : "Wer ist das?";
  return isSuggested(tag) ? *tag.personName + "?" : *tag.personName;
}

// The plain name is used even for a suggestion, without the question mark that faceName adds.
std::string faceHelp(const FaceTag& tag) { return tag.personName.value_or("Klicken, um einen Namen zu geben"); }

Rect faceRect(const FaceTag& tag, double width, double height) {
  // The tag stores fractions of the picture measured from its bottom edge, so the top is what
  // remains above the box. With boxY 0.6, boxHeight 0.3 and a height of 1000, the rectangle starts
  // at 100 and is 300 tall.
  return {tag.boxX * width, (1 - tag.boxY - tag.boxHeight) * height, tag.boxWidth * width, tag.boxHeight * height};
}

std::vector<AlbumSummary> albumsOfKind(const std::vector<AlbumSummary>& albums, AlbumKind kind) {
  std::vector<AlbumSummary> result;
  for (const auto& album : albums)
    if (album.kind == kind) result.push_back(album);
  return result;
}

std::vector<AlbumSummary> albumCandidates(const std::vector<AlbumSummary>& all,
                                          const std::vector<AlbumSummary>& ofPhoto, AlbumKind kind) {
  std::vector<AlbumSummary> result;
  for (const auto& album : all) {
    // Kind and id are compared together, so an equal id under another kind does not hide an album.
    const bool held = std::any_of(ofPhoto.begin(), ofPhoto.end(), [&](const AlbumSummary& other) {
      return other.kind == kind && other.id == album.id;
    });
    if (album.kind == kind && !held) result.push_back(album);
  }
  return result;
}

std::vector<std::string> visibleSuggestions(const std::vector<std::string>& suggestions, const std::string& text) {
  constexpr std::size_t kShown = 6;
  const auto needle = folded(text);
  std::vector<std::string> result;
  for (const auto& name : suggestions) {
    if (result.size() == kShown) break;
    // The filter is skipped for an empty field because ICU's indexOf finds nothing for an empty
    // needle, and no name would be offered.
    if (!text.empty() && folded(name).indexOf(needle) < 0) continue;
    // Only an exact match is left out, since picking it would change nothing; typing "anna" still
    // offers "Anna".
    if (name == text) continue;
    result.push_back(name);
  }
  return result;
}

std::optional<std::string> savedName(const std::string& text) {
  auto value = unicode(text);
  auto blank = [&](int32_t at) {
    // Reads and moves by whole code points, so a character stored as two UTF-16 units is never cut
    // in half. The space separator class also covers the no-break space, but line breaks are not
    // trimmed.
    const auto c = value.char32At(at);
    return c == U'\t' || u_charType(c) == U_SPACE_SEPARATOR;
  };
  int32_t start = 0;
  int32_t end = value.length();
  while (start < end && blank(start)) start = value.moveIndex32(start, 1);
  while (end > start && blank(value.moveIndex32(end, -1))) end = value.moveIndex32(end, -1);
  if (start == end) return std::nullopt;
  std::string result;
  // The temporary substring only points into value, so it is converted at once while value is
  // unchanged. Blanks inside the name stay.
  value.tempSubStringBetween(start, end).toUTF8String(result);
  return result;
}

Size flowSize(const std::vector<Size>& items, double spacing, std::optional<double> width) {
  const double limit = width.value_or(INFINITY);
  double x = 0;
  double y = 0;
  double lineHeight = 0;
  for (const auto& item : items) {
    // The test on x lets an item wider than the limit stand alone on its line instead of leaving
    // an empty line before it. With three items of 50 × 20, spacing 10 and width 120, the third
    // finds x at 120, wraps to y 30, and the height comes to 50.
    if (x + item.width > limit && x > 0) {
      y += lineHeight + spacing;
      x = 0;
      lineHeight = 0;
    }
    x += item.width + spacing;
    lineHeight = std::max(lineHeight, item.height);
  }
  // A bounded flow reports the full width it was given, not the width its lines use.
  return {std::isfinite(limit) ? limit : x, y + lineHeight};
}

std::vector<Point> flowPositions(const std::vector<Size>& items, double spacing, double width) {
  std::vector<Point> positions;
  double x = 0;
  double y = 0;
  double lineHeight = 0;
  for (const auto& item : items) {
    // Must wrap exactly as flowSize does, or the items would not fit the height reserved for them.
    // Its example gives the positions 0,0, then 60,0, then 0,30.
    if (x > 0 && x + item.width > width) {
      x = 0;
      y += lineHeight + spacing;
      lineHeight = 0;
    }
    positions.push_back({x, y});
    x += item.width + spacing;
    lineHeight = std::max(lineHeight, item.height);
  }
  return positions;
}

std::vector<std::int64_t> timelineOrder(const std::set<std::int64_t>& selected,
                                        const std::vector<std::int64_t>& displayOrder) {
  std::vector<std::int64_t> ordered;
  std::set<std::int64_t> placed;
  // The insert into placed succeeds once per id, so a repeat in the display order is ignored.
  // Selected 3, 5, 9 with the display order 9, 7, 3, 9 gives 9, 3 and then 5, since the remaining
  // ids follow in the ascending order of the set.
  for (const auto id : displayOrder)
    if (selected.contains(id) && placed.insert(id).second) ordered.push_back(id);
  for (const auto id : selected)
    if (!placed.contains(id)) ordered.push_back(id);
  return ordered;
}

}  // namespace pelvaro::inspector
