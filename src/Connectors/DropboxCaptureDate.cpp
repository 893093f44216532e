/*
 * Finds a capture time in a file name by trying two ICU patterns in turn, reading the six digit
 * groups of a match as numbers and converting them from local time in the given zone. The compiled
 * patterns are shared by all calls, while matchers belong to a single call. A pattern that fails
 * at any stage gives way to the next, and when both fail the answer is nothing.
 */
#include "Connectors/DropboxCaptureDate.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <mutex>

#include "Platform/LocalTime.h"

namespace pelvaro::DropboxCaptureDate {

namespace {

// The lookbehind stops a match from starting inside a longer run of digits, so "120240714_180533"
// yields nothing. The end is open: digits after the seconds, such as milliseconds, do no harm.
constexpr std::array<const char*, 2> kPatterns = {
    R"((?<![0-9])(\d{4})-(\d{2})-(\d{2})[ _](\d{2})\.(\d{2})\.(\d{2}))",
    R"((?<![0-9])(\d{4})(\d{2})(\d{2})[_-](\d{2})(\d{2})(\d{2}))",
};

// Compiled once; a RegexPattern is immutable and shared, each call gets its own matcher.
const std::array<std::unique_ptr<icu::RegexPattern>, 2>& patterns() {
  static const auto compiled = [] {
    std::array<std::unique_ptr<icu::RegexPattern>, 2> result;
    for (std::size_t i = 0; i < kPatterns.size(); ++i) {
      UParseError parseError{};
      UErrorCode status = U_ZERO_ERROR;
      result[i].reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kPatterns[i]), 0, parseError, status));
      // A pattern that does not compile stays null, and date() skips it.
      if (U_FAILURE(status)) result[i].reset();
    }
    return result;
  }();
  return compiled;
}

// \d also matches digits of other scripts; only ASCII digits make a number.
std::optional<int> asciiNumber(const icu::UnicodeString& text) {
  if (text.isEmpty()) return std::nullopt;
  int value = 0;
  for (int32_t i = 0; i < text.length(); ++i) {
    const char16_t unit = text.charAt(i);
    if (unit < u'0' || unit > u'9') return std::nullopt;
    // The patterns capture at most four digits per group, so the value cannot overflow.
    value = value * 10 + (unit - u'0');
  }
  return value;
}

}  // namespace

std::optional<Date> date(std::string_view fileName, std::string_view timeZoneID) {
  const icu::UnicodeString name =
      icu::UnicodeString::fromUTF8(icu::StringPiece(fileName.data(), static_cast<int32_t>(fileName.size())));
  for (const auto& pattern : patterns()) {
    if (!pattern) continue;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(name, status));
    // Only the first match of a pattern counts; a later one in the same name is not tried.
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) continue;
    std::array<int, 6> numbers{};
    bool complete = true;
    for (int group = 1; group <= 6 && complete; ++group) {
      const auto number = asciiNumber(matcher->group(group, status));
      complete = number.has_value() && U_SUCCESS(status);
      if (complete) numbers[static_cast<std::size_t>(group - 1)] = *number;
    }
    // Only the year is checked here. A month of 13 goes on to dateFromLocalTime, and an empty
    // result from there leads to the next pattern.
    if (!complete || numbers[0] < 1990 || numbers[0] > 2100) continue;
    const LocalDateTime local{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
    if (auto result = dateFromLocalTime(local, timeZoneID)) return result;
  }
  return std::nullopt;
}

}  // namespace pelvaro::DropboxCaptureDate
