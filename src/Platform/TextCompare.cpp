/*
 * Lower-cases and orders UTF-8 text with ICU. A comparison gets its own collator, cloned from a
 * configured prototype that is kept per locale id for the life of the process, so only the lookup
 * and the cloning are serialized, not the comparing.
 */
#include "Platform/TextCompare.h"

#include <map>
#include <memory>
#include <mutex>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace pelvaro {

std::string lowercased(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string result;
  return unicode.toUTF8String(result);
}

namespace {

// Opening a collator loads the locale's rules; one per locale is made once and
// cloned for each comparison, as ICU collators are not safe to share while they
// compare.
std::unique_ptr<icu::Collator> collatorFor(std::string_view localeID) {
  static std::mutex mutex;
  // The transparent comparator lets find take the string_view without building a string.
  static std::map<std::string, std::unique_ptr<icu::Collator>, std::less<>> prototypes;
  std::lock_guard lock(mutex);
  auto found = prototypes.find(localeID);
  if (found == prototypes.end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(
        localeID.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(localeID).c_str()), status));
    if (U_FAILURE(status) || !collator) {
      // ICU calls do nothing when handed a failed status, so it is reset before trying the root
      // locale.
      status = U_ZERO_ERROR;
      collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    // Secondary strength drops case but keeps accents: "a" equals "A", yet differs from "ä".
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    found = prototypes.emplace(std::string(localeID), std::move(collator)).first;
  }
  return std::unique_ptr<icu::Collator>(found->second->clone());
}

}  // namespace

int localizedStandardCompare(std::string_view a, std::string_view b, std::string_view localeID) {
  const auto collator = collatorFor(localeID);
  UErrorCode status = U_ZERO_ERROR;
  const auto result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                                            icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
  // Falls back to plain byte order, so callers still get a consistent sign.
  if (U_FAILURE(status)) return a.compare(b);
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

}  // namespace pelvaro
