#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace pelvaro {

// The header properties of the first image of a file, read without decoding
// pixels (Exiv2 for Exif, TIFF, GPS and IPTC; libvips for the image's own
// header). Works on whole files and on their first bytes.
struct ImageProperties {
  // A tag's value: its numbers (integers, reals and rationals, as doubles) or
  // its text. Repeated IPTC entries are gathered into one list of texts.
  using Value = std::variant<std::vector<double>, std::string, std::vector<std::string>>;

  // The format as its usual file extension in upper case: "JPEG", "PNG",
  // "HEIC", "HEIF", "TIFF", "GIF", "BMP", "WEBP", "DNG", "CR2", "CR3", "ORF",
  // "RAF", "RW2". NEF and ARW files are TIFF in structure and read as "TIFF".
  std::string format;
  // True when the header could be read; false for a file of known format whose
  // header is damaged or cut off too early (then every field below is empty).
  bool hasProperties = false;

  // The image's own header; the orientation is not applied. For HEIF the
  // primary image's stored size, which governs over what its Exif says.
  std::optional<std::int64_t> pixelWidth, pixelHeight;
  // The orientation as an Exif number where the format keeps it outside Exif:
  // HEIF's rotation property, which readers follow instead of Exif's.
  std::optional<std::int64_t> orientation;
  std::optional<std::string> colorModel;   // "RGB", "Gray", "CMYK", "Lab"
  std::optional<std::string> profileName;  // the ICC profile's description
  std::optional<std::int64_t> bitDepth;    // bits per sample
  std::optional<double> dpiWidth;

  // Exif, TIFF and GPS tags by their Exiv2 keys ("Exif.Photo.FNumber"), IPTC
  // datasets and simple XMP properties by theirs ("Iptc.Application2.Keywords",
  // "Xmp.xmp.Rating", XMP always as text). Texts are UTF-8; bytes that are no
  // valid UTF-8 are read as Latin-1.
  std::map<std::string, Value, std::less<>> tags;

  // What to read: everything, or the tags and the pixel size only. A JPEG's
  // size is in its frame header, which Exiv2 reads with the tags, so the
  // narrow read leaves out libvips' header read (colour model, bit depth,
  // profile and the JFIF resolution): in a sync, which reads the details of
  // every photo, that read cost twice as much as all the rest.
  enum class Scope { everything, tagsAndSize };

  // Reads the properties, or nothing when the bytes are of no known image format.
  static std::optional<ImageProperties> read(std::span<const std::uint8_t> bytes, Scope scope = Scope::everything);
};

}  // namespace pelvaro
