/*
 * Derives album titles from folder names. A name is cut into user-perceived characters, each
 * marked as letter, number, lower or upper case, and title groups them into words by those marks.
 * Number words and month names are taken out, the rest is refused if it is generic or too short,
 * and a year from the name or from the photos is appended. disambiguate works later on the
 * finished list, where it adds month and year to titles that occur more than once.
 */
#include "PelvaroCore/FolderTitle.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_set>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Platform/TextCompare.h"

namespace pelvaro::FolderTitle {

// disambiguate reads this with month - 1 as the index, so the calendar order must be kept.
const std::array<std::string_view, 12> monthNames{"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                                  "Juli",   "August",  "September", "Oktober", "November", "Dezember"};

// Only exact lower-case entries match, so callers lower-case first. title splits "WhatsApp" at the
// change of case, which means that this spelling is caught by "whats" and "app", while "whatsapp"
// catches the one in lower case.
bool isGenericWord(std::string_view lowercaseWord) {
  static const std::unordered_set<std::string_view> words{"bilder",      "bild",       "fotos",
                                                          "foto",        "photos",     "photo",
                                                          "pictures",    "picture",    "images",
                                                          "image",       "img",        "pics",
                                                          "dcim",        "camera",     "kamera",
                                                          "roll",        "desktop",    "misc",
                                                          "sonstiges",   "sonstige",   "diverses",
                                                          "divers",      "allgemein",  "handy",
                                                          "iphone",      "ipad",       "android",
                                                          "whatsapp",    "telegram",   "signal",
                                                          "screenshots", "screenshot", "bildschirmfotos",
                                                          "neu",         "new",        "neuer",
                                                          "ordner",      "folder",     "temp",
                                                          "tmp",         "export",     "exports",
                                                          "import",      "imports",    "download",
                                                          "downloads",   "from",       "whats",
                                                          "app",         "apps",       "instagram",
                                                          "facebook",    "snapseed",   "lightroom",
                                                          "aus",         "von",        "google",
                                                          "takeout",     "icloud",     "dropbox",
                                                          "onedrive",    "drive",      "backup",
                                                          "sicherung",   "archiv",     "archive",
                                                          "unsortiert",  "unsorted",   "sortieren",
                                                          "jpg",         "jpeg",       "raw",
                                                          "heic",        "edited",     "bearbeitet",
                                                          "originals",   "original",   "apple",
                                                          "canon",       "nikon",      "sony",
                                                          "fuji",        "gopro",      "dji",
                                                          "und",         "and",        "the",
                                                          "der",         "die",        "das",
                                                          "mit",         "bis",        "fertig",
                                                          "auswahl",     "best",       "beste",
                                                          "selected",    "favoriten",  "favorites"};
  return words.contains(lowercaseWord);
}

namespace {

// One user-perceived character and what the rules ask of it.
struct Character {
  std::string text;
  // Letter and number are judged by the first scalar of the character alone, so a combining accent
  // behind it changes neither.
  bool letter = false;
  // Wider than 0 to 9: any character with a Unicode numeric type counts, such as a superscript two
  // or a fraction.
  bool number = false;
  bool lowercase = false;
  bool uppercase = false;
};

std::string utf8(const icu::UnicodeString& text) {
  std::string result;
  return text.toUTF8String(result);
}

Character describe(const icu::UnicodeString& cluster) {
  const UChar32 first = cluster.char32At(0);
  const bool single = cluster.countChar32() == 1;
  icu::UnicodeString lower(cluster), upper(cluster);
  lower.toLower(icu::Locale::getRoot());
  upper.toUpper(icu::Locale::getRoot());
  // Characters without case equal both of their mappings. Without this test a "1" would count as
  // lower and upper case at once.
  const bool cased = (single && u_hasBinaryProperty(first, UCHAR_CASED)) || lower != cluster || upper != cluster;
  Character c;
  c.text = utf8(cluster);
  c.letter = u_hasBinaryProperty(first, UCHAR_ALPHABETIC);
  c.number = u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  c.lowercase = (single && u_hasBinaryProperty(first, UCHAR_LOWERCASE)) || (lower == cluster && cased);
  c.uppercase = (single && u_hasBinaryProperty(first, UCHAR_UPPERCASE)) || (upper == cluster && cased);
  return c;
}

std::vector<Character> characters(std::string_view text) {
  // Making a break iterator loads ICU's rules; each thread keeps one.
  thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::BreakIterator>(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  }();
  const auto unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::vector<Character> result;
  // Without an iterator each scalar counts as a character of its own, so a letter followed by a
  // combining accent becomes two. moveIndex32 still keeps surrogate pairs together.
  if (!breaks) {
    for (std::int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1))
      result.push_back(describe(icu::UnicodeString(unicode.char32At(i))));
    return result;
  }
  breaks->setText(unicode);
  // Each pair of neighbouring boundaries encloses one character; an empty text has no second
  // boundary and gives an empty list.
  for (std::int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next())
    result.push_back(describe(icu::UnicodeString(unicode, start, end - start)));
  return result;
}

bool isSeparator(const std::string& text) {
  // The separators are single ASCII bytes, so a longer character can't match, even if it begins
  // with one of them.
  return text.size() == 1 && std::string_view(" _-.,()[]").find(text[0]) != std::string_view::npos;
}

// There is no overflow check: yearFromDigits, its caller, passes at most four digits at a time.
std::optional<int> decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
  std::string result;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) result += separator;
    result += words[i];
  }
  return result;
}

// "/a/b/" gives "b"; a path of nothing but slashes gives an empty name.
std::string_view lastComponent(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<int> yearFromDigits(std::string_view digits) {
  // Decimal digits outside ASCII do not read as a number.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // The dereference relies on the digit check above and on each case asking only for pieces that
  // lie within its length.
  const auto part = [&](std::size_t from, std::size_t length) { return *decimal(digits.substr(from, length)); };
  switch (digits.size()) {
    case 8:
      // "20190714" gives 2019. The month is checked, the day is not.
      if (part(0, 4) >= 1900 && part(0, 4) <= 2099 && part(4, 2) >= 1 && part(4, 2) <= 12) return part(0, 4);
      return std::nullopt;
    case 6:
      // "190714" gives 2019, as two-digit years are read as 2000 to 2099. "201907" is refused,
      // because its middle pair, 19, is not a month.
      if (part(2, 2) >= 1 && part(2, 2) <= 12 && part(4, 2) >= 1 && part(4, 2) <= 31) return 2000 + part(0, 2);
      return std::nullopt;
    case 4:
      if (part(0, 4) >= 1900 && part(0, 4) <= 2099) return part(0, 4);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<int> yearInName(std::string_view name) {
  std::string run;
  auto text = characters(name);
  // The blank ends a run that reaches the end of the name; without it the year in "Rom 2019" would
  // never be tested.
  text.push_back(Character{" "});
  for (const auto& c : text) {
    if (c.number) {
      run += c.text;
      continue;
    }
    if (!run.empty())
      if (auto year = yearFromDigits(run)) return year;
    // A run that is no year is dropped and the search goes on, so "Tag 12 2019" still gives 2019.
    run.clear();
  }
  return std::nullopt;
}

std::optional<std::string> title(std::string_view name, const std::set<int>& years) {
  // "upload" rules a name out even inside a longer word, unlike the generic words, which are
  // compared whole and only count when no other word is left.
  if (lowercased(name).find("upload") != std::string::npos || name.starts_with(".")) return std::nullopt;

  // Words: split at separators, and between a letter and a number, a number and
  // a letter, or a lower-case and an upper-case character ("Sommer2019",
  // "WhatsApp").
  std::vector<std::vector<Character>> words(1);
  // Points into the list the loop runs over, which is gone after the loop, so it must not be used
  // below.
  const Character* previous = nullptr;
  for (const auto& c : characters(name)) {
    if (isSeparator(c.text)) {
      // A new word is opened only if the current one has content, so " - " makes one break and not
      // three. A separator at the end still leaves an empty last word, which the next loop skips.
      if (!words.back().empty()) words.emplace_back();
    } else {
      if (previous && !words.back().empty() &&
          ((previous->letter && c.number) || (previous->number && c.letter) || (previous->lowercase && c.uppercase)))
        words.emplace_back();
      words.back().push_back(c);
    }
    previous = &c;
  }

  std::optional<int> nameYear;
  std::vector<std::string> kept;
  std::size_t keptLength = 0;
  for (const auto& word : words) {
    if (word.empty()) continue;
    std::string text;
    for (const auto& c : word) text += c.text;
    // Number words never reach the title text. The first one that reads as a year supplies
    // nameYear: in "Rom 12 2019" the 12 is dropped and 2019 is taken.
    if (std::all_of(word.begin(), word.end(), [](const Character& c) { return c.number; })) {
      if (!nameYear) nameYear = yearFromDigits(text);
      continue;
    }
    const auto lower = lowercased(text);
    // Only a word equal to a month name is dropped; "Maiausflug" stays as it is.
    if (std::any_of(monthNames.begin(), monthNames.end(),
                    [&](std::string_view month) { return lowercased(month) == lower; }))
      continue;
    kept.push_back(text);
    // Counts characters, not bytes, so an umlaut weighs the same as any other letter.
    keptLength += word.size();
  }
  // Reached by names made of numbers and months alone, such as "2019-07 Juli".
  if (kept.empty()) return std::nullopt;
  // One word that is not generic saves the whole name, and the generic ones then stay in it:
  // "Fotos Rom" keeps both words.
  if (std::all_of(kept.begin(), kept.end(), [](const std::string& word) { return isGenericWord(lowercased(word)); }))
    return std::nullopt;
  // The blanks between words are not counted, so "A B" has length 2 and is refused, while "Rom"
  // passes with 3.
  if (keptLength <= 2) return std::nullopt;

  auto result = joined(kept, " ");
  if (nameYear) return result + " " + std::to_string(*nameYear);
  if (years.size() == 1) return result + " " + std::to_string(*years.begin());
  // Two adjoining years suit a trip over New Year: 2019 and 2020 turn "Silvester" into "Silvester
  // 2019/20". With a gap or more than two years the title gets no year.
  if (years.size() == 2 && *years.rbegin() == *years.begin() + 1) {
    const auto second = std::to_string(*years.rbegin());
    return result + " " + std::to_string(*years.begin()) + "/" + second.substr(second.size() - 2);
  }
  return result;
}

std::optional<std::string> folderTitle(std::string_view path, const std::set<std::size_t>& members,
                                       const std::vector<FolderSuggestions::Item>& items, const Calendar& calendar) {
  std::set<int> years;
  // `members` are positions in `items` and are not checked against its size. Undated photos add no
  // year.
  for (const auto position : members)
    if (items[position].date) years.insert(calendar.year(*items[position].date));
  return title(lastComponent(path), years);
}

void disambiguate(std::vector<AlbumSuggestion>& suggestions, const Calendar& calendar) {
  std::map<std::string, std::vector<std::size_t>> groups;
  // The groups are complete before any title is changed, so a new title can't move a suggestion
  // into another group.
  for (std::size_t i = 0; i < suggestions.size(); ++i) groups[lowercased(suggestions[i].title)].push_back(i);
  for (const auto& [title, members] : groups) {
    if (members.size() < 2) continue;
    for (const auto i : members) {
      auto& suggestion = suggestions[i];
      if (!suggestion.start) continue;
      const auto day = calendar.components(*suggestion.start);
      const auto year = std::to_string(day.year);
      const auto yearWithBlank = " " + year;
      // The start year is taken out first so that it doesn't appear twice: "Rom 2019" starting in
      // July 2019 becomes "Rom" and then "Rom Juli 2019". After an erase the search resumes at the
      // same place, since the rest of the text has moved up to it.
      for (auto at = suggestion.title.find(yearWithBlank); at != std::string::npos;
           at = suggestion.title.find(yearWithBlank, at))
        suggestion.title.erase(at, yearWithBlank.size());
      suggestion.title += " " + std::string(monthNames[static_cast<std::size_t>(day.month - 1)]) + " " + year;
    }
  }
}

}  // namespace pelvaro::FolderTitle
