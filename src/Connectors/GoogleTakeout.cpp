/*
 * Finds and reads the JSON sidecars of a Takeout export, working on paths and bytes without
 * touching the disk. looksLikeTakeout judges the folder, sidecarCandidates names the paths to try,
 * and Sidecar::read decodes the bytes that the caller loaded from one of them. Paths are split and
 * joined as UTF-8 text with "/" as separator, and lengths count code points, so a cut never splits
 * a character.
 */
#include "Connectors/GoogleTakeout.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <memory>

namespace pelvaro::GoogleTakeout {

namespace {

using nlohmann::json;

// Beyond this a timestamp is no capture time and would not fit a Date.
constexpr double kLargestTimestamp = 8e12;

// Keeps the root slash: "/a.jpg" gives "/", "x/a.jpg" gives "x", and a bare name gives nothing.
// joined relies on this to rebuild the same path without doubling the slash.
std::string_view folderPart(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string_view lastComponent(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension as a path's last component has it: after the last dot, unless
// that dot begins the name.
std::string_view extensionOf(std::string_view name) {
  const auto dot = name.find_last_of('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

// A name that ends in a dot or only begins with one has no extension and stays whole.
std::string_view withoutExtension(std::string_view name) {
  const auto extension = extensionOf(name);
  return extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
}

// Counts the bytes that begin a UTF-8 character by skipping continuation bytes, which have the
// form 10xxxxxx. "é" has two bytes and counts as one.
std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
  std::size_t end = 0, seen = 0;
  while (end < text.size()) {
    // Stops at the first byte of the character after the last wanted one, so its predecessor is
    // kept with all its bytes: two characters of "aéb" are "aé", three bytes.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count) break;
    ++end;
  }
  return std::string(text.substr(0, end));
}

std::string joined(std::string_view folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.ends_with('/') ? std::string(folder) + name : std::string(folder) + "/" + name;
}

// from_chars takes no leading plus, so one is removed first, and "+-5" is then refused by hand. It
// does accept "inf" and "nan", which the finite check sorts out. Empty text or trailing characters
// give nothing.
std::optional<double> timestampSeconds(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (!std::isfinite(value) || std::fabs(value) > kLargestTimestamp) return std::nullopt;
  return value;
}

// Reads an optional {"latitude": number, "longitude": number}; throws when it
// is present but malformed, which makes the whole sidecar unreadable.
std::optional<std::pair<double, double>> location(const json& file, const char* key) {
  const auto found = file.find(key);
  if (found == file.end() || found->is_null()) return std::nullopt;
  return std::pair(found->at("latitude").get<double>(), found->at("longitude").get<double>());
}

}  // namespace

bool looksLikeTakeout(std::string_view path) {
  const std::string_view folder = folderPart(path);
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(folder.data(), static_cast<int32_t>(folder.size())));
  UErrorCode status = U_ZERO_ERROR;
  // The year pattern is case-sensitive; if the regex reports an error, the plain word search below
  // still decides.
  icu::RegexMatcher matcher(u"(Photos from|Fotos von) \\d{4}", text, 0, status);
  if (U_SUCCESS(status) && matcher.find(status)) return true;
  // Lowered in a copy, since the matcher refers to text. The root locale keeps the result the same
  // under every system language, such as Turkish with its dotless i.
  icu::UnicodeString lower(text);
  lower.toLower(icu::Locale::getRoot());
  return lower.indexOf(u"takeout") >= 0 || lower.indexOf(u"google") >= 0;
}

// For "A/IMG_1-edited.jpg" the name becomes "IMG_1.jpg", and the candidates are
// "A/IMG_1.jpg.supplemental-metadata.json", "A/IMG_1.jpg.json" and "A/IMG_1.json".
std::vector<std::string> sidecarCandidates(std::string_view path) {
  const std::string_view folder = folderPart(path);
  std::string name(lastComponent(path));
  for (const std::string_view suffix : kEditSuffixes) {
    const std::string_view stem = withoutExtension(name);
    if (!stem.ends_with(suffix)) continue;
    const std::string_view extension = extensionOf(name);
    // stem and extension are views into name, so the new name is completed before name is
    // overwritten.
    std::string shortened(stem.substr(0, stem.size() - suffix.size()));
    if (!extension.empty()) shortened += "." + std::string(extension);
    name = std::move(shortened);
  }
  std::vector<std::string> names = {name + ".supplemental-metadata.json", name + ".json"};
  // A name over 46 characters is cut so that it has 51 with ".json". This form then takes the
  // third and last place.
  if (characterCount(name + ".json") > 51) names.push_back(firstCharacters(name, 46) + ".json");
  names.push_back(std::string(withoutExtension(name)) + ".json");

  std::vector<std::string> candidates;
  for (const auto& candidate : names) {
    if (candidates.size() == 3) break;
    // A name without extension yields the same ".json" path twice, so duplicates are dropped and
    // only two candidates remain.
    const std::string full = joined(folder, candidate);
    if (std::find(candidates.begin(), candidates.end(), full) == candidates.end()) candidates.push_back(full);
  }
  return candidates;
}

std::optional<Sidecar> Sidecar::read(std::span<const std::uint8_t> data) {
  const json file = json::parse(data.begin(), data.end(), nullptr, false);
  if (file.is_discarded() || !file.is_object()) return std::nullopt;
  try {
    Sidecar sidecar;
    if (const auto taken = file.find("photoTakenTime"); taken != file.end() && !taken->is_null()) {
      // Text that is no usable number just leaves takenAt empty, while a timestamp that is missing
      // or no string voids the sidecar. The limit of 8e12 seconds keeps the milliseconds at 8e15,
      // well within 64 bits.
      if (const auto seconds = timestampSeconds(taken->at("timestamp").get<std::string>()))
        sidecar.takenAt = dateFromMilliseconds(static_cast<std::int64_t>(std::llround(*seconds * 1000)));
    }
    // Both locations are read before one is chosen, so a malformed geoDataExif voids the sidecar
    // even when geoData is good. geoData wins unless it is absent or 0, 0; a single zero is a
    // valid coordinate.
    const auto geoData = location(file, "geoData");
    const auto geoDataExif = location(file, "geoDataExif");
    for (const auto& candidate : {geoData, geoDataExif}) {
      if (candidate && (candidate->first != 0 || candidate->second != 0)) {
        sidecar.latitude = candidate->first;
        sidecar.longitude = candidate->second;
        break;
      }
    }
    return sidecar;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace pelvaro::GoogleTakeout
