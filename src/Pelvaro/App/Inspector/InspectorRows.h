#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Pelvaro/Model/PhotoImages.h"
#include "PelvaroCore/ImageMetadata.h"
#include "PelvaroCore/OrganizingRecords.h"
#include "Platform/Geometry.h"
#include "Platform/ReverseGeocoder.h"

// The texts of the photo inspector, worked out without any widget: what each
// row of the single-photo inspector says, when it is left out, and the small
// rules of its pieces (face boxes, album candidates, name suggestions, the flow
// of chips). Numbers written with a pattern always use a decimal point; dates
// and byte counts follow the display locale.
namespace pelvaro::inspector {

// One label/value row of a section's grid. A row with a `link` shows its value
// as a link to that address.
struct InfoRow {
  std::string label;
  std::string value;
  std::string link;
  friend bool operator==(const InfoRow&, const InfoRow&) = default;
};

// A position taken coordinate by coordinate: the index, then the photo
// library, then the file's header.
struct Position {
  std::optional<double> latitude;
  std::optional<double> longitude;
};
Position photoPosition(const Asset& asset, const std::optional<PhotoLibraryDetails>& photoKit,
                       const std::optional<ImageMetadata>& metadata);
// Both coordinates known, finite and not both exactly 0.
bool showsPlace(const Position& position);

// How the rows write a date: weekday, day, month, year, time with seconds, in
// the locale and the time zone given.
struct DateStyle {
  std::string localeID;
  std::string timeZoneID;
  std::string format(Date date) const;
};

// A value rounded to the nearest whole number, halves away from zero; nothing
// when it is not finite or leaves the 64-bit range.
std::optional<std::int64_t> roundedWhole(double value);
// "%.Nf" with a decimal point whatever the process locale.
std::string fixed(double value, int decimals);
// The shortest text that reads back as the same double.
std::string shortestDecimal(double value);

// "2024:05:17 14:03:22" with "+02:00" → "17.05.2024, 14:03:22 (UTC+02:00)".
std::string cameraTimeText(const std::string& text, const std::optional<std::string>& offset);
// One of the eight compass points; nothing for a direction below 0 or not finite.
std::optional<std::string> compassPoint(double degrees);

// The place name of a reverse lookup: name (unless it is the locality),
// locality, country, without repeats; nothing when none is left.
std::optional<std::string> placeName(const std::vector<Placemark>& placemarks);
// "48.13720, 11.57560" and the maps address "<host>/?ll=48.1372,11.5756&q=Foto".
std::string mapLinkText(double latitude, double longitude);
std::string mapURL(const std::string& host, double latitude, double longitude);

// "Datum", "Kamerazeit", "Ort" (value: the link text, `link`: the maps address),
// "Höhe", "Blickrichtung".
std::vector<InfoRow> captureRows(const Asset& asset, const std::optional<ImageMetadata>& metadata,
                                 const Position& position, const DateStyle& dates, const std::string& mapsHost);

// The file size as a person reads it ("2,5 MB"), decimal units.
std::string byteCountText(std::int64_t bytes, const std::string& localeID);
// "Display P3, 8 Bit"; nothing without header data or parts.
std::optional<std::string> colorText(const std::optional<ImageMetadata>& metadata);

std::vector<InfoRow> fileRows(const AssetDetails& details, const std::optional<PhotoLibraryDetails>& photoKit,
                              const std::optional<PhotoFileInfo>& fileInfo, const DateStyle& dates);
// Whether "Kamera" and "Beschreibung" show, and their rows.
bool showsCamera(const std::optional<ImageMetadata>& metadata);
std::vector<InfoRow> cameraRows(const ImageMetadata& metadata, const std::string& localeID);
bool showsDescription(const std::optional<ImageMetadata>& metadata);
std::vector<InfoRow> descriptionRows(const ImageMetadata& metadata);

// The standard path rule: "/Reisen/2023/IMG_1.jpg" → "/Reisen/2023" and
// "IMG_1.jpg"; a file in the root keeps "/".
std::string parentPath(const std::string& path);
std::string lastComponent(const std::string& path);
// The folder on the Dropbox web site ("<host>/home/Reisen/Strand%20Nord").
std::optional<std::string> dropboxWebURL(const std::string& host, const std::string& folder);

// One row of "Auch hier abgelegt".
struct CopyRow {
  std::string text;
  std::string symbol;
  std::string help;
  friend bool operator==(const CopyRow&, const CopyRow&) = default;
};
CopyRow copyRow(const DuplicateCopy& copy);
std::string copiesNote(const Asset& shown);

// A face's name as its box label (`inList` false) or its row shows it.
std::string faceName(const FaceTag& tag, bool inList);
// The tooltip of a face box.
std::string faceHelp(const FaceTag& tag);
bool isSuggested(const FaceTag& tag);
// The face rectangle in a picture drawn `width` × `height`, origin top left.
Rect faceRect(const FaceTag& tag, double width, double height);

// The albums of the kind that do not hold the photo, in the order of `all`.
std::vector<AlbumSummary> albumCandidates(const std::vector<AlbumSummary>& all,
                                          const std::vector<AlbumSummary>& ofPhoto, AlbumKind kind);
std::vector<AlbumSummary> albumsOfKind(const std::vector<AlbumSummary>& albums, AlbumKind kind);

// The names offered under the name editor's field for the text as typed.
std::vector<std::string> visibleSuggestions(const std::vector<std::string>& suggestions, const std::string& text);
// The name the editor saves: spaces and tabs trimmed; nothing when blank.
std::optional<std::string> savedName(const std::string& text);

// Where a flow of items of the given sizes goes in `width` (unbounded when
// absent), and the size the flow asks for.
struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
Size flowSize(const std::vector<Size>& items, double spacing, std::optional<double> width);
std::vector<Point> flowPositions(const std::vector<Size>& items, double spacing, double width);

// The selected photos in the order the timeline shows them; ids it does not
// show follow in their own order.
std::vector<std::int64_t> timelineOrder(const std::set<std::int64_t>& selected,
                                        const std::vector<std::int64_t>& displayOrder);

}  // namespace pelvaro::inspector
