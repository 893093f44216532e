/*
 * Gathers an image's format, size, colour details and tags from its bytes, whole or cut off.
 * ImageProperties::read sniffs the format, then libvips reads the header, Exiv2 the metadata, and
 * for HEIC and HEIF a small box parser finds the primary image. They all fill the same
 * ImageProperties, so their order decides which value wins: Exiv2's size only fills gaps libvips
 * left, while the HEIF size replaces both. The last steps work on the collected tags and must
 * follow them. A library that fails leaves its fields empty, and the rest still runs.
 */
#include "Platform/ImageProperties.h"

#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/ImageLibraries.h"

namespace pelvaro {

namespace {

// Takes each sequence's length from its lead byte, then requires that many bytes to be present and
// each following one to have the form 10xxxxxx. Empty text counts as valid.
bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // 0xC3 starts two bytes, 0xE2 three and 0xF0 four; 0 marks a byte that cannot start a
    // sequence, such as a lone 0x80.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// Cameras write texts in whatever code page they like; everything we hand on is
// UTF-8, so bytes that are not read as Latin-1.
std::string asUTF8(std::string text) {
  if (isValidUTF8(text)) return text;
  std::string converted;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      converted.push_back(ch);
    } else {
      // A Latin-1 byte is its own code point, so two bytes are enough: 0xE9 (é) becomes 0xC3 0xA9.
      converted.push_back(static_cast<char>(0xC0 | (c >> 6)));
      converted.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return converted;
}

// A single number also becomes a list, of one element. Types without a case here give nothing, and
// readTags then leaves the tag out.
std::optional<ImageProperties::Value> valueOf(const Exiv2::Value& value) {
  switch (value.typeId()) {
    case Exiv2::asciiString:
    case Exiv2::string:
      return asUTF8(value.toString());
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong: {
      std::vector<double> numbers;
      for (long i = 0; i < value.count(); ++i) numbers.push_back(static_cast<double>(value.toLong(i)));
      return numbers;
    }
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble: {
      std::vector<double> numbers;
      for (long i = 0; i < value.count(); ++i) {
        if (value.typeId() == Exiv2::tiffFloat || value.typeId() == Exiv2::tiffDouble) {
          numbers.push_back(static_cast<double>(value.toFloat(i)));
          continue;
        }
        // One unknown component drops the whole value: a GPS latitude of three rationals is kept
        // complete or not at all.
        const Exiv2::Rational r = value.toRational(i);
        // A zero denominator is how cameras write "unknown".
        if (r.second == 0) return std::nullopt;
        numbers.push_back(static_cast<double>(r.first) / static_cast<double>(r.second));
      }
      return numbers;
    }
    default:
      return std::nullopt;
  }
}

// The caller must have checked that four bytes can be read at `p`.
std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The description of an ICC profile: its 'desc' tag, ICC v2 ('desc', ASCII)
// or v4 ('mluc', UTF-16BE, first record).
std::optional<std::string> iccDescription(const std::uint8_t* data, std::size_t size) {
  // The 128-byte profile header and the four-byte tag count come first; the tag table follows at
  // 132 with 12 bytes per entry: signature, offset, length.
  if (size < 132) return std::nullopt;
  const std::uint32_t count = bigEndian32(data + 128);
  // The count comes from the file, so the table's end is checked against the real size as well:
  // 156 bytes hold two entries at most, whatever the count says.
  for (std::uint32_t i = 0; i < count && 132 + (i + 1) * 12 <= size; ++i) {
    const std::uint8_t* entry = data + 132 + i * 12;
    if (std::memcmp(entry, "desc", 4) != 0) continue;
    const std::size_t offset = bigEndian32(entry + 4), length = bigEndian32(entry + 8);
    // Testing the offset first keeps `size - offset` from wrapping. Twelve bytes are the least
    // that the 'desc' form needs to read its text length at `tag + 8`.
    if (offset > size || length > size - offset || length < 12) return std::nullopt;
    const std::uint8_t* tag = data + offset;
    if (std::memcmp(tag, "desc", 4) == 0) {
      const std::size_t n = bigEndian32(tag + 8);
      if (n == 0 || n > length - 12) return std::nullopt;
      std::string text(reinterpret_cast<const char*>(tag + 12), n);
      // The stored length counts the closing zero byte, so the text is cut at the first zero.
      text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
      return asUTF8(text);
    }
    // 28 bytes are the 16-byte head and one 12-byte record. The record's length and offset are in
    // bytes, the offset counted from the start of the tag.
    if (std::memcmp(tag, "mluc", 4) == 0 && length >= 28) {
      const std::size_t stringLength = bigEndian32(tag + 20), stringOffset = bigEndian32(tag + 24);
      if (stringOffset > length || stringLength > length - stringOffset) return std::nullopt;
      std::string text;
      // Stepping by whole UTF-16 units leaves out an odd last byte. Units beyond ASCII become '?',
      // so the result needs no asUTF8.
      for (std::size_t k = 0; k + 1 < stringLength; k += 2) {
        const unsigned unit = (unsigned{tag[stringOffset + k]} << 8) | tag[stringOffset + k + 1];
        if (unit == 0) break;
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
      }
      return text;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> colorModelOf(VipsInterpretation interpretation) {
  switch (interpretation) {
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_RGB16:
    case VIPS_INTERPRETATION_scRGB:
      return "RGB";
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16:
      return "Gray";
    case VIPS_INTERPRETATION_CMYK:
      return "CMYK";
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABS:
      return "Lab";
    default:
      return std::nullopt;
  }
}

// The width of the type libvips holds a sample in, so a float counts as 32 bits like an integer of
// that size.
std::optional<std::int64_t> bitsPerSample(VipsBandFormat format) {
  switch (format) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR:
      return 8;
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
      return 16;
    case VIPS_FORMAT_UINT:
    case VIPS_FORMAT_INT:
    case VIPS_FORMAT_FLOAT:
      return 32;
    case VIPS_FORMAT_DOUBLE:
      return 64;
    default:
      return std::nullopt;
  }
}

// The image's own header through libvips, which reads only the header. Fails
// quietly for headers libvips cannot read from the bytes given (a cut-off
// TIFF, a RAW file); Exiv2's reading then stands alone.
void readImageHeader(std::span<const std::uint8_t> bytes, const std::string& format, ImageProperties& properties) {
  // BMP would go through ImageMagick, which reads the whole file, for what
  // Exiv2 reads as well.
  if (format == "BMP" || imagelibraries::isRawFormat(format)) return;
  try {
    // The loader is looked up and checked before the image is opened, because new_from_buffer
    // chooses one from the bytes by itself.
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loader || !imagelibraries::isAllowedLoader(loader, format)) {
      vips_error_clear();
      return;
    }
    const vips::VImage header = vips::VImage::new_from_buffer(
        bytes.data(), bytes.size(), "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    properties.pixelWidth = header.width();
    properties.pixelHeight = header.height();
    properties.colorModel = colorModelOf(header.interpretation());
    properties.bitDepth = bitsPerSample(header.format());
    // get_blob throws when the field is missing, and the resolution below would then be skipped,
    // so its presence is tested first.
    if (header.get_typeof(VIPS_META_ICC_NAME) != 0) {
      std::size_t size = 0;
      const void* icc = header.get_blob(VIPS_META_ICC_NAME, &size);
      properties.profileName = iccDescription(static_cast<const std::uint8_t*>(icc), size);
    }
    // libvips counts pixels per millimetre: 11.811 × 25.4 is about 300 dpi. The unit field is
    // tested because xres has a value even when the file states no resolution.
    if (header.get_typeof(VIPS_META_RESOLUTION_UNIT) != 0 && header.xres() > 0)
      properties.dpiWidth = header.xres() * 25.4;
  } catch (const vips::VError&) {
    vips_error_clear();
  }
}

// `bytes` may be 8 at most, or the upper bytes are shifted out; the caller checks that they are
// there.
std::uint64_t bigEndian(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

// The boxes directly inside an ISO-BMFF body. The bytes may be a file's first
// bytes only: a box that does not fit whole ends the list.
std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> boxesIn(std::span<const std::uint8_t> body) {
  // Names and contents are views into `body`, not copies, so the caller's bytes must outlive the
  // list.
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> boxes;
  std::size_t offset = 0;
  while (body.size() - offset >= 8) {
    const std::uint8_t* p = body.data() + offset;
    std::uint64_t size = bigEndian(p, 4);
    std::size_t header = 8;
    // Size 1 announces a 64-bit size after the type, which makes the header 16 bytes long; size 0
    // means that the box runs to the end.
    if (size == 1) {
      if (body.size() - offset < 16) break;
      size = bigEndian(p + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = body.size() - offset;
    }
    // A size below the header's, say 4, would make the content length wrap. Since no box passes
    // the end, `offset` stays within the body and the subtraction in the loop condition cannot
    // wrap either.
    if (size < header || size > body.size() - offset) break;
    boxes.emplace_back(std::string_view(reinterpret_cast<const char*>(p + 4), 4),
                       body.subspan(offset + header, static_cast<std::size_t>(size) - header));
    offset += static_cast<std::size_t>(size);
  }
  return boxes;
}

// The stored size and quarter turns of a HEIF file's primary image, from the
// item properties in its 'meta' box ('ispe' and 'irot'), which sit at the
// start of the file. The Exif block of a HEIF file often still gives the
// camera's size after the picture was cropped or turned on the phone.
struct HeifPrimaryImage {
  std::int64_t width = 0, height = 0;
  int anticlockwiseQuarterTurns = 0;
};

// Collects the primary item's number, the property list and the associations first and combines
// them afterwards, so the order of the boxes in the file does not matter.
std::optional<HeifPrimaryImage> heifPrimaryImage(std::span<const std::uint8_t> bytes) {
  const auto top = boxesIn(bytes);
  const auto meta = std::find_if(top.begin(), top.end(), [](const auto& box) { return box.first == "meta"; });
  if (meta == top.end() || meta->second.size() < 4) return std::nullopt;
  std::optional<std::uint64_t> primary;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> properties;  // 'ipco', numbered from 1
  std::vector<std::span<const std::uint8_t>> associations;                             // 'ipma' boxes
  // 'meta' begins with four bytes of version and flags; its inner boxes start after them.
  for (const auto& [type, body] : boxesIn(meta->second.subspan(4))) {
    if (type == "pitm" && body.size() >= 6) {
      // Version 0 stores the item number in two bytes, later versions in four.
      primary = body[0] == 0 ? bigEndian(body.data() + 4, 2) : body.size() >= 8 ? bigEndian(body.data() + 4, 4) : 0;
    } else if (type == "iprp") {
      for (const auto& [inner, content] : boxesIn(body)) {
        if (inner == "ipco") {
          properties = boxesIn(content);
        } else if (inner == "ipma") {
          associations.push_back(content);
        }
      }
    }
  }
  if (!primary) return std::nullopt;

  std::vector<std::size_t> indexes;
  for (const auto body : associations) {
    if (body.size() < 8) continue;
    const int version = body[0];
    const bool wideIndexes = (body[3] & 1) != 0;
    const int idBytes = version < 1 ? 2 : 4, indexBytes = wideIndexes ? 2 : 1;
    const std::uint64_t entries = bigEndian(body.data() + 4, 4);
    std::size_t offset = 8;
    // The entry count is the file's claim, so each round also needs room for an item number and
    // its property count: three bytes in version 0, five later.
    for (std::uint64_t e = 0; e < entries && body.size() - offset >= static_cast<std::size_t>(idBytes) + 1; ++e) {
      const std::uint64_t item = bigEndian(body.data() + offset, idBytes);
      const std::size_t count = body[offset + static_cast<std::size_t>(idBytes)];
      offset += static_cast<std::size_t>(idBytes) + 1;
      if (body.size() - offset < count * static_cast<std::size_t>(indexBytes)) break;
      for (std::size_t k = 0; k < count; ++k, offset += static_cast<std::size_t>(indexBytes)) {
        const std::uint64_t value = bigEndian(body.data() + offset, indexBytes);
        // The top bit marks the property as essential.
        const std::uint64_t index = value & (wideIndexes ? 0x7FFF : 0x7F);
        // Index 0 stands for no property. A one-byte value of 0x83 is index 3 marked essential,
        // which is `properties[2]` below.
        if (item == *primary && index > 0) indexes.push_back(static_cast<std::size_t>(index));
      }
    }
  }

  std::optional<HeifPrimaryImage> image;
  int turns = 0;
  for (const auto index : indexes) {
    if (index > properties.size()) continue;
    const auto& [type, body] = properties[index - 1];
    if (type == "ispe" && body.size() >= 12) {
      image = HeifPrimaryImage{static_cast<std::int64_t>(bigEndian(body.data() + 4, 4)),
                               static_cast<std::int64_t>(bigEndian(body.data() + 8, 4)), 0};
    } else if (type == "irot" && !body.empty()) {
      turns = body[0] & 3;
    }
  }
  if (!image || image->width <= 0 || image->height <= 0) return std::nullopt;
  // Set after the loop because 'irot' may be listed before 'ispe', whose case starts a new image
  // with 0 turns.
  image->anticlockwiseQuarterTurns = turns;
  return image;
}

// The Exif orientation number that stands for turning the stored picture
// anticlockwise by the given quarter turns.
std::int64_t orientationOfQuarterTurns(int anticlockwise) {
  // One quarter turn anticlockwise is orientation 8, two are 3, three are 6. The mask keeps the
  // index inside the table.
  static constexpr std::int64_t kOrientations[] = {1, 8, 3, 6};
  return kOrientations[anticlockwise & 3];
}

// Null when the tag is missing and also when it holds text. The pointer leads into `tags` and is
// valid only while that entry stays.
const std::vector<double>* numbers(const ImageProperties& properties, std::string_view key) {
  const auto found = properties.tags.find(key);
  return found == properties.tags.end() ? nullptr : std::get_if<std::vector<double>>(&found->second);
}

void readTags(Exiv2::Image& image, ImageProperties& properties) {
  for (const Exiv2::Exifdatum& datum : image.exifData()) {
    const std::string group = datum.groupName();
    // Other groups, such as maker notes and the embedded thumbnail's, are left out. With emplace
    // below, the first datum of a key wins.
    if (group != "Image" && group != "Photo" && group != "GPSInfo") continue;
    if (auto value = valueOf(datum.value())) properties.tags.emplace(datum.key(), std::move(*value));
  }
  for (const Exiv2::Iptcdatum& datum : image.iptcData()) {
    std::string value = asUTF8(datum.toString());
    // `value` is copied here, so it is still whole when the key exists and it moves into the list.
    // Keywords a, b, c are first the text a, then the list a, b, then a, b, c.
    auto [entry, inserted] = properties.tags.try_emplace(datum.key(), value);
    if (inserted) continue;
    // A repeated dataset (keywords, bylines) becomes a list in file order.
    if (auto* single = std::get_if<std::string>(&entry->second))
      entry->second = std::vector<std::string>{*single, std::move(value)};
    else if (auto* list = std::get_if<std::vector<std::string>>(&entry->second))
      list->push_back(std::move(value));
  }
  for (const Exiv2::Xmpdatum& datum : image.xmpData())
    if (datum.typeId() == Exiv2::xmpText) properties.tags.emplace(datum.key(), asUTF8(datum.toString()));
  // Only fills what libvips left open, for instance for RAW and BMP files, which readImageHeader
  // passes over.
  if (!properties.pixelWidth && image.pixelWidth() > 0) properties.pixelWidth = image.pixelWidth();
  if (!properties.pixelHeight && image.pixelHeight() > 0) properties.pixelHeight = image.pixelHeight();
}

// DNG shares its structure with TIFF; its version tag tells it apart.
void refineTIFFBasedRaw(ImageProperties& properties) {
  if (properties.format == "TIFF" && properties.tags.contains("Exif.Image.DNGVersion")) properties.format = "DNG";
}

void readResolution(ImageProperties& properties) {
  const auto* resolution = numbers(properties, "Exif.Image.XResolution");
  // Written as a negated comparison so that NaN, which a float tag can hold, is refused along with
  // zero and negative values.
  if (!resolution || resolution->empty() || !(resolution->front() > 0)) return;
  const auto* unit = numbers(properties, "Exif.Image.ResolutionUnit");
  // Unit 3 means per centimetre: 118.11 × 2.54 is about 300 dpi. A missing unit counts as inches,
  // and the result replaces the value from libvips.
  const double perUnit = unit && !unit->empty() && unit->front() == 3 ? 2.54 : 1.0;
  properties.dpiWidth = resolution->front() * perUnit;
}

}  // namespace

std::optional<ImageProperties> ImageProperties::read(std::span<const std::uint8_t> bytes, Scope scope) {
  const auto format = imagelibraries::sniffFormat(bytes);
  if (!format) return std::nullopt;
  ImageProperties properties;
  properties.format = *format;
  try {
    imagelibraries::prepare();
    if (scope == Scope::everything || *format != "JPEG") readImageHeader(bytes, *format, properties);
    const auto image = imagelibraries::openExiv2(bytes);
    if (image) {
      try {
        image->readMetadata();
      } catch (const Exiv2::AnyError&) {
        // A header cut off after its Exif segment (a file's first bytes) keeps
        // what was decoded before the cut.
      }
      readTags(*image, properties);
    }
  } catch (const std::exception&) {
    // The bytes are damaged beyond what either library reads.
  }
  // Stands outside the try block, so the boxes are read even when both libraries have failed.
  if (properties.format == "HEIC" || properties.format == "HEIF") {
    if (const auto primary = heifPrimaryImage(bytes)) {
      properties.pixelWidth = primary->width;
      properties.pixelHeight = primary->height;
      properties.orientation = orientationOfQuarterTurns(primary->anticlockwiseQuarterTurns);
    }
  }
  // Decided after the HEIF step, so a size found in the boxes alone is enough.
  properties.hasProperties = properties.pixelWidth.has_value() || !properties.tags.empty();
  refineTIFFBasedRaw(properties);
  readResolution(properties);
  return properties;
}

}  // namespace pelvaro
