/*
 * Turns database rows into the plain records of the organizing features, maps album kinds to and
 * from their stored text, and cleans up names before they are stored. Each fromRow reads its
 * columns by name, so a query has to supply these names, while their order in the result does not
 * matter here. Name checking decodes UTF-8 with ICU and reports a blank name by throwing.
 */
#include "PelvaroCore/OrganizingRecords.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pelvaro {

std::string_view storedText(AlbumKind kind) { return kind == AlbumKind::gallery ? "gallery" : "category"; }

// The unused tag argument selects the overload by type, which a return type alone cannot do.
// Matching is exact, so "Gallery" gives nullopt.
std::optional<AlbumKind> fromStoredText(std::string_view text, std::type_identity<AlbumKind>) {
  if (text == "category") return AlbumKind::category;
  if (text == "gallery") return AlbumKind::gallery;
  return std::nullopt;
}

MapPoint MapPoint::fromRow(const Row& row) {
  // The values fill the fields by position: swapping the two doubles would still compile.
  return {row.get<std::int64_t>("id"), row.get<double>("latitude"), row.get<double>("longitude"),
          row.get<std::optional<Date>>("capturedAt")};
}

AlbumSummary AlbumSummary::fromRow(const Row& row) {
  return {row.get<std::int64_t>("id"), row.get<AlbumKind>("kind"), row.get<std::string>("name"),
          row.get<std::int64_t>("count")};
}

SourceSummary SourceSummary::fromRow(const Row& row) {
  return {row.get<std::int64_t>("id"),    row.get<SourceKind>("kind"),      row.get<std::string>("displayName"),
          row.get<std::int64_t>("count"), row.get<std::int64_t>("pending"), row.get<std::int64_t>("duplicates")};
}

PersonSummary PersonSummary::fromRow(const Row& row) {
  return {row.get<std::int64_t>("id"), row.get<std::string>("name"), row.get<std::int64_t>("count"),
          row.get<std::int64_t>("suggestions")};
}

FaceTag FaceTag::fromRow(const Row& row) {
  return {row.get<std::int64_t>("id"),
          row.get<double>("boxX"),
          row.get<double>("boxY"),
          row.get<double>("boxWidth"),
          row.get<double>("boxHeight"),
          row.get<std::optional<std::int64_t>>("personID"),
          row.get<std::optional<std::string>>("personName"),
          row.get<bool>("isSuggestion")};
}

DuplicateCopy DuplicateCopy::fromRow(const Row& row) {
  return {row.get<std::int64_t>("id"), row.get<SourceKind>("sourceKind"), row.get<std::string>("sourceName"),
          row.get<std::optional<std::string>>("path")};
}

// The text is the same for every case, so a further case would need its own.
OrganizingError::OrganizingError(Case value) : std::runtime_error("Der Name darf nicht leer sein."), case_(value) {}

namespace {

// Space separators, tab, line and paragraph separators and the other line breaks
// (LF, VT, FF, CR, NEL): what a person would call blank at the ends of a name.
bool isWhitespaceOrNewline(UChar32 c) {
  // These are control characters to ICU, so the category test below would miss them.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

std::string checkedName(std::string_view name) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  // Bytes that are no valid UTF-8 count as part of the name.
  std::optional<std::int32_t> begin;
  std::int32_t end = 0;
  for (std::int32_t offset = 0; offset < length;) {
    const auto start = offset;
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    if (c >= 0 && isWhitespaceOrNewline(c)) continue;
    if (!begin) begin = start;
    // Moves past each non-blank character, so inner blanks stay: "  Anna Lee\n" ends with begin 2
    // and end 10, giving "Anna Lee".
    end = offset;
  }
  // Reached with empty input too, as the loop then never runs.
  if (!begin) throw OrganizingError::emptyName();
  return std::string(name.substr(static_cast<std::size_t>(*begin), static_cast<std::size_t>(end - *begin)));
}

}  // namespace pelvaro
